#include "app/UserPerceivedLength.h"

#include <cstdint>

namespace murro {
namespace {

// Decodes one code point; on invalid input consumes one byte and returns -1.
std::int32_t decode(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return -1;
  }
  std::int32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b >> 6) != 0x2) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool isExtender(std::int32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
         (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x0900 && cp <= 0x0903) ||
         (cp >= 0x093A && cp <= 0x094F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
         cp == 0x200C;
}

bool isRegionalIndicator(std::int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

std::size_t userPerceivedLength(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  std::int32_t previous = -2;
  bool joinNext = false;
  bool pendingRegional = false;
  while (i < s.size()) {
    // ASCII other than CR needs no lookahead at all.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 && b != '\n' && b != '\r' && !joinNext) {
      ++count;
      ++i;
      previous = b;
      pendingRegional = false;
      continue;
    }
    std::int32_t cp = decode(s, i);
    if (cp == '\n' && previous == '\r') {
      previous = cp;
      continue;
    }
    if (cp == 0x200D) {
      joinNext = true;
      continue;
    }
    if (cp >= 0 && isExtender(cp) && previous != -2) {
      continue;
    }
    if (joinNext) {
      joinNext = false;
      previous = cp;
      continue;
    }
    if (cp >= 0 && isRegionalIndicator(cp)) {
      if (pendingRegional) {
        pendingRegional = false;
        previous = cp;
        continue;
      }
      pendingRegional = true;
    } else {
      pendingRegional = false;
    }
    ++count;
    previous = cp;
  }
  return count;
}

}  // namespace murro
