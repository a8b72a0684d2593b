#pragma once
// Formats dates in UTC with the handful of pattern letters the SDK's texts
// use: yyyy, MMM, MM, dd, d, HH, h, mm, ss, Z (as "+0000"), and literal text.
#include <string>

#include "base/Date.h"

namespace murro {

class DateFormatter {
 public:
  explicit DateFormatter(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string format(Date date) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace murro
