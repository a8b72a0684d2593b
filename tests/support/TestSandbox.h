#pragma once
// A throw-away host sandbox on the simulated platform, installed as the
// process-wide platform. ctest runs each case in its own process, so the
// SDK's process-wide state starts fresh with every sandbox.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/PlistValue.h"
#include "platform/sim/SimPlatform.h"
#include "support/ScratchDir.h"

namespace murro::testing {

class CapturingConsole final : public IConsole {
 public:
  void writeConsole(const std::string& line) override;
  void writeStdout(const std::string& line) override;
  std::vector<std::string> consoleLines() const;
  std::vector<std::string> stdoutLines() const;
  bool consoleContains(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> console_;
  std::vector<std::string> stdout_;
};

struct SandboxOptions {
  std::string bundleId = "com.example.hostapp";
  PlistDict extraInfo;  // merged into Info.plist
  bool writeInfoPlist = true;
  std::string directory;                    // empty: a fresh temporary directory
  std::optional<Date> start;                // the simulated clock's first instant; none: testEpoch()
  std::shared_ptr<IFileSystem> fileSystem;  // none: the real one
};

class TestSandbox {
 public:
  explicit TestSandbox(SandboxOptions options = {});
  ~TestSandbox();

  const std::string& dir() const { return dir_; }
  SimPlatform& sim() { return sim_; }
  CapturingConsole& console() { return *console_; }
  void drain() { sim_.dispatch->runUntilIdle(); }
  std::string defaultsPath() const;

  // Writes a property list (binary) into the sandbox at a relative path.
  static void writePlist(const std::string& path, const PlistValue& value);

 private:
  std::unique_ptr<ScratchDir> scratch_;  // only when no directory was given
  std::string dir_;
  std::shared_ptr<CapturingConsole> console_;
  SimPlatform sim_;
};

// Runs a command through /bin/sh and returns its exit status and output.
struct CommandResult {
  int status;
  std::string output;
};
CommandResult runCommand(const std::string& command);

// Starting instant of simulated runs in tests: 2027-01-15 08:00:00 UTC.
Date testEpoch();

// testEpoch() moved by whole weeks (weekday and time of day kept) to lie at
// or after the real present, for tests whose simulated clock meets a real
// service's: the local services judge tokens by the machine's real clock.
Date testEpochAheadOfRealTime();

// Options whose simulated clock starts at testEpochAheadOfRealTime().
SandboxOptions sandboxAheadOfRealTime();

// The build tree's simulator, bin/pellik-sim.
const std::string& pellikSimPath();

}  // namespace murro::testing
