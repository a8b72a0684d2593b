/*
 * Checks that parseEventLine accepts a line only when it is one whole JSON object with an integer
 * event_type that fits an int and a details member that is an object, and that readEventLines
 * keeps only such lines from a file's text, in their order. Empty, cut-short or malformed lines
 * yield nothing rather than a partial event, so a crash mid-write costs only the line being
 * written.
 */
#include <gtest/gtest.h>

#include "events/EventLineReader.h"

using namespace murro;

TEST(EventLineReaderTest, OnlyWholeEventObjectsAreRead) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<int> type;
  };
  // The cut-short cases slice this line, so both the half and the all-but-the-last-byte versions
  // lose at least the closing brace.
  const std::string whole = R"({"event_type":503,"details":{"latitude":40.5},"event_id":"S_1"})";
  const Case cases[] = {
      {"whole line", whole, 503},
      {"empty line of a failed event", "", std::nullopt},
      {"cut short by a crash", whole.substr(0, whole.size() / 2), std::nullopt},
      {"cut one byte short", whole.substr(0, whole.size() - 1), std::nullopt},
      {"not an object", "[503]", std::nullopt},
      {"a bare number", "503", std::nullopt},
      {"no details", R"({"event_type":503})", std::nullopt},
      {"details not an object", R"({"event_type":503,"details":[]})", std::nullopt},
      {"type as text", R"({"event_type":"503","details":{}})", std::nullopt},
      {"type fractional", R"({"event_type":503.5,"details":{}})", std::nullopt},
      {"type past int", R"({"event_type":4294967296,"details":{}})", std::nullopt},
      {"type past int64", R"({"event_type":18446744073709551615,"details":{}})", std::nullopt},
      {"invalid UTF-8", std::string("{\"event_type\":503,\"details\":{\"s\":\"\xFF\"}}"), std::nullopt},
      {"trailing carriage return", whole + "\r", 503},
      {"negative type", R"({"event_type":-1,"details":{}})", -1},
  };
  for (const auto& c : cases) {
    auto line = parseEventLine(c.line);
    // Presence is compared first, so the dereference of c.type below runs only when both sides
    // hold a value.
    ASSERT_EQ(line.has_value(), c.type.has_value()) << c.name;
    if (line) {
      EXPECT_EQ(line->eventType, *c.type) << c.name;
    }
  }
}

TEST(EventLineReaderTest, AFileWithEmptyAndTruncatedLinesYieldsTheWholeEventsInOrder) {
  const std::string text =
      "{\"event_type\":501,\"details\":{}}\n"
      "\n"
      "{\"event_type\":503,\"details\":{\"a\":1}}\n"
      "{\"event_type\":504,\"details\":{\"b\"";  // the process died mid-line
  // Four lines: 501, an empty one, 503, and a 504 line with no closing braces or newline; only the
  // first and third come back.
  auto events = readEventLines(text);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventType, 501);
  EXPECT_EQ(events[1].eventType, 503);
  EXPECT_EQ(events[1].record["details"]["a"], 1);
  // Empty text, and text of only newlines, give no events rather than a failure.
  EXPECT_TRUE(readEventLines("").empty());
  EXPECT_TRUE(readEventLines("\n\n\n").empty());
}
