#include "events/JsonNumber.h"

#include <algorithm>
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

  char digitText[24];
  char* const digitEnd = digitText + sizeof digitText;
  char* d = digitEnd;
  std::uint64_t m = n;
  for (; m >= 100; m /= 100) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * (m % 100), 2);
  }
  if (m >= 10) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * m, 2);
  } else {
    *--d = static_cast<char>('0' + m);
  }
  const int digits = static_cast<int>(digitEnd - d);
  // Trailing zeros after the point carry nothing; in the integer part they
  // stay in the plain form but not in the exponent form (100000 is "1e+05").
  int fraction = k;
  int significant = digits;
  while (significant > 1 && d[significant - 1] == '0') {
    --significant;
    if (fraction > 0) --fraction;
  }
  const int shown = digits - (k - fraction);
  const int integerDigits = digits - k;  // zero or less for 0.00ddd
  const int plainLength = integerDigits > 0 ? shown + (fraction > 0 ? 1 : 0) : 2 + fraction;
  const int exponent = integerDigits - 1;
  const int exponentLength = significant + (significant > 1 ? 1 : 0) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
  if (plainLength > exponentLength) return nullptr;

  if (std::signbit(value)) *p++ = '-';
  if (integerDigits > 0) {
    std::memcpy(p, d, static_cast<std::size_t>(integerDigits));
    p += integerDigits;
    *p++ = '.';
    if (fraction == 0) {
      *p++ = '0';
    } else {
      std::memcpy(p, d + integerDigits, static_cast<std::size_t>(fraction));
      p += fraction;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = integerDigits; i < 0; ++i) *p++ = '0';
    std::memcpy(p, d, static_cast<std::size_t>(shown));
    p += shown;
  }
  return p;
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
