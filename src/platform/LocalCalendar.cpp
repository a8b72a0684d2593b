/*
 * Both functions read the installed platform's time zone on every call; with no zone set, the
 * clock time is none and the offset 0.
 */
#include "platform/LocalCalendar.h"

#include "platform/Platform.h"

namespace murro {

std::optional<ClockTime> localClockTime(Date date) {
  const auto& zone = platform().timeZone;
  if (!zone) return std::nullopt;
  return localClockTime(*zone, date);
}

std::int64_t secondsFromGmt(Date date) {
  const auto& zone = platform().timeZone;
  if (!zone) return 0;
  return zone->secondsFromGmt(date).value_or(0);
}

}  // namespace murro
