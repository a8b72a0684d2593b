/*
 * Gives this process's time zone name and its UTC offset at a given moment, using the TZ variable,
 * /etc/timezone, the /etc/localtime link and localtime_r.
 */
#include "platform/posix/SystemTimeZone.h"

#include <ctime>
#include <filesystem>
#include <fstream>

namespace murro {
namespace {

// "America/Chicago" from ".../zoneinfo/America/Chicago"; the text itself
// when it names no file under a zoneinfo directory.
std::string zoneNameOf(const std::string& text) {
  constexpr std::string_view marker = "zoneinfo/";
  // rfind takes the last marker, so "/usr/share/zoneinfo/posix/Europe/Paris" gives
  // "posix/Europe/Paris".
  const auto at = text.rfind(marker);
  return at == std::string::npos ? text : text.substr(at + marker.size());
}

}  // namespace

std::string SystemTimeZone::identifier() const {
  // An empty TZ counts as unset, and a leading ':' is dropped first, so ":America/Chicago" gives
  // "America/Chicago".
  if (const char* tz = std::getenv("TZ"); tz && *tz) return zoneNameOf(tz[0] == ':' ? tz + 1 : tz);
  if (std::ifstream file("/etc/timezone"); file) {
    std::string line;
    if (std::getline(file, line) && !line.empty()) return line;
  }
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error && !target.empty()) return zoneNameOf(target.string());
  return "UTC";
}

std::optional<std::int64_t> SystemTimeZone::secondsFromGmt(Date date) const {
  // floor rather than truncation, so a moment half a second before the epoch maps to second -1,
  // not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  // tm_gmtoff is seconds east of UTC, including any daylight-saving shift in force at that second.
  return local.tm_gmtoff;
}

}  // namespace murro
