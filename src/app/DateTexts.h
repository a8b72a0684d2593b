#pragma once
// Shared formatters for dates written into event details and log lines.
#include "app/DateFormatter.h"
#include "app/LocalDateFormatter.h"

namespace murro {

class DateTexts {
 public:
  DateTexts() = delete;

  // "yyyy-MM-dd HH:mm:ss Z" in UTC.
  static const DateFormatter& usLocaleFormatter();
  // The long date and time in the user's locale and time zone, for texts
  // the user compares with the phone's own clock.
  static const LocalDateFormatter& localDateFormatter();
};

}  // namespace murro
