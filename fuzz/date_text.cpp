// Date texts come from recorded traces, event files of any origin and the
// command line. For any bytes and every form: no crash, and a text that is
// read names an instant that the same form writes and reads back unchanged
// (to the whole second where the form has no fraction).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/DateText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto form : {murro::DateTextForm::iso8601, murro::DateTextForm::eventDate, murro::DateTextForm::amzDate}) {
    const auto read = murro::parseDateText(text, form);
    if (!read) continue;
    // An offset can carry 0000-01-01 into year -1, which no form writes.
    const auto year = static_cast<int>(year_month_day(floor<days>(*read)).year());
    if (year < 0 || year > 9999) continue;
    const murro::Date expected = form == murro::DateTextForm::iso8601 ? *read : floor<seconds>(*read);
    if (murro::parseDateText(murro::formatDateText(*read, form), form) != expected) std::abort();
  }
  return 0;
}
