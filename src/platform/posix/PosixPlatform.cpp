#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/HostLog.h"
#include "platform/SealableFileSystem.h"
#include "platform/posix/CurlHttpTransport.h"
#include "platform/posix/DbusNotificationCenter.h"
#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/NetworkManagerReachability.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "platform/posix/PosixDeviceInfo.h"
#include "platform/posix/PosixDispatch.h"
#include "platform/posix/ProcRouteReachability.h"
#include "platform/posix/SystemTimeZone.h"
#include "platform/posix/UnavailableMotionServices.h"
#include "platform/posix/XdgUrlOpener.h"
#include "platform/posix/ZipCodeGeocoder.h"

namespace murro {
namespace {

constexpr const char* kUnidentifiedBundleId = "unidentified.host";

// One write(2) per line so that lines from different threads never interleave
// (a pipe keeps writes up to PIPE_BUF whole); only a partial write continues.
void writeLine(int fd, const std::string& line) {
  std::string out = line;
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to complain to
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

constexpr const char* kCreatedAttribute = "user.murro.created";

Date dateFrom(const struct statx_timestamp& t) {
  return Date(std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000));
}

}  // namespace

std::optional<Date> fileSystemCreationDate(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (sx.stx_mask & STATX_BTIME) return dateFrom(sx.stx_btime);
  if (sx.stx_mask & STATX_MTIME) return dateFrom(sx.stx_mtime);
  return std::nullopt;
}

SandboxFileLocations::SandboxFileLocations(std::string sandbox, std::shared_ptr<IClock> fileClock)
    : sandbox_(std::move(sandbox)), fileClock_(std::move(fileClock)) {}

std::optional<Date> SandboxFileLocations::creationDate(const std::string& path) const {
  if (fileClock_) {
    char text[32];
    const ssize_t n = ::getxattr(path.c_str(), kCreatedAttribute, text, sizeof text);
    std::int64_t micros = 0;
    if (n > 0 && std::from_chars(text, text + n, micros).ec == std::errc())
      return Date(std::chrono::microseconds(micros));
  }
  return fileSystemCreationDate(path);
}

void SandboxFileLocations::fileCreated(const std::string& path) {
  if (!fileClock_) return;
  const std::string text = std::to_string(fileClock_->now().time_since_epoch().count());
  // A file system without user attributes leaves the file to its own dates.
  ::setxattr(path.c_str(), kCreatedAttribute, text.data(), text.size(), 0);
}

std::string SandboxFileLocations::documentsDirectory() const { return sandbox_ + "/Documents"; }

std::string SandboxFileLocations::libraryDirectory() const { return sandbox_ + "/Library"; }

std::optional<std::uint64_t> SandboxFileLocations::freeSpaceBytes(const std::string& path) const {
  if (override_) return override_;
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

void StdConsole::writeConsole(const std::string& line) { writeLine(STDERR_FILENO, line); }

void StdConsole::writeStdout(const std::string& line) { writeLine(STDOUT_FILENO, line); }

std::string defaultsPathFor(const std::string& sandbox, const std::string& bundleId) {
  // The bundle id comes from a file the host controls; it names a file and
  // must never reach outside the Preferences directory.
  std::string name = bundleId.empty() ? std::string(kUnidentifiedBundleId) : bundleId;
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return sandbox + "/Library/Preferences/" + name + ".plist";
}

std::optional<std::string> prepareSandbox(const std::string& sandboxDirectory) {
  if (sandboxDirectory.empty()) return std::string("no sandbox directory was given");
  if (sandboxDirectory.find('\0') != std::string::npos) return std::string("the sandbox path holds a NUL character");
  if (sandboxDirectory.size() > kMaxSandboxPathBytes) {
    return "the sandbox path is " + std::to_string(sandboxDirectory.size()) + " bytes long; at most " +
           std::to_string(kMaxSandboxPathBytes) + " are taken";
  }
  auto fs = posixFileSystem();
  if (auto made = fs->createDirectories(sandboxDirectory); !made.ok())
    return "cannot make the sandbox directory " + sandboxDirectory + ": " + made.error().message();
  // A symbolic link to a directory is a directory here (a host's
  // /var/lib/app -> /data/app); only its target must be one.
  struct stat st {};
  if (::stat(sandboxDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return sandboxDirectory + " is not a directory";
  for (const std::string sub : {"/Documents", "/Library/Preferences"}) {
    const std::string dir = sandboxDirectory + sub;
    if (auto made = fs->createDirectories(dir); !made.ok())
      return "cannot make " + dir + " in the sandbox: " + made.error().message();
    if (!fs->isWritable(dir)) return "cannot write in " + dir;
  }
  return std::nullopt;
}

std::shared_ptr<Platform> makePosixPlatform(const std::string& sandboxDirectory, std::optional<HostApp> app) {
  auto p = std::make_shared<Platform>();
  auto clock = std::make_shared<PosixClock>();
  p->clock = clock;
  // Sealable, so that erasing the user's data can keep anything from
  // writing into the sandbox afterwards.
  p->fileSystem = std::make_shared<SealableFileSystem>(posixFileSystem());
  p->timeZone = std::make_shared<SystemTimeZone>();
  p->dispatch = std::make_shared<PosixDispatch>(clock);
  auto device = app ? std::make_shared<PosixDeviceInfo>(sandboxDirectory, *p->fileSystem, app->identifier, app->version)
                    : std::make_shared<PosixDeviceInfo>(sandboxDirectory, *p->fileSystem);
  p->device = device;
  auto bundleId = device->bundleIdentifier();
  p->console = std::make_shared<StdConsole>();
  if (!bundleId) {
    // Normal for a Linux host that has not named its app: a note, not an error.
    const std::string note = "MurroPellikLib: no app identifier for " + sandboxDirectory +
                             " (name one with Tavlo::useSandbox, or as CFBundleIdentifier in an Info.plist there); "
                             "its defaults are kept as " +
                             kUnidentifiedBundleId;
    if (!routeHostLog(LogLevel::warning, note)) p->console->writeConsole(note);
  }
  p->defaults =
      std::make_shared<PlistDefaultsStore>(defaultsPathFor(sandboxDirectory, bundleId.value_or(kUnidentifiedBundleId)),
                                           std::chrono::milliseconds(100), p->fileSystem);
  p->files = std::make_shared<SandboxFileLocations>(sandboxDirectory);
  // Fixes from the system's location services (GeoClue or gpsd), chosen
  // once the SDK starts and knows its deployment; until then, and where
  // neither runs, authorized and on, with nothing to report.
  auto location = std::make_shared<DeviceLocationService>(p->clock);
  p->location = location;
  p->locationSource = std::move(location);
  p->motion = std::make_shared<UnavailableMotionServices>(p->dispatch);
  p->http = std::make_shared<CurlHttpTransport>();
  // Asked of the system bus only when the SDK wants to know, so a host
  // without NetworkManager (or without a bus) pays nothing at startup.
  p->reachability = std::make_shared<NetworkManagerReachability>(std::make_shared<ProcRouteReachability>(),
                                                                 std::make_shared<NetworkManagerWifi>());
  auto geocoder =
      std::make_shared<ZipCodeGeocoder>(defaultGeocoderDataPaths(), p->dispatch->makeSerialQueue("tavlo:Geocoder"));
  p->geocoder = geocoder;
  p->geocoderData = std::move(geocoder);
  // Always the session bus's center, even on a host without one: it reaches
  // the bus only when asked and degrades to undetermined permission and errors
  // by itself, and a bus that appears later (a login after the host started)
  // is found then. Probing here would cost every host a bus round trip at
  // startup and freeze the answer.
  p->notifications = std::make_shared<DbusNotificationCenter>(p->clock, p->dispatch);
  p->urlOpener = std::make_shared<XdgUrlOpener>(p->dispatch->makeSerialQueue("tavlo:UrlOpener"));
  return p;
}

}  // namespace murro
