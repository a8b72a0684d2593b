/*
 * Checks that EventDetails acts as a dictionary kept in key order. Its keys iterate in the same
 * order as those of the PlistDict it converts to, and both directions of conversion give equal
 * values. A key repeated in an initializer list keeps its first value. Lookups, insertions and
 * removals follow dictionary rules. The converter writes the details into a record byte for byte
 * as the dictionary's own JSON.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "events/EventDetails.h"
#include "events/EventToJsonConverter.h"

using namespace murro;

namespace {

// Collects the keys in iteration order, so tests compare order as well as content.
std::vector<std::string> keysOf(const EventDetails& details) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : details) keys.push_back(key);
  return keys;
}

std::string jsonText(const PlistDict& dict) {
  std::string out;
  // A false return from appendJson fails the test, but the text written so far is still returned.
  EXPECT_TRUE(appendJson(out, PlistValue(dict)));
  return out;
}

// The details are written in key order, as a sorted dictionary would be:
// records written before and after the change of representation read the
// same, byte for byte.
TEST(EventDetailsTest, KeysKeepTheOrderOfASortedDictionaryHoweverTheyArrive) {
  EventDetails built;
  built["visit_id"] = 3;
  built["Zeta"] = "upper case sorts first";
  built["altitude"] = 12.5;
  built["a"] = true;
  built["visit"] = false;
  // The empty key and the UTF-8 key go in last, so they must still land wherever the dictionary's
  // ordering puts them.
  built[""] = "empty key";
  built["\xc3\xa9t\xc3\xa9"] = "non-ASCII sorts by byte";
  const PlistDict dict = built.toDict();
  std::vector<std::string> dictKeys;
  for (const auto& [key, value] : dict) dictKeys.push_back(key);
  EXPECT_EQ(keysOf(built), dictKeys);
  // Converting back from the dictionary must give equal details, and the next check requires the
  // same key order too.
  EXPECT_EQ(EventDetails(dict), built);
  EXPECT_EQ(keysOf(EventDetails(dict)), dictKeys);
}

TEST(EventDetailsTest, ARepeatedKeyInAListKeepsItsFirstValueAsADictionaryWould) {
  const EventDetails details{{"b", 1}, {"a", "first"}, {"b", 2}, {"a", "second"}, {"c", 3}};
  const PlistDict dict{{"b", 1}, {"a", "first"}, {"b", 2}, {"a", "second"}, {"c", 3}};
  EXPECT_EQ(details.toDict(), dict);
  // Five entries with two repeated keys leave three distinct keys, each holding its first value.
  EXPECT_EQ(details.size(), 3u);
  EXPECT_EQ(details.at("a"), PlistValue("first"));
  EXPECT_EQ(details.at("b"), PlistValue(1));
}

TEST(EventDetailsTest, LookupsInsertionsAndRemovalsBehaveAsOnADictionary) {
  EventDetails details{{"latitude", "40.7"}, {"hacc", 65.0}};
  EXPECT_TRUE(details.contains("hacc"));
  EXPECT_EQ(details.count("speed"), 0u);
  EXPECT_EQ(details.find("speed"), details.end());
  // Unlike operator[], at() on a missing key throws rather than adding it.
  EXPECT_THROW((void)details.at("speed"), std::out_of_range);

  EXPECT_FALSE(details.emplace("hacc", 5.0).second) << "emplace leaves a present value";
  EXPECT_EQ(details.at("hacc"), PlistValue(65.0));
  // insert_or_assign reports false because the key existed, yet it still overwrites 65.0 with 5.0.
  EXPECT_FALSE(details.insert_or_assign("hacc", 5.0).second);
  EXPECT_EQ(details.at("hacc"), PlistValue(5.0));

  // The returned reference stays usable after the insertion and is written through on the next
  // lines.
  PlistValue& added = details["speed"];
  EXPECT_TRUE(added.isDict()) << "a missing key is added with an empty value";
  added = 1.5;
  EXPECT_EQ(details.at("speed"), PlistValue(1.5));

  EXPECT_EQ(details.erase("latitude"), 1u);
  EXPECT_EQ(details.erase("latitude"), 0u);
  // Erasing by iterator removes "speed" just as erasing by key removed "latitude".
  details.erase(details.find("speed"));
  EXPECT_EQ(keysOf(details), std::vector<std::string>{"hacc"});
}

TEST(EventDetailsTest, TheRecordCarriesTheDetailsAsTheDictionaryWouldBeWritten) {
  const PlistDict dict{{"latitude", "40.71444"},
                       {"hacc", 65.0},
                       {"visit_id", 42},
                       {"visit", false},
                       {"list", PlistArray{1, "two"}},
                       {"nested", PlistDict{{"z", 1}, {"a", 2}}}};
  EventToJsonConverter converter;
  const std::string line = converter.convert(EventDetails(dict), EventType::location, Date{});
  // The nested dictionary is given as "z" then "a", so any reordering that differs from the
  // dictionary's own JSON would break the match.
  EXPECT_NE(line.find("\"details\":" + jsonText(dict) + ","), std::string::npos) << line;
}

}  // namespace
