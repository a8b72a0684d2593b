#pragma once
// Text from outside (a downloaded document, a service's answer) reaches the
// logs only as a short excerpt: a hostile or broken peer must not be able to
// make one log line, event or stored error as large as what it sent, nor
// smuggle a secret past the redaction by having it cut in half.
#include <cstddef>
#include <string>
#include <string_view>

namespace murro {

// How much of an outside text a trace shows.
inline constexpr std::size_t kLogExcerptBytes = 200;

// `text` with its secrets redacted, whole when it is at most `maxBytes` long;
// otherwise its first `maxBytes` bytes at most (never ending inside a UTF-8
// sequence) followed by "... (N bytes in all)". A secret that starts before
// the cut is redacted even when its value runs past it.
std::string excerptForLog(std::string_view text, std::size_t maxBytes = kLogExcerptBytes);

// The length of the longest prefix of `text` of at most `maxBytes` bytes that
// does not end inside a UTF-8 sequence.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

}  // namespace murro
