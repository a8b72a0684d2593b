#pragma once
// The time zone the operating system gives this process: TZ when set, else
// the system's zone (/etc/localtime).
#include "platform/TimeZone.h"

namespace murro {

class SystemTimeZone final : public ITimeZone {
 public:
  // TZ without its leading ':', else /etc/timezone, else the zone
  // /etc/localtime links to, else "UTC".
  std::string identifier() const override;
  std::optional<std::int64_t> secondsFromGmt(Date date) const override;
};

}  // namespace murro
