#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace murro {

// The host app as a Linux host names it itself, instead of in an Info.plist.
struct HostApp {
  std::string identifier;  // the app's id (a bundle id, a desktop id)
  std::string version;     // the app's version text
};

// Real clock and threads, the sandbox's files, uname, /proc/stat, statvfs.
// With `app`, the app's id and version are the host's word; otherwise they
// come from <sandbox>/Info.plist.
std::shared_ptr<Platform> makePosixPlatform(const std::string& sandboxDirectory,
                                            std::optional<HostApp> app = std::nullopt);

// The longest sandbox path taken: room is left for the longest path the SDK
// makes inside it (the defaults file, named after the app id).
inline constexpr std::size_t kMaxSandboxPathBytes = 3072;

// None when `sandboxDirectory` can hold a sandbox: it is (or is made) a
// directory, and Documents/ and Library/Preferences/ exist in it and can be
// written. Otherwise why not, naming the path; nothing is left half made
// beyond the directories that could be made.
std::optional<std::string> prepareSandbox(const std::string& sandboxDirectory);

class SandboxFileLocations final : public IFileLocations {
 public:
  // Without `fileClock`, a file's creation date is the file system's (birth
  // time, else last modification). With one (a simulation's virtual clock),
  // each file the SDK creates is stamped with that clock's "now" in an
  // extended attribute, which follows the file through renames and across
  // runs on the same sandbox; files without the stamp fall back to the file
  // system's date.
  explicit SandboxFileLocations(std::string sandbox, std::shared_ptr<IClock> fileClock = nullptr);
  std::string sandboxDirectory() const override { return sandbox_; }
  std::string documentsDirectory() const override;
  std::string libraryDirectory() const override;
  std::optional<std::uint64_t> freeSpaceBytes(const std::string& path) const override;
  std::optional<Date> creationDate(const std::string& path) const override;
  void fileCreated(const std::string& path) override;
  // Scriptable free space for tests and the simulator; none means statvfs.
  void setFreeSpaceOverride(std::optional<std::uint64_t> bytes) { override_ = bytes; }

 private:
  std::string sandbox_;
  std::shared_ptr<IClock> fileClock_;
  std::optional<std::uint64_t> override_;
};

class StdConsole final : public IConsole {
 public:
  void writeConsole(const std::string& line) override;
  void writeStdout(const std::string& line) override;
};

// The file system's own creation date of a file: its birth time where the
// file system records one, else its last modification (a finished event file
// is never written again, so that is when it was made). None when unreadable.
std::optional<Date> fileSystemCreationDate(const std::string& path);

// Path of the defaults file for a bundle id inside a sandbox.
std::string defaultsPathFor(const std::string& sandbox, const std::string& bundleId);

}  // namespace murro
