#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "events/EventLineScanner.h"

using namespace murro;

namespace {

using namespace std::string_view_literals;
using Kind = ScannedValue::Kind;

// Two wanted keys, "a" and "b"; every other key is skipped.
std::size_t slotOf(std::string_view key) { return key == "a" ? 0 : key == "b" ? 1 : 2; }

// The fields point into the line, which must outlive them: a literal or a
// named string.
struct Scan {
  bool accepted = false;
  ScannedValue fields[2];
};

Scan scan(std::string_view line) {
  Scan out;
  out.accepted = scanEventLine(line, out.fields, slotOf);
  return out;
}

std::string valueText(const ScannedValue& v) {
  std::string scratch;
  return std::string(scannedText(v, scratch));
}

TEST(EventLineScannerTest, AcceptsOneObjectWhoseLastDetailsIsAnObject) {
  struct Case {
    std::string_view line;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"details":{"a":"x","b":2}})", true},
      {R"( {"details":{}} )", true},
      {"\xEF\xBB\xBF{\"details\":{}}", true},  // a whole byte order mark
      {"\xEF\xBB{\"details\":{}}", false},     // part of one
      {R"({"details":{"c":{"d":[1,{"e":null}],"f":[]}}})", true},
      {R"({"details":{"a":1},"details":[]})", false},  // the last one counts
      {R"({"other":1})", false},
      {R"([{"details":{}}])", false},
      {R"({"details":{}} x)", false},
      {"{\"details\":{}}\0trailing"sv, true},         // a NUL ends the text
      {R"({"details":{"a":1e400}})", false},          // too large for a double
      {R"({"details":{"a":"\ud83d"}})", false},       // a high half alone
      {R"({"details":{"a":"\udc00"}})", false},       // a low half alone
      {"{\"details\":{\"a\":\"\xC0\xAF\"}}", false},  // an overlong form
      {R"({"details":{"a":01}})", false},
      {R"({"details":{"a":1.}})", false},
      {R"({"details":{"a":tru}})", false},
      {R"({"details":{"c":[1,]}})", false},
      {R"({"details":{"a":1})", false},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.line).accepted, c.accepted) << c.line;
}

TEST(EventLineScannerTest, KeepsTheLastValueOfTheLastDetails) {
  const auto twice = scan(R"({"details":{"a":1,"b":true,"a":"late"}})");
  ASSERT_TRUE(twice.accepted);
  EXPECT_EQ(twice.fields[0].kind, Kind::string);
  EXPECT_EQ(valueText(twice.fields[0]), "late");
  EXPECT_EQ(twice.fields[1].kind, Kind::trueLiteral);

  // An earlier "details" no longer counts, not even for keys the last lacks.
  const auto replaced = scan(R"({"details":{"a":1,"b":2},"event_type":1,"details":{"b":[3]}})");
  ASSERT_TRUE(replaced.accepted);
  EXPECT_EQ(replaced.fields[0].kind, Kind::absent);
  EXPECT_EQ(replaced.fields[1].kind, Kind::container);
}

TEST(EventLineScannerTest, DecodesEscapedText) {
  const auto s = scan(R"({"details":{"a":"tab\tquote\"slash\/e\u00e9 smile\ud83d\ude00","b":"plain"}})");
  ASSERT_TRUE(s.accepted);
  EXPECT_EQ(valueText(s.fields[0]), "tab\tquote\"slash/e\xC3\xA9 smile\xF0\x9F\x98\x80");
  EXPECT_EQ(valueText(s.fields[1]), "plain");
}

TEST(EventLineScannerTest, TypesNumbersAsAJsonParserDoes) {
  struct Case {
    const char* token;
    ScannedNumber::Type type;
    std::int64_t i;
    std::uint64_t u;
    double d;
  };
  const Case cases[] = {
      {"7", ScannedNumber::unsignedInteger, 0, 7, 0},
      {"18446744073709551615", ScannedNumber::unsignedInteger, 0, std::numeric_limits<std::uint64_t>::max(), 0},
      {"-9223372036854775808", ScannedNumber::integer, std::numeric_limits<std::int64_t>::min(), 0, 0},
      {"-9223372036854775809", ScannedNumber::floating, 0, 0, -9223372036854775809.0},
      {"18446744073709551616", ScannedNumber::floating, 0, 0, 18446744073709551616.0},
      {"-2.5e1", ScannedNumber::floating, 0, 0, -25},
      {"1e-400", ScannedNumber::floating, 0, 0, 0},  // an underflow is zero
  };
  for (const auto& c : cases) {
    const std::string line = std::string(R"({"details":{"a":)") + c.token + "}}";
    const auto s = scan(line);
    ASSERT_TRUE(s.accepted) << c.token;
    ASSERT_EQ(s.fields[0].kind, Kind::number) << c.token;
    const ScannedNumber n = scannedNumber(s.fields[0]);
    EXPECT_EQ(n.type, c.type) << c.token;
    EXPECT_EQ(n.i, c.i) << c.token;
    EXPECT_EQ(n.u, c.u) << c.token;
    EXPECT_EQ(n.d, c.d) << c.token;
  }
}

}  // namespace
