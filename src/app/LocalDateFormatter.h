#pragma once
// Dates as the user reads them on the device: the long date and the long
// time in the user's locale and time zone ("December 14, 2026 at 1:34:36 AM
// PST" for en_US in Los Angeles), for texts a person is to compare with the
// clock in front of them.
#include <string>

#include "base/Date.h"

namespace murro {

class LocalDateFormatter {
 public:
  // Reads the locale and the time zone of the installed platform at every
  // call, so a change of either is seen at once. Thread-safe.
  std::string format(Date date) const;
};

}  // namespace murro
