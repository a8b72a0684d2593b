/*
 * Checks that appendJsonDouble prints every finite double exactly as reference() does, and that it
 * refuses infinity and NaN. The reference is std::to_chars' shortest round-trip text, with ".0"
 * added when that text looks like an integer. printed() appends after a six-character prefix and
 * strips it, so the check also catches writes that disturb text already in the string.
 * expectSameAsReference checks each value and its negation. The inputs are hand-picked edge
 * values, every power of ten and of two with its neighbours, and millions of random bit patterns,
 * short decimals, microsecond timestamps and magnitudes.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "events/JsonNumber.h"

namespace murro {
namespace {

// How records printed doubles before the short-decimal path: std::to_chars'
// shortest form, with ".0" when it has neither a point nor an exponent.
std::string reference(double value) {
  // 32 bytes is more than enough, since the longest shortest-form double, e.g.
  // "-2.2250738585072014e-308", is 24 characters.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // For example, 5.0 prints as "5" and becomes "5.0". 1e22 prints as "1e+22", which already has an
  // 'e' and is kept as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string printed(double value) {
  // The prefix shows that appendJsonDouble appends rather than overwrites. substr(6) drops exactly
  // those six characters. EXPECT_TRUE records a failure if a finite value is refused.
  std::string out = "prefix";
  EXPECT_TRUE(appendJsonDouble(out, value));
  return out.substr(6);
}

void expectSameAsReference(double value) {
  // Non-finite values have no reference text; their refusal is checked in its own test.
  if (!std::isfinite(value)) return;
  char hex[40];
  // The %a hexadecimal form names the exact bits in a failure message, where decimal text could
  // hide which neighbouring double failed.
  std::snprintf(hex, sizeof hex, "%a", value);
  ASSERT_EQ(printed(value), reference(value)) << hex;
  // Negating checks sign handling on the same magnitude; for 0.0 this compares "-0.0".
  ASSERT_EQ(printed(-value), reference(-value)) << hex;
}

TEST(JsonNumberTest, EdgeValuesPrintAsToChars) {
  const double edges[] = {0.0,
                          1.0,
                          0.5,
                          0.1,
                          0.2,
                          0.3,
                          1.5,
                          5.0,
                          9.5,
                          10.0,
                          65.0,
                          120.0,
                          12.75,
                          40.71277,
                          -74.00597,
                          0.001,
                          0.0001,
                          0.00015,
                          0.0015,
                          1e-5,
                          1.5e-5,
                          1e-6,
                          1e-7,
                          1.25e-7,
                          9.99e-8,
                          1e-8,
                          1e-300,
                          5e-324,
                          2.2250738585072014e-308,
                          999.0,
                          1000.0,
                          9999.0,
                          10000.0,
                          99999.0,
                          100000.0,
                          120000.0,
                          1200000.0,
                          1234567.0,
                          1e15,
                          1e16,
                          1e17,
                          1e22,
                          1e23,
                          4503599627370495.5,
                          4503599627370496.0,
                          4503599627370497.0,
                          9007199254740991.0,
                          9007199254740992.0,
                          2251799813685247.75,
                          1765557932.123456,
                          1765557932.1,
                          1765557932.0,
                          1765557932.000001,
                          1765557932.999999,
                          0.30000000000000004,
                          0.1 + 0.2,
                          1.0 / 3.0,
                          2.0 / 3.0,
                          3.141592653589793,
                          2.718281828459045,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::epsilon(),
                          std::nextafter(1.0, 2.0),
                          std::nextafter(1.0, 0.0),
                          std::nextafter(10.0, 0.0),
                          std::nextafter(10.0, 20.0),
                          std::nextafter(0.1, 1.0),
                          std::nextafter(0.1, 0.0),
                          123456789012345.6,
                          12345678901234.56,
                          1234567890123456.7,
                          0.1234567890123456,
                          9.999999999999999,
                          99.99999999999999,
                          0.09999999999999999};
  for (double v : edges) expectSameAsReference(v);
  // The range runs past both ends: 10^-330 underflows to 0, and 10^309 upward overflow to infinity
  // and are skipped. The one-ulp neighbours sit where the digit count and the choice of fixed or
  // exponent form change.
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    expectSameAsReference(p);
    expectSameAsReference(std::nextafter(p, 0.0));
    expectSameAsReference(std::nextafter(p, INFINITY));
  }
  // This covers every binary exponent from the smallest subnormal 2^-1074 to 2^1023, with the
  // double just below each.
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    expectSameAsReference(p);
    expectSameAsReference(std::nextafter(p, 0.0));
  }
  // std::to_chars gives "-0" here, so the expected text is "-0.0"; this is asserted directly as
  // well as through the sweep.
  EXPECT_EQ(printed(-0.0), "-0.0");
  EXPECT_EQ(printed(0.0), "0.0");
}

// JSON has no form for these values, so the call must return false and leave the existing "x"
// untouched.
TEST(JsonNumberTest, NonFiniteValuesAreRefusedAndAppendNothing) {
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    std::string out = "x";
    EXPECT_FALSE(appendJsonDouble(out, v));
    EXPECT_EQ(out, "x");
  }
}

TEST(JsonNumberTest, RandomBitPatternsPrintAsToChars) {
  // The fixed seed makes a failing pattern reproducible from run to run.
  std::mt19937_64 random(20261212);
  for (int i = 0; i < 2000000; ++i) {
    const std::uint64_t bits = random();
    double v;
    // Reading raw random bits reaches subnormals and huge exponents as readily as ordinary values;
    // patterns that land on NaN or infinity are skipped just below.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    expectSameAsReference(v);
  }
}

TEST(JsonNumberTest, RandomShortDecimalsPrintAsToChars) {
  // The values records carry: coordinates, accuracies, speeds, microsecond
  // times, read from short decimal text.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000000; ++i) {
    // The digit count is 1 to 17, the most a double's shortest form needs.
    const int digits = 1 + static_cast<int>(random() % 17);
    std::uint64_t mantissa = random() % 100000000000000000ULL;
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    // This cuts the mantissa to at most `digits` digits; e.g. digits = 3 gives a limit of 1000,
    // leaving 0..999.
    mantissa %= limit;
    // The exponent is in -25..14, so the text is like "123e-7".
    const int exponent = static_cast<int>(random() % 40) - 25;
    const std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
    double v = 0;
    // from_chars rounds the text to the nearest double, the way decimal text read from records
    // becomes a value.
    std::from_chars(text.data(), text.data() + text.size(), v);
    expectSameAsReference(v);
  }
}

TEST(JsonNumberTest, MicrosecondTimesPrintAsToChars) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000000; ++i) {
    // The range is below 4e15 microseconds. Dividing by 1e6 gives seconds with six decimals, such
    // as 1765557932.123456.
    const auto micros = static_cast<std::int64_t>(random() % 4000000000000000ULL);
    expectSameAsReference(static_cast<double>(micros) / 1e6);
  }
}

TEST(JsonNumberTest, RandomMagnitudesPrintAsToChars) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 2000000; ++i) {
    // A uniform fraction in [0, 1) is scaled by 10^k, with k in -22..21.
    const double v = unit(random) * std::pow(10.0, static_cast<int>(random() % 44) - 22);
    expectSameAsReference(v);
    // Rounding to five decimal places produces short decimals at each magnitude, e.g. 40.7127764
    // becomes 40.71278. Tiny values round to 0.
    expectSameAsReference(std::round(v * 1e5) / 1e5);
  }
}

}  // namespace
}  // namespace murro
