#include "base/Utf8.h"

#include <algorithm>
#include <utility>

namespace murro {
namespace {

// Length of the well-formed prefix of the UTF-8 sequence at `s[i]` (0 when the
// lead byte itself is invalid), and whether the sequence is complete.
std::pair<std::size_t, bool> utf8Prefix(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return {1, true};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, false};
  }
  std::size_t n = 1;
  for (; n < length && i + n < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (n == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  return {n, n == length};
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto [n, complete] = utf8Prefix(bytes, i);
    if (!complete) return false;
    i += n;
  }
  return true;
}

std::optional<std::u32string> utf8Scalars(std::string_view bytes) {
  std::u32string scalars;
  scalars.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [n, complete] = utf8Prefix(bytes, i);
    if (!complete) return std::nullopt;
    // The lead byte's payload bits, then six from each continuation byte.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(bytes[i]) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    scalars.push_back(c);
    i += n;
  }
  return scalars;
}

std::string repairedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto [n, complete] = utf8Prefix(bytes, i);
    if (complete) {
      text.append(bytes.substr(i, n));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    i += std::max<std::size_t>(n, 1);
  }
  return text;
}

}  // namespace murro
