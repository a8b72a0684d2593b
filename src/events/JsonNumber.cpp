#include "events/JsonNumber.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace murro {
namespace {

// Exact powers of ten: every one up to 1e22 is a double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxPow10 = 22;

char* writeGeneral(char* p, double value) {
  // The shortest form of a double is at most 24 characters ("-2.2250738585072014e-308").
  char* const end = std::to_chars(p, p + 24, value).ptr;
  bool fractional = false;
  for (const char* c = p; c != end; ++c) fractional = fractional || *c == '.' || *c == 'e';
  if (fractional) return end;
  std::memcpy(end, ".0", 2);
  return end + 2;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr char kZeros[] = "0000000000000000";

// The digit pairs as they sit in a word, the first character in the low byte.
constexpr auto kPairWords = [] {
  std::array<std::uint16_t, 100> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(kDigitPairs[2 * i]) |
                                          static_cast<unsigned char>(kDigitPairs[2 * i + 1]) << 8);
  return words;
}();

// The eight digits of v < 10^8 as eight characters in one word, the first
// in the lowest byte, leading zeros included: four independent pairs, where
// dividing by 100 again and again would wait on each step. Built in a
// register, so the lengths below need not read back what was just stored
// in pieces (a stall of a dozen cycles a number).
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v % 10000;
  return std::uint64_t{kPairWords[high / 100]} | std::uint64_t{kPairWords[high % 100]} << 16 |
         std::uint64_t{kPairWords[low / 100]} << 32 | std::uint64_t{kPairWords[low % 100]} << 48;
}

// 0x80 in each byte of `digits` that is not a zero. A digit less '0' is 0
// to 9, so adding 0x7F sets its high bit exactly when it is not 0, and never
// carries into the next byte.
std::uint64_t nonZeroDigits(std::uint64_t digits) {
  return ((digits ^ 0x3030303030303030ULL) + 0x7F7F7F7F7F7F7F7FULL) & 0x8080808080808080ULL;
}

void storeDigits(char* p, std::uint64_t digits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &digits, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(digits >> (8 * i));
  }
}

void copyBlock(char* to, const char* from) { std::memcpy(to, from, 16); }

// The common case without the general shortest-form search, which costs
// tens of nanoseconds a number and a record prints a dozen: coordinates,
// accuracies and microsecond times are short decimals.
//
// Let k be the most fraction digits whose grid step 10^-k is still wider
// than the spacing of doubles at `value`. Then at most one point of that
// grid reads back as `value`. If the nearest point n/10^k does (checked
// exactly: n < 2^53 and 10^k are exact doubles, so one division rounds
// correctly, as reading the text would), it is that one. The shortest form
// has no more digits than it, so lies on the same grid (or a coarser one
// inside it) and is that same number. Its digits are then n without
// trailing zeros, and only the choice between plain and exponent form
// remains; the exponent form is left to the general path.
char* writeShortDecimal(char* p, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biasedExponent = static_cast<int>((bits >> 52) & 0x7FF);
  // Normal numbers below 2^52, whose spacing 2^(e-52) is under one.
  if (biasedExponent == 0 || biasedExponent >= 1023 + 52) return nullptr;
  const int spacingBits = 52 - (biasedExponent - 1023);  // spacing = 2^-spacingBits, spacingBits >= 1
  // The largest k with 10^k < 2^spacingBits: floor(spacingBits * log10(2)),
  // which this product gives exactly over the range used (2^m is never a
  // power of ten, so the bound is strict).
  const int k = std::min((spacingBits * 78913) >> 18, kMaxPow10);
  const double magnitude = std::fabs(value);
  const double scaled = magnitude * kPow10[k];
  auto n = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(n) / kPow10[k] != magnitude) return nullptr;

  // n < 2^53 < 10^16: all sixteen digits, leading zeros included, with
  // zeros after them so every copy below may move a whole block. The
  // lengths come from where the zeros are, without a loop per digit: the
  // loops' varying trip counts cost more in mispredicted branches than the
  // digits themselves.
  const std::uint64_t first = eightDigits(static_cast<std::uint32_t>(n / 100000000));
  const std::uint64_t second = eightDigits(static_cast<std::uint32_t>(n % 100000000));
  char digitText[32];
  storeDigits(digitText, first);
  storeDigits(digitText + 8, second);
  std::memcpy(digitText + 16, kZeros, 16);
  // n > 0, so some digit is not a zero, and at least one digit stays when
  // the trailing zeros go.
  const std::uint64_t firstSet = nonZeroDigits(first), secondSet = nonZeroDigits(second);
  const int leading = firstSet ? std::countr_zero(firstSet) / 8 : 8 + std::countr_zero(secondSet) / 8;
  const int trailing = secondSet ? std::countl_zero(secondSet) / 8 : 8 + std::countl_zero(firstSet) / 8;
  const int digits = 16 - leading;
  const char* const d = digitText + leading;
  // Trailing zeros after the point carry nothing; in the integer part they
  // stay in the plain form but not in the exponent form (100000 is "1e+05").
  const int fraction = k - std::min(trailing, k);
  const int significant = digits - trailing;
  const int shown = digits - (k - fraction);
  const int integerDigits = digits - k;  // zero or less for 0.00ddd
  const int plainLength = integerDigits > 0 ? shown + (fraction > 0 ? 1 : 0) : 2 + fraction;
  const int exponent = integerDigits - 1;
  const int exponentLength = significant + (significant > 1 ? 1 : 0) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
  if (plainLength > exponentLength) return nullptr;

  *p = '-';
  p += std::signbit(value) ? 1 : 0;
  if (integerDigits > 0) {
    copyBlock(p, d);
    p += integerDigits;
    *p++ = '.';
    // With no fraction digits left, the block starts with a zero (a dropped
    // one, or one of those after the digits): "12.0".
    copyBlock(p, d + integerDigits);
    return p + std::max(fraction, 1);
  }
  std::memcpy(p, "0.", 2);
  p += 2;
  copyBlock(p, kZeros);
  p += -integerDigits;
  copyBlock(p, d);
  return p + shown;
}

}  // namespace

char* writeJsonDouble(char* p, double value) {
  if (!std::isfinite(value)) return nullptr;
  if (value == 0) {
    const std::string_view zero = std::signbit(value) ? "-0.0" : "0.0";
    std::memcpy(p, zero.data(), zero.size());
    return p + zero.size();
  }
  if (char* end = writeShortDecimal(p, value)) return end;
  return writeGeneral(p, value);
}

bool appendJsonDouble(std::string& out, double value) {
  char buffer[kMaxJsonDoubleLength];
  const char* end = writeJsonDouble(buffer, value);
  if (!end) return false;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
  return true;
}

}  // namespace murro
