#pragma once
// JSON string text: the byte checks, the escaping and the unescaping that
// the event writer, the event file reader and the redaction of logged text
// share, so all of them hold strings to what a strict JSON reader accepts.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace murro::json_text {

// Length of the well-formed UTF-8 sequence starting at `p` (which is not
// ASCII and is before `end`), or 0. Overlong forms, surrogates and code
// points past U+10FFFF are refused, as a strict JSON reader refuses them.
inline std::size_t utf8SequenceLength(const char* p, const char* end) {
  const Utf8Prefix prefix = utf8PrefixAt(p, static_cast<std::size_t>(end - p));
  return prefix.complete ? prefix.length : 0;
}

// Eight bytes at a time, as most of a record's text is plain ASCII: a mask
// with the high bit set for each of the 8 bytes of `x` (the first in the
// lowest byte) that is a control character, a quote, a backslash or not
// ASCII. Zero when all are plain; otherwise its flag for the first such byte
// is exact (see firstFlagged), while flags after it may be spurious.
inline std::uint64_t specialBytes(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zeroBytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below0x20 = (x - ones * 0x20) & ~x & highs;
  return (x & highs) | below0x20 | zeroBytes(x ^ (ones * '"')) | zeroBytes(x ^ (ones * '\\'));
}

// The same for the 8 bytes at `p`.
inline std::uint64_t specialBytes8(const char* p) {
  // Read as little-endian whatever the machine: a borrow runs towards the
  // high end, so only then is the first byte in memory the exact one.
  std::uint64_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&x, p, 8);
  } else {
    for (int i = 0; i < 8; ++i) x |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return specialBytes(x);
}

// Offset (0 to 7) of the first flagged byte of a non-zero specialBytes8 mask.
inline std::size_t firstFlagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

// Offset of the first byte among the `n` bytes at `p` that a JSON string
// cannot hold as it stands (as specialBytes8 flags them), or `n` when none.
// Sixteen bytes at a time where the machine has SSE2 (a signed compare
// below 0x20 catches the control characters and the non-ASCII bytes both),
// eight at a time otherwise. Most texts are keys and short values, so the
// tail is not read byte by byte: one more block ends exactly at the end,
// overlapping bytes already found plain, so its first flagged byte is still
// the first of the text.
inline std::size_t firstSpecial(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    auto special = [p](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)))));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned mask = special(i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
    if (i == n) return n;
    if (const unsigned mask = special(n - 16)) return n - 16 + static_cast<std::size_t>(std::countr_zero(mask));
    return n;
  }
#endif
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (const std::uint64_t mask = specialBytes8(p + i)) return i + firstFlagged(mask);
    if (i == n) return n;
    if (const std::uint64_t mask = specialBytes8(p + n - 8)) return n - 8 + firstFlagged(mask);
    return n;
  }
  // Keys and values this short are common ("speed", "dist", "12.75"), and a
  // loop whose trip count changes with each keeps missing its branch: their
  // bytes go into one word instead, the rest of it filled with plain bytes.
  // Positions in the word keep the text's order, so its first flagged byte
  // is still the text's first.
  auto at = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  std::uint64_t x;
  if (n >= 4) {
    // Two overlapping halves: the first four bytes, then the last four.
    if constexpr (std::endian::native == std::endian::little) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      x = std::uint64_t{head} | std::uint64_t{tail} << 32;
    } else {
      x = 0;
      for (std::size_t i = 0; i < 4; ++i) x |= at(i) << (8 * i) | at(n - 4 + i) << (8 * (i + 4));
    }
    const std::uint64_t mask = specialBytes(x);
    if (!mask) return n;
    const std::size_t first = firstFlagged(mask);
    return first < 4 ? first : n - 8 + first;
  }
  if (n == 0) return 0;
  // The first, middle and last bytes cover every text of one to three; the
  // rest of the word is plain ("aaaaa").
  x = 0x6161616161000000ULL | at(0) | at(n / 2) << 8 | at(n - 1) << 16;
  const std::uint64_t mask = specialBytes(x);
  if (!mask) return n;
  const std::size_t first = firstFlagged(mask);
  return first == 0 ? 0 : first == 1 ? n / 2 : n - 1;
}

// Copies `n` bytes from `from` to `to`. Keys and most values are short, and
// for them two overlapping moves beat a call into the library.
inline void copyText(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n) {
    std::memcpy(to, from, n);
  }
}

// What to do with bytes of 0x80 and above while escaping.
enum class Utf8Bytes {
  kChecked,  // they must form well-formed UTF-8, or the text is refused
  kKept,     // copied as they are: the text was JSON once and goes back as it came
};

// The most bytes escapeInto writes for `n` bytes of text: six for a control
// character.
constexpr std::size_t maxEscapedSize(std::size_t n) { return 6 * n; }

// Writes `s` at `p` as it stands between a JSON string's quotes (the quotes
// not included) and returns the end; null when `utf8` is kChecked and the
// bytes are not well-formed UTF-8, with what was written up to then left
// behind. The short escapes are used where JSON has them, \u00XX for the
// other control characters; "/" and DEL are left as they are.
// REQUIRES: `p` has room for maxEscapedSize(s.size()) bytes.
inline char* escapeInto(char* p, std::string_view s, Utf8Bytes utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape at all: copied in one move.
  if (firstSpecial(s.data(), s.size()) == s.size()) {
    copyText(p, s.data(), s.size());
    return p + s.size();
  }
  std::size_t run = 0;
  std::size_t i = 0;
  auto flushRun = [&] {
    std::memcpy(p, s.data() + run, i - run);
    p += i - run;
  };
  while (i < s.size()) {
    if (i + 8 <= s.size() && specialBytes8(s.data() + i) == 0) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (utf8 == Utf8Bytes::kKept) {
        ++i;
        continue;
      }
      const std::size_t n = utf8SequenceLength(s.data() + i, s.data() + s.size());
      if (n == 0) return nullptr;
      i += n;
      continue;
    }
    flushRun();
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\f':
        *p++ = 'f';
        break;
      default:
        std::memcpy(p, "u00", 3);
        p += 3;
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
    run = ++i;
  }
  flushRun();
  return p;
}

// `s` escaped as escapeInto escapes it, keeping bytes of 0x80 and above.
std::string escaped(std::string_view s);

// The value of the four hex digits at `p` (a \u escape's code unit); none
// when one is not a hex digit.
// REQUIRES: four bytes are readable at `p`.
inline std::optional<std::uint32_t> hexUnit(const char* p) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    const std::uint32_t digit = c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
                                : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                       : 16;
    if (digit > 15) return std::nullopt;
    out = out << 4 | digit;
  }
  return out;
}

// Appends the text between a JSON string's quotes as a JSON reader sees it:
// every escape decoded and a \u pair of surrogate halves joined; a lone
// half, which names no character, becomes U+FFFD. Bytes outside escapes are
// copied as they are. False at the first malformed escape, with what was
// decoded up to then appended.
bool unescapeInto(std::string& out, std::string_view raw);

// The same into a text of its own; none when an escape is malformed.
std::optional<std::string> unescaped(std::string_view raw);

}  // namespace murro::json_text
