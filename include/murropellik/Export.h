#pragma once
// What the shared library exports: the public API alone. Everything else is
// compiled with hidden visibility, so a host cannot come to depend on an
// internal symbol and the library's internals can change between versions.
#if defined(__GNUC__) || defined(__clang__)
#define MURRO_API __attribute__((visibility("default")))
#else
#define MURRO_API
#endif
