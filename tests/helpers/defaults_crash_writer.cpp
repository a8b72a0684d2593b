// Writes to a defaults store as fast as it can, synchronizing often, until it
// is killed. Prints "synced <n>" after each successful synchronize so the test
// knows which values must have reached the disk.
#include <cstdio>
#include <string>

#include "platform/posix/PlistDefaultsStore.h"

namespace {

// The value every iteration writes under "state": self-checking, so a reader
// can tell a consistent snapshot from a torn one.
murro::PlistValue state(std::int64_t n) {
  murro::Bytes pattern(static_cast<std::size_t>(64 + n % 512));
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(n + static_cast<std::int64_t>(i));
  return murro::PlistValue(murro::PlistDict{{"n", murro::PlistValue(n)}, {"pattern", murro::PlistValue(pattern)}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEFAULTS_FILE\n", argv[0]);
    return 2;
  }
  murro::PlistDefaultsStore store(argv[1], std::chrono::milliseconds(1));
  const std::int64_t start = store.integerForKey("counter");
  store.setObject("fixed", murro::PlistValue("present"));
  for (std::int64_t n = start + 1;; ++n) {
    store.setObject("state", state(n));
    store.setInteger("counter", n);
    if (n % 8 == 0) {
      if (!store.synchronize()) return 1;
      std::printf("synced %lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    }
  }
}
