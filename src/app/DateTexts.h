#pragma once
// Shared formatters for dates written into event details and log lines.
#include "app/DateFormatter.h"

namespace murro {

class DateTexts {
 public:
  DateTexts() = delete;

  // "yyyy-MM-dd HH:mm:ss Z" in UTC.
  static const DateFormatter& usLocaleFormatter();
};

}  // namespace murro
