/*
 * Checks the compact packed form of event details. Each case is packed onto a shared tape between
 * other records, then unpacked from its start and length, and must give back equal details. The
 * same tapes feed the JSON converter. Where JSON can carry the details, they must parse back equal
 * to an independently built reference. Where it cannot, the converter must write an empty line. A
 * tape keeps its capacity across `clear` and frees it with `release`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/EventToJsonConverter.h"
#include "events/PackedDetails.h"
#include "support/TestSandbox.h"

using namespace murro;

namespace {

// Builds long texts for the cases around one-byte length limits.
std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// Details with every kind of value a property list holds, around the sizes
// where a packed length or count takes more than one byte; whether JSON
// can carry them.
struct DetailsCase {
  const char* name;
  EventDetails details;
  // Whether the converter must write a non-empty line. False for infinities, invalid UTF-8, dates
  // and data.
  bool convertible;
};

std::vector<DetailsCase> detailCases() {
  PlistDict manyKeys;
  // 300 keys pushes the dictionary's key count past what a single byte holds.
  for (int i = 0; i < 300; ++i) manyKeys["k" + std::to_string(i)] = i;
  PlistArray manyElements;
  // 255 elements alternate integers and text, so the array mixes kinds at the edge of a one-byte
  // count.
  for (int i = 0; i < 255; ++i) manyElements.push_back(i % 2 == 0 ? PlistValue(i) : PlistValue("x"));
  // The key "long double" names an ordinary double with many significant digits. Negative zero and
  // the 64-bit integer extremes must round-trip exactly too.
  return {
      {"none", EventDetails{}, true},
      {"scalars",
       EventDetails{{"t", true},
                    {"f", false},
                    {"i", std::int64_t{-42}},
                    {"min", std::numeric_limits<std::int64_t>::min()},
                    {"max", std::numeric_limits<std::int64_t>::max()},
                    {"d", 12.5},
                    {"long double", 179.50357142857143},
                    {"negative zero", -0.0}},
       true},
      {"an infinite number", EventDetails{{"ok", 1}, {"infinite", std::numeric_limits<double>::infinity()}}, false},
      {"texts",
       EventDetails{{"", ""},
                    {"plain", "8C1B8F1E-3D0A-4E55-9C61-0B2D3F4A5B6C"},
                    {"quote\"key", "back\\slash"},
                    {"tab\tkey", "line\nfeed"},
                    {"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9"},
                    {std::string("nul\0key", 7), std::string("a\0b", 3)}},
       true},
      {"invalid UTF-8 in a value", EventDetails{{"ok", "fine"}, {"invalid", "\xff\xfe"}}, false},
      {"invalid UTF-8 in a key", EventDetails{{"\xc3", 1}}, false},
      {"long texts",
       EventDetails{{"254", repeated('a', 254)},
                    {"255", repeated('b', 255)},
                    {"256", repeated('c', 256)},
                    {repeated('k', 300), repeated('d', 70000)}},
       true},
      {"a date", EventDetails{{"date", Date(std::chrono::microseconds(1800000000123456))}}, false},
      {"a date before 1970", EventDetails{{"before 1970", Date(std::chrono::microseconds(-5))}}, false},
      {"data", EventDetails{{"data", Bytes{0, 1, 0xff, '"'}}}, false},
      {"no data", EventDetails{{"no data", Bytes{}}}, false},
      {"data deep inside", EventDetails{{"a", PlistArray{PlistDict{{"b", Bytes{1}}}}}}, false},
      {"containers",
       EventDetails{{"empty array", PlistArray{}},
                    {"empty dict", PlistDict{}},
                    {"nested", PlistDict{{"list", PlistArray{1, 2.5, "x", PlistArray{PlistDict{{"y", false}}}}},
                                         {"inner", PlistDict{{"z", "w"}}}}},
                    {"255 elements", manyElements},
                    {"300 keys", manyKeys}},
       true},
  };
}

// What JSON the details stand for, built without the SDK's writer.
nlohmann::json referenceJson(const PlistValue& value) {
  if (const bool* b = value.asBool()) return *b;
  if (const std::int64_t* i = value.asInteger()) return *i;
  if (const double* d = value.asReal()) return *d;
  if (const std::string* s = value.asString()) return *s;
  if (const PlistArray* array = value.asArray()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : *array) out.push_back(referenceJson(element));
    return out;
  }
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, element] : *value.asDict()) out[key] = referenceJson(element);
  return out;
}

}  // namespace

TEST(PackedDetailsTest, UnpackingGivesBackTheSameDetails) {
  for (const auto& c : detailCases()) {
    PackedTape tape;
    // A record before this one gives it a non-zero start, so unpacking must work from any offset.
    tape.append(EventDetails{{"before", 1}});  // not at the tape's start
    const std::size_t start = tape.append(c.details);
    const std::size_t length = tape.size() - start;
    // A record after this one means unpacking must stop at `length` rather than read to the tape's
    // end.
    tape.append(EventDetails{{"after", 2}});
    EXPECT_EQ(tape.details(start, length).unpack(), c.details) << c.name;
  }
  // A default-constructed `PackedDetails` unpacks to empty details.
  EXPECT_EQ(PackedDetails().unpack(), EventDetails{});
}

// The queue writes each record from the packed details: the details a
// strict reader finds there are the ones recorded, and details JSON cannot
// carry give the empty line.
TEST(PackedDetailsTest, RecordsWrittenFromPackedDetailsCarryThemExactly) {
  murro::testing::TestSandbox sandbox;
  EventToJsonConverter converter;
  for (const auto& c : detailCases()) {
    PackedTape tape;
    tape.append(c.details);
    std::string line;
    // Converts the whole tape, which holds just this one case.
    converter.convertInto(line, tape.all(), EventType::location, dateFromUnixSeconds(1800000000.5));
    if (!c.convertible) {
      EXPECT_EQ(line, "") << c.name;
      continue;
    }
    ASSERT_FALSE(line.empty()) << c.name;
    // The reference is built from the original details with nlohmann, so a fault in the SDK's
    // writer cannot hide itself.
    EXPECT_EQ(nlohmann::json::parse(line).at("details"), referenceJson(PlistValue(c.details.toDict()))) << c.name;
  }
}

TEST(PackedDetailsTest, ATapeGrowsAcrossManyEventsAndIsReusedAfterClearing) {
  PackedTape tape;
  const EventDetails details{{"correlation_id", "8C1B8F1E-3D0A-4E55-9C61-0B2D3F4A5B6C"}, {"latitude", 40.712776}};
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // A thousand identical records force the tape to grow several times. Every earlier span must
  // still unpack after each reallocation.
  for (int i = 0; i < 1000; ++i) {
    const std::size_t start = tape.append(details);
    spans.emplace_back(start, tape.size() - start);
  }
  for (const auto& [start, length] : spans) ASSERT_EQ(tape.details(start, length).unpack(), details);
  const std::size_t capacity = tape.capacity();
  tape.clear();
  tape.append(details);
  // `clear` empties the tape but keeps its buffer, so the same capacity serves the next batch.
  EXPECT_EQ(tape.capacity(), capacity);
  EXPECT_EQ(tape.all().unpack(), details);
  tape.release();
  // `release`, unlike `clear`, frees the buffer, leaving no capacity and no size.
  EXPECT_EQ(tape.capacity(), 0u);
  EXPECT_EQ(tape.size(), 0u);
}
