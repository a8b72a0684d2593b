#pragma once
// A zone's clock stated as a TZ rule string ("CST6CDT,M3.2.0,M11.1.0"): a
// standard time and, optionally, a daylight time with the yearly dates and
// times it starts and ends. Compiled zone files end with one to carry the
// zone past its last listed transition; slim ones list no modern transitions
// at all and rely on it for every date after 2007 or so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace murro {

// One clock a zone keeps for a while.
struct LocalTimeType {
  std::int32_t utcOffset = 0;  // seconds east of UTC
  bool isDaylight = false;
  std::string abbreviation;  // "CST", "+0545"
};

class PosixTimeZoneRule {
 public:
  // Accepts the POSIX form with the extensions zone files use: a rule time's
  // hours may be negative and run to 167 (so "M3.4.4/26" is the Friday after
  // the fourth Thursday at 02:00), and a daylight time lasting from the
  // first to the last instant of the year is daylight time all year. A
  // daylight time without rules says nothing about when it applies, so it is
  // refused rather than guessed. The error names the first thing wrong.
  static Result<PosixTimeZoneRule, std::string> parse(std::string_view text);

  // The clock in force at `unixSeconds`; any int64 value is safe.
  const LocalTimeType& at(std::int64_t unixSeconds) const;

 private:
  // The day of the year a daylight time starts or ends, and the wall-clock
  // time on that day (in the clock in force just before it).
  struct Transition {
    enum class Form { julianNoLeap, zeroBasedDay, monthWeekDay };
    Form form = Form::monthWeekDay;
    int day = 0;      // Jn: 1 to 365, Feb 29 never counted; n: 0 to 365
    int month = 0;    // Mm.w.d: 1 to 12
    int week = 0;     // 1 to 5, 5 meaning the last
    int weekday = 0;  // 0 Sunday to 6 Saturday
    std::int32_t secondsAfterMidnight = 7200;

    // The day's number counted from 1970-01-01, for a year in -300000 to 300000.
    std::int64_t epochDay(std::int64_t year) const;
  };
  struct Daylight {
    LocalTimeType type;
    Transition start;  // read in standard time
    Transition end;    // read in daylight time
  };
  class Parser;

  PosixTimeZoneRule(LocalTimeType standard, std::optional<Daylight> daylight)
      : standard_(std::move(standard)), daylight_(std::move(daylight)) {}

  LocalTimeType standard_;
  std::optional<Daylight> daylight_;
};

}  // namespace murro
