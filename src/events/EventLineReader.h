#pragma once
// Reads event lines back from an event file. A file may hold empty lines (an
// event that could not be serialised) and, after a crash or a full disk, a
// last line cut short; such lines are skipped, never fatal.
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murro {

struct EventLine {
  int eventType = 0;
  nlohmann::json record;  // the whole object, "details" included
};

// The event on one line (without its line feed): a JSON object with an
// integer "event_type" and an object "details"; none for anything else.
std::optional<EventLine> parseEventLine(std::string_view line);
// Every readable event of a file's text, in file order.
std::vector<EventLine> readEventLines(std::string_view text);

}  // namespace murro
