#include "platform/LocalCalendar.h"

#include <ctime>

namespace murro {

std::optional<ClockTime> localClockTime(Date date) {
  const auto micros = date.time_since_epoch().count();
  // Floored, so that instants before 1970 fall in the right minute.
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return std::nullopt;
  return ClockTime{tm.tm_hour, tm.tm_min};
}

}  // namespace murro
