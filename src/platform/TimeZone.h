#pragma once
// The device's time zone: what the user's clock reads at an instant. Night,
// working hours and quiet hours are judged on it, and every event says how
// far it lies from UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/Date.h"

namespace murro {

struct ClockTime {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
};

class ITimeZone {
 public:
  virtual ~ITimeZone() = default;
  // The zone's IANA identifier ("America/Chicago"); "UTC" when the platform
  // names none. Thread-safe.
  virtual std::string identifier() const = 0;
  // Seconds east of UTC on the user's clock at `date`, daylight saving
  // included; none when the zone cannot convert that date. Thread-safe.
  virtual std::optional<std::int64_t> secondsFromGmt(Date date) const = 0;
};

// Hour and minute the zone's clock reads at `date`; none when the zone cannot
// convert it.
std::optional<ClockTime> localClockTime(const ITimeZone& zone, Date date);

// A zone whose clock never changes: UTC, or a fixed offset for tests.
class FixedTimeZone final : public ITimeZone {
 public:
  explicit FixedTimeZone(std::string identifier = "UTC", std::int64_t secondsFromGmt = 0)
      : identifier_(std::move(identifier)), secondsFromGmt_(secondsFromGmt) {}
  std::string identifier() const override { return identifier_; }
  std::optional<std::int64_t> secondsFromGmt(Date) const override { return secondsFromGmt_; }

 private:
  const std::string identifier_;
  const std::int64_t secondsFromGmt_;
};

}  // namespace murro
