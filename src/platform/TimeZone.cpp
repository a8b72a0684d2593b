#include "platform/TimeZone.h"

#include <chrono>

namespace murro {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return (a % b + b) % b; }

}  // namespace

std::optional<ClockTime> localClockTime(const ITimeZone& zone, Date date) {
  const auto offset = zone.secondsFromGmt(date);
  if (!offset) return std::nullopt;
  // Floored, so that instants before 1970 fall in the right minute; the
  // instant and the offset are reduced to the day apart, so that no offset a
  // zone returns can overflow their sum.
  const std::int64_t utc = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  const std::int64_t ofDay = (floorMod(utc, kSecondsPerDay) + floorMod(*offset, kSecondsPerDay)) % kSecondsPerDay;
  return ClockTime{static_cast<int>(ofDay / 3600), static_cast<int>(ofDay % 3600 / 60)};
}

}  // namespace murro
