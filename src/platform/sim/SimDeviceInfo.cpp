/*
 * Answers the simulator's device queries with fixed values: a constant machine name padded to a
 * fixed-width field, a constant boot time, and the bundle identifier and Info.plist values read
 * through info_ from the Info.plist in the sandbox directory.
 */
#include <sys/time.h>

#include "platform/sim/SimPlatform.h"

namespace murro {
namespace {

constexpr std::size_t kMachineFieldSize = 256;
// 2026-01-01T00:00:00Z: a fixed boot so simulated runs are reproducible.
constexpr std::int64_t kSimBootSeconds = 1767225600;

}  // namespace

SimDeviceInfo::SimDeviceInfo(const std::string& sandbox, IFileSystem& fs) : info_(fs, sandbox + "/Info.plist") {}

std::string SimDeviceInfo::unameMachineField() const {
  std::string field = "iPhone15,2";
  // Padded with NUL bytes to the full field width.
  field.resize(kMachineFieldSize, '\0');
  return field;
}

BootTimeReading SimDeviceInfo::bootTime() const {
  return BootTimeReading{0, sizeof(struct timeval), kSimBootSeconds, 0};
}

std::optional<std::string> SimDeviceInfo::bundleIdentifier() const { return info_.bundleIdentifier(); }

std::optional<PlistValue> SimDeviceInfo::infoValue(const std::string& key) const { return info_.value(key); }

}  // namespace murro
