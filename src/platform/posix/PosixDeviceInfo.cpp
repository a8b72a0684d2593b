/*
 * Answers device questions on Linux from system sources. The OS version is read once, from
 * /etc/os-release's VERSION_ID or else the kernel release. The machine field comes from uname,
 * padded to a fixed size, and the boot time from /proc/stat's btime. Bundle values come from
 * Info.plist unless the given app id and version override them, and the locale comes from
 * environment variables.
 */
#include "platform/posix/PosixDeviceInfo.h"

#include <sys/time.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace murro {
namespace {

// Length of the string unameMachineField returns; uname's machine field is copied up to this many
// bytes and the rest stays zero.
constexpr std::size_t kMachineFieldSize = 256;

std::optional<std::string> osReleaseVersionId(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view prefix = "VERSION_ID=";
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    // Strips one pair of matching quotes, so VERSION_ID="22.04" gives 22.04. A lone or mismatched
    // quote is kept as part of the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value does not end the search: a later VERSION_ID line can still answer.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string readOsVersion() {
  if (auto id = osReleaseVersionId("/etc/os-release")) return *id;
  struct utsname u {};
  // Without a usable VERSION_ID the kernel release stands in, and "unknown" is returned only when
  // uname fails too.
  if (::uname(&u) == 0) return u.release;
  return "unknown";
}

}  // namespace

PosixDeviceInfo::PosixDeviceInfo(const std::string& sandbox, IFileSystem& fs, std::optional<std::string> appId,
                                 std::optional<std::string> appVersion)
    : info_(fs, sandbox + "/Info.plist"),
      appId_(std::move(appId)),
      appVersion_(std::move(appVersion)),
      osVersion_(readOsVersion()) {}

std::string PosixDeviceInfo::osVersion() const { return osVersion_; }

std::string PosixDeviceInfo::deviceType() const { return "Linux"; }

std::string PosixDeviceInfo::unameMachineField() const {
  // The whole field, zeros and all, the way the phone platform hands it over;
  // callers are written to skip the padding themselves.
  std::string field(kMachineFieldSize, '\0');
  struct utsname u {};
  // A failed uname gives the full-size field of zeros.
  if (::uname(&u) != 0) return field;
  std::copy_n(u.machine, std::min(sizeof u.machine, kMachineFieldSize), field.begin());
  return field;
}

BootTimeReading PosixDeviceInfo::bootTime() const {
  BootTimeReading reading;
  std::ifstream in("/proc/stat");
  std::string name;
  while (in >> name) {
    if (name == "btime") {
      std::int64_t seconds = 0;
      // A btime that is unreadable or not positive returns the reading as default-constructed, as
      // does a file with no btime.
      if (!(in >> seconds) || seconds <= 0) return reading;
      // Only this path sets status, size and time; btime has whole seconds only, so microseconds
      // are 0.
      reading.status = 0;
      reading.size = sizeof(struct timeval);
      reading.seconds = seconds;
      reading.microseconds = 0;
      return reading;
    }
    // Skips the rest of a line that is not btime, so the next word read is the next line's name.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return reading;
}

std::optional<std::string> PosixDeviceInfo::bundleIdentifier() const {
  return appId_ ? appId_ : info_.bundleIdentifier();
}

std::optional<PlistValue> PosixDeviceInfo::infoValue(const std::string& key) const {
  if (appId_ && key == "CFBundleIdentifier") return PlistValue(*appId_);
  if (appVersion_ && key == "CFBundleShortVersionString") return PlistValue(*appVersion_);
  return info_.value(key);
}

std::string PosixDeviceInfo::localeIdentifier() const {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string locale(value);
    // Cuts at the first '.' or '@', so "de_DE.UTF-8@euro" gives "de_DE". With neither present,
    // find_first_of returns npos and min clamps it to the size, so nothing is erased.
    locale.erase(std::min(locale.find_first_of(".@"), locale.size()));
    // A C or POSIX value in the first set variable ends the search rather than moving on to the
    // next variable.
    if (locale.empty() || locale == "C" || locale == "POSIX") break;
    return locale;
  }
  return "en_US_POSIX";
}

}  // namespace murro
