#include "base/PosixTimeZoneRule.h"

#include <cctype>
#include <limits>

namespace murro {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

bool isLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days from 1970-01-01 to a proleptic Gregorian date, and back to its year:
// plain arithmetic on 400-year eras, because std::chrono's calendar stops at
// the year 32767 and a Date reaches almost ten times as far.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t yearOfEpochDay(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  return yearOfEra + era * 400 + (shiftedMonth >= 10 ? 1 : 0);
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::int64_t PosixTimeZoneRule::Transition::epochDay(std::int64_t year) const {
  const std::int64_t newYear = daysFromCivil(year, 1, 1);
  switch (form) {
    case Form::julianNoLeap:
      return newYear + day - 1 + (isLeapYear(year) && day >= 60 ? 1 : 0);
    case Form::zeroBasedDay:
      return newYear + day;
    case Form::monthWeekDay:
      break;
  }
  const std::int64_t first = daysFromCivil(year, month, 1);
  const std::int64_t firstWeekday = (first % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  std::int64_t result = first + (weekday - firstWeekday + 7) % 7 + (week - 1) * 7;
  if (result >= first + daysInMonth(year, month)) result -= 7;
  return result;
}

// Reads the rule left to right; the first fault ends it, with where it was.
class PosixTimeZoneRule::Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<PosixTimeZoneRule, std::string> run() {
    LocalTimeType standard;
    if (!name(standard.abbreviation) || !offset(standard.utcOffset)) return failure();
    if (pos_ == text_.size()) return PosixTimeZoneRule(std::move(standard), std::nullopt);

    Daylight daylight;
    daylight.type.isDaylight = true;
    if (!name(daylight.type.abbreviation)) return failure();
    daylight.type.utcOffset = standard.utcOffset + 3600;
    if (pos_ < text_.size() && text_[pos_] != ',' && !offset(daylight.type.utcOffset)) return failure();
    if (pos_ == text_.size()) {
      error_ = "daylight time \"" + daylight.type.abbreviation + "\" has no rules for when it starts and ends";
      return failure();
    }
    if (!expect(',') || !transition(daylight.start) || !expect(',') || !transition(daylight.end)) return failure();
    if (pos_ != text_.size()) {
      error_ = "unexpected text after the end rule";
      return failure();
    }
    return PosixTimeZoneRule(std::move(standard), std::move(daylight));
  }

 private:
  Failure<std::string> failure() const { return fail("at character " + std::to_string(pos_ + 1) + ": " + error_); }

  bool expect(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    error_ = std::string("expected '") + c + "'";
    return false;
  }

  // "CST", or "<+0545>" for names that are not letters only.
  bool name(std::string& out) {
    const bool quoted = pos_ < text_.size() && text_[pos_] == '<';
    const std::size_t begin = quoted ? pos_ + 1 : pos_;
    std::size_t end = begin;
    const auto allowed = [quoted](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) ||
             (quoted && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-'));
    };
    while (end < text_.size() && allowed(text_[end])) ++end;
    if (end - begin < 3) {
      pos_ = end;
      error_ = "expected a zone abbreviation of at least three letters, or three letters, digits or signs in <>";
      return false;
    }
    out.assign(text_.substr(begin, end - begin));
    pos_ = end;
    return !quoted || expect('>');
  }

  // Up to `maxDigits` decimal digits, at most `max`.
  bool number(int maxDigits, int max, int& out, const char* what) {
    int digits = 0;
    out = 0;
    while (pos_ < text_.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      out = out * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0 || out > max) {
      error_ = std::string("expected ") + what;
      return false;
    }
    return true;
  }

  // [+-]h[h...][:mm[:ss]] as seconds, the sign applied.
  bool clock(int maxHourDigits, int maxHours, std::int32_t& seconds, const char* what) {
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) negative = text_[pos_++] == '-';
    int hours = 0, minutes = 0, secs = 0;
    if (!number(maxHourDigits, maxHours, hours, what)) return false;
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      if (!number(2, 59, minutes, "minutes from 0 to 59")) return false;
      if (pos_ < text_.size() && text_[pos_] == ':') {
        ++pos_;
        if (!number(2, 59, secs, "seconds from 0 to 59")) return false;
      }
    }
    seconds = (hours * 3600 + minutes * 60 + secs) * (negative ? -1 : 1);
    return true;
  }

  // POSIX counts offsets west of Greenwich as positive; we count east.
  bool offset(std::int32_t& utcOffset) {
    std::int32_t west = 0;
    if (!clock(2, 24, west, "an offset from UTC in hours from 0 to 24")) return false;
    utcOffset = -west;
    return true;
  }

  bool transition(Transition& out) {
    using Form = Transition::Form;
    if (pos_ < text_.size() && text_[pos_] == 'M') {
      ++pos_;
      out.form = Form::monthWeekDay;
      if (!number(2, 12, out.month, "a month from 1 to 12") || !expect('.') ||
          !number(1, 5, out.week, "a week from 1 to 5") || !expect('.') ||
          !number(1, 6, out.weekday, "a weekday from 0 to 6"))
        return false;
      if (out.month == 0 || out.week == 0) {
        error_ = out.month == 0 ? "expected a month from 1 to 12" : "expected a week from 1 to 5";
        return false;
      }
    } else if (pos_ < text_.size() && text_[pos_] == 'J') {
      ++pos_;
      out.form = Form::julianNoLeap;
      if (!number(3, 365, out.day, "a day from 1 to 365")) return false;
      if (out.day == 0) {
        error_ = "expected a day from 1 to 365";
        return false;
      }
    } else {
      out.form = Form::zeroBasedDay;
      if (!number(3, 365, out.day, "a rule: Mm.w.d, Jn or a day from 0 to 365")) return false;
    }
    if (pos_ == text_.size() || text_[pos_] != '/') return true;
    ++pos_;
    return clock(3, 167, out.secondsAfterMidnight, "a rule time in hours from -167 to 167");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

Result<PosixTimeZoneRule, std::string> PosixTimeZoneRule::parse(std::string_view text) { return Parser(text).run(); }

const LocalTimeType& PosixTimeZoneRule::at(std::int64_t unixSeconds) const {
  if (!daylight_) return standard_;
  const Daylight& d = *daylight_;
  // A year's rule times may stray up to a week past either end of it, so
  // the clock in force is set by the latest change at or before the instant
  // among the years around it. Of changes at the same instant the later
  // year's wins: daylight time ending at the last instant of one year and
  // starting at the first of the next is daylight time all year.
  const std::int64_t year = yearOfEpochDay(floorDiv(unixSeconds + standard_.utcOffset, kSecondsPerDay));
  const LocalTimeType* current = &standard_;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  const auto consider = [&](std::int64_t instant, const LocalTimeType& after) {
    if (instant <= unixSeconds && instant >= latest) {
      latest = instant;
      current = &after;
    }
  };
  for (std::int64_t y = year - 2; y <= year + 1; ++y) {
    consider(d.start.epochDay(y) * kSecondsPerDay + d.start.secondsAfterMidnight - standard_.utcOffset, d.type);
    consider(d.end.epochDay(y) * kSecondsPerDay + d.end.secondsAfterMidnight - d.type.utcOffset, standard_);
  }
  return *current;
}

}  // namespace murro
