#include "scheduling/Alarms.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace murro {

std::string secondsText(double seconds) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string text(buf, result.ptr);
  if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::chrono::microseconds secondsDuration(double seconds) {
  // Intervals come from downloaded configurations: an absurd or non-numeric
  // one must not overflow the date arithmetic. About a hundred thousand years is "never".
  constexpr double kLimit = 3.2e12;
  if (std::isnan(seconds)) return std::chrono::microseconds(0);
  return std::chrono::microseconds(std::llround(std::clamp(seconds, -kLimit, kLimit) * 1e6));
}

}  // namespace murro
