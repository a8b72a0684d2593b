#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace murro {

// Real clock and threads, the sandbox's files, uname, /proc/stat, statvfs.
std::shared_ptr<Platform> makePosixPlatform(const std::string& sandboxDirectory);

class SandboxFileLocations final : public IFileLocations {
 public:
  explicit SandboxFileLocations(std::string sandbox);
  std::string sandboxDirectory() const override { return sandbox_; }
  std::string documentsDirectory() const override;
  std::string libraryDirectory() const override;
  std::optional<std::uint64_t> freeSpaceBytes(const std::string& path) const override;
  // Scriptable free space for tests and the simulator; none means statvfs.
  void setFreeSpaceOverride(std::optional<std::uint64_t> bytes) { override_ = bytes; }

 private:
  std::string sandbox_;
  std::optional<std::uint64_t> override_;
};

class StdConsole final : public IConsole {
 public:
  void writeConsole(const std::string& line) override;
  void writeStdout(const std::string& line) override;
};

// Path of the defaults file for a bundle id inside a sandbox.
std::string defaultsPathFor(const std::string& sandbox, const std::string& bundleId);

}  // namespace murro
