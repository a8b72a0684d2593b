#pragma once
// UTF-8 checks for text that crosses into property lists, logs and
// requests, all of which hold only well-formed UTF-8. The one place that
// decides what well-formed is and how ill-formed bytes are repaired.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murro {

// The well-formed start of the UTF-8 sequence whose lead byte is `p[0]`,
// among the `left` bytes at `p`: how many bytes it has (0 when that byte
// can lead no sequence) and whether it is whole. ASCII is one whole byte.
struct Utf8Prefix {
  std::size_t length;
  bool complete;
};

// Where every check and repair of UTF-8 in the SDK decides what well-formed
// is: no overlong forms, no surrogates, nothing above U+10FFFF.
// REQUIRES: `left` > 0.
inline Utf8Prefix utf8PrefixAt(const char* p, std::size_t left) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's allowed range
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
  for (; n < length && n < left; ++n) {
    const auto b = static_cast<unsigned char>(p[n]);
    if (n == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  return {n, n == length};
}

// Well-formed as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isWellFormedUtf8(std::string_view bytes);

// The bytes as text: well-formed sequences stay, and each maximal subpart of
// an ill-formed one becomes one U+FFFD. A maximal subpart is the longest
// start of a sequence that could still have been completed ("\xE2\x82" before
// an "x" is one), or else a single byte; this is Unicode's recommended
// practice and what the WHATWG decoder, browsers and Python's "replace" do,
// so a text repaired here reads the same to any peer that repairs it again.
std::string repairedUtf8(std::string_view bytes);

// The scalar values of well-formed UTF-8; none when the bytes are not.
std::optional<std::u32string> utf8Scalars(std::string_view bytes);

// Unicode's control characters (general category Cc): C0, DEL and C1. Text
// meant for a line of a log or a field of a record has no use for them, and
// they can rewrite what a terminal shows.
inline bool isControlScalar(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Appends the UTF-8 form of `scalar`.
// REQUIRES: `scalar` is a Unicode scalar value (at most 0x10FFFF, not a
// surrogate); the decoders that call this have checked it.
inline void appendUtf8(std::string& out, std::uint32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace murro
