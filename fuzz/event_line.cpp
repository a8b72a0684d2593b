// Event files are read back (annotation, reports) whatever state a crash or a
// full disk left them in: any bytes must read without crashing, every event
// read must be a whole line's object, and reading a file must give exactly
// the events its lines give one by one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "events/EventLineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto events = murro::readEventLines(text);
  std::size_t expected = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (auto line = murro::parseEventLine(rest.substr(0, end))) {
      if (!line->record.is_object() || !line->record["details"].is_object()) std::abort();
      if (expected >= events.size() || events[expected].eventType != line->eventType) std::abort();
      ++expected;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (expected != events.size()) std::abort();
  return 0;
}
