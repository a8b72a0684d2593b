/*
 * TestSandbox builds its directory and optionally writes an Info.plist there. The directory is a
 * ScratchDir it owns, unless the options name one. It then builds the simulated platform over that
 * directory with a CapturingConsole and installs it. The initializers need scratch_, dir_,
 * console_ and sim_ declared in that order, since each uses the ones before. The destructor drains
 * queued work and synchronizes defaults, and only then are the members destroyed and the scratch
 * directory removed.
 */
#include "support/TestSandbox.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "platform/PlistCodec.h"

namespace murro::testing {

void CapturingConsole::writeConsole(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.push_back(line);
}

void CapturingConsole::writeStdout(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  stdout_.push_back(line);
}

std::vector<std::string> CapturingConsole::consoleLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_;
}

std::vector<std::string> CapturingConsole::stdoutLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

bool CapturingConsole::consoleContains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exact whole-line equality, not a substring match.
  for (const auto& l : console_)
    if (l == text) return true;
  return false;
}

namespace {

std::string prepare(const SandboxOptions& options, std::string dir) {
  if (options.writeInfoPlist) {
    PlistDict info{{"CFBundleIdentifier", options.bundleId}, {"CFBundleShortVersionString", "2.5.1"}};
    // Extra entries are applied after the two defaults, so they can override the bundle identifier
    // or the version.
    for (const auto& [k, v] : options.extraInfo) info[k] = v;
    TestSandbox::writePlist(dir + "/Info.plist", PlistValue(info));
  }
  return dir;
}

}  // namespace

Date testEpoch() { return dateFromUnixSeconds(1800000000.0); }

Date testEpochAheadOfRealTime() {
  // Once per process, so a test's instants agree even across a week's turn.
  static const Date epoch = [] {
    const auto week = std::chrono::hours(24 * 7);
    const Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    Date e = testEpoch();
    while (e < now) e += week;
    return e;
  }();
  return epoch;
}

SandboxOptions sandboxAheadOfRealTime() {
  SandboxOptions options;
  options.start = testEpochAheadOfRealTime();
  return options;
}

const std::string& pellikSimPath() {
  static const std::string path = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  return path;
}

TestSandbox::TestSandbox(SandboxOptions options)
    : scratch_(options.directory.empty() ? std::make_unique<ScratchDir>() : nullptr),
      dir_(prepare(options, scratch_ ? scratch_->path() : options.directory)),
      console_(std::make_shared<CapturingConsole>()),
      sim_(makeSimPlatform(dir_, options.start.value_or(testEpoch()), console_, options.fileSystem)) {
  installPlatform(sim_.platform);
}

TestSandbox::~TestSandbox() {
  // Draining first lets writes still queued reach the defaults store before it synchronizes.
  sim_.dispatch->runUntilIdle();
  sim_.platform->defaults->synchronize();
}

std::string TestSandbox::defaultsPath() const {
  auto id = sim_.platform->device->bundleIdentifier();
  // Without a bundle identifier, the path is built for "unidentified.host".
  return defaultsPathFor(dir_, id.value_or("unidentified.host"));
}

void TestSandbox::writePlist(const std::string& path, const PlistValue& value) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  Bytes bytes = plist::encodeBinary(value);
  // trunc replaces any earlier file at the path instead of leaving old bytes past the new end.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CommandResult runCommand(const std::string& command) {
  // The redirection goes last on the line, so that a command sending its own
  // stdout to a file sends its stderr there too.
  auto [status, output] = murro::tools::captureShellOutput(command + " 2>&1");
  return {status, std::move(output)};
}

}  // namespace murro::testing
