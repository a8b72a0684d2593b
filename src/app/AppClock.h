#pragma once
// "Now" for everything above the platform: the installed platform's clock,
// which the simulator and the tests drive in virtual time.
#include <functional>

#include "base/Date.h"

namespace murro {

class AppClock {
 public:
  AppClock() = delete;

  static Date now();
  // Replaces "now" for the whole process; null restores the platform clock.
  static void setNowProvider(std::function<Date()> provider);
};

}  // namespace murro
