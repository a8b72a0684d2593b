#pragma once
// Quiet hours: whether a date falls in a window of whole hours on the user's
// clock, possibly across midnight.
#include <functional>
#include <optional>

#include "base/Date.h"
#include "platform/LocalCalendar.h"

namespace murro {

class ITimeHelper {
 public:
  virtual ~ITimeHelper() = default;
  virtual bool isWithinRestrictedTimeWindow(Date currentDate, std::optional<int> restrictedStartTimeHour,
                                            std::optional<int> restrictedEndTimeHour) const = 0;
};

class TimeHelper final : public ITimeHelper {
 public:
  using Calendar = std::function<std::optional<ClockTime>(Date)>;
  // `calendar` reads the hour and minute of a date on the user's clock.
  explicit TimeHelper(Calendar calendar = [](Date date) { return localClockTime(date); });

  // False when either hour is absent or outside 0 to 23. Both boundary hours
  // count whole: 9 to 17 takes in 17:59; 22 to 6 runs from 22:00 through 06:59.
  bool isWithinRestrictedTimeWindow(Date currentDate, std::optional<int> restrictedStartTimeHour,
                                    std::optional<int> restrictedEndTimeHour) const override;

 private:
  const Calendar calendar_;
};

}  // namespace murro
