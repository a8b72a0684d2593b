/*
 * Decides whether a date's hour lies within an inclusive window of whole hours. The hour is read
 * through the injected calendar function, and any missing or out-of-range input gives false.
 */
#include "scheduling/TimeHelper.h"

namespace murro {
namespace {

bool isHour(const std::optional<int>& hour) { return hour && *hour >= 0 && *hour <= 23; }

}  // namespace

TimeHelper::TimeHelper(Calendar calendar) : calendar_(std::move(calendar)) {}

bool TimeHelper::isWithinRestrictedTimeWindow(Date currentDate, std::optional<int> restrictedStartTimeHour,
                                              std::optional<int> restrictedEndTimeHour) const {
  if (!isHour(restrictedStartTimeHour) || !isHour(restrictedEndTimeHour)) return false;
  const auto now = calendar_ ? calendar_(currentDate) : std::nullopt;
  if (!now) return false;
  const int start = *restrictedStartTimeHour;
  const int end = *restrictedEndTimeHour;
  if (end >= start) return start <= now->hour && now->hour <= end;
  // When the start is later than the end, the window wraps past midnight. For 22 to 6, hour 3
  // fails 3 >= 22 but passes 3 <= 6.
  return now->hour >= start || now->hour <= end;
}

}  // namespace murro
