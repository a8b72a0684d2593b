// Zone files come from a directory the device does not own: whatever their
// bytes, the reader must refuse them with a short error, or give a zone that
// answers every instant a Date can hold with an offset within a day and a
// plain abbreviation. Each input is also tried as the closing TZ rule of a
// slim file, to reach the rule reader without first getting a file right.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/TimeZone.h"
#include "platform/TzifTimeZone.h"

namespace {

// A version 2 file with one type, no transitions and room for a rule: what
// zic writes for a zone slim enough to be all rule.
std::string slimFileWithRule(std::string_view rule) {
  std::string header = std::string("TZif2") + std::string(15, '\0');
  const std::string counts("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\4", 24);  // one type, four chars
  const std::string type("\0\0\0\0\0\0", 6);
  const std::string chars("UTC\0", 4);
  const std::string block = header + counts + type + chars;
  return block + block + "\n" + std::string(rule.substr(0, rule.find('\n'))) + "\n";
}

void check(std::string_view bytes) {
  auto parsed = murro::TzifTimeZone::parse("Fuzz/Zone", bytes);
  if (!parsed) {
    if (parsed.error().empty() || parsed.error().size() > 400) std::abort();
    return;
  }
  const auto& zone = *parsed.value();
  using std::chrono::seconds;
  const murro::Date instants[] = {
      murro::Date::min(),
      murro::Date::max(),
      murro::Date{},
      murro::Date{} - std::chrono::microseconds(1),
      murro::Date(seconds(-2208988800)),  // 1900
      murro::Date(seconds(1772956800)),   // a change of clock in 2026
      murro::Date(seconds(2846476800)),   // 2060
      murro::Date(seconds(-1000000000000)),
  };
  for (const auto& date : instants) {
    const auto offset = zone.secondsFromGmt(date);
    if (!offset || *offset < -89999 || *offset > 93599) std::abort();
    const std::string abbreviation = zone.abbreviation(date);
    if (abbreviation.empty() || abbreviation.size() > bytes.size()) std::abort();
    for (const char c : abbreviation)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
        std::abort();
    const auto clock = murro::localClockTime(zone, date);
    if (!clock || clock->hour < 0 || clock->hour > 23 || clock->minute < 0 || clock->minute > 59) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(slimFileWithRule(bytes));
  return 0;
}
