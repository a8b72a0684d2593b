/*
 * Parses each line of an event file with nlohmann::json and keeps the lines that carry an integer
 * "event_type" in int range and an object "details"; readEventLines applies parseEventLine line by
 * line.
 */
#include "events/EventLineReader.h"

#include <limits>

namespace murro {

std::optional<EventLine> parseEventLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  // With exceptions off, bad or cut-short text parses to a discarded value, which is not an
  // object, so no event is returned.
  auto record = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  const auto type = record.find("event_type");
  const auto details = record.find("details");
  if (type == record.end() || details == record.end() || !details->is_object()) return std::nullopt;
  if (!type->is_number_integer()) return std::nullopt;
  // An unsigned value past int64 or a number outside int never names a kind.
  if (type->is_number_unsigned() &&
      type->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  const auto number = type->get<std::int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
  return EventLine{static_cast<int>(number), std::move(record)};
}

std::vector<EventLine> readEventLines(std::string_view text) {
  std::vector<EventLine> out;
  // Stopping on empty text means a final line feed adds no empty line. A CRLF line still parses,
  // because JSON treats the carriage return as space.
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto line = parseEventLine(text.substr(0, end))) out.push_back(std::move(*line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace murro
