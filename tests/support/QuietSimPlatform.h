#pragma once
// A simulated platform in a scratch sandbox that says nothing: no console
// output and no recorded events. For fuzz targets and benchmarks, which link
// only the library (hence header-only) and must neither write into their
// working directory nor spend their time on diagnostics.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

namespace murro::testing {

class QuietConsole final : public IConsole {
 public:
  void writeConsole(const std::string&) override {}
  void writeStdout(const std::string&) override {}
};

class NullEventRecorder final : public ISdkEventRecorder {
 public:
  void write(EventType, EventDetails) override {}
};

class QuietSimPlatform {
 public:
  // `defaults` replaces the sandbox's file-backed store when given.
  explicit QuietSimPlatform(std::shared_ptr<IDefaultsStore> defaults = nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "murro-quiet-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    sim_ = makeSimPlatform(dir_, dateFromUnixSeconds(1800000000.0), std::make_shared<QuietConsole>());
    if (defaults) sim_.platform->defaults = std::move(defaults);
    installPlatform(sim_.platform);
    setSharedEventRecorder(std::make_shared<NullEventRecorder>());
  }
  ~QuietSimPlatform() {
    sim_.dispatch->runUntilIdle();
    sim_.platform->defaults->synchronize();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  QuietSimPlatform(const QuietSimPlatform&) = delete;
  QuietSimPlatform& operator=(const QuietSimPlatform&) = delete;

  SimPlatform& sim() { return sim_; }
  // The simulated queues (the file log's among them) run only when drained.
  void drain() { sim_.dispatch->runUntilIdle(); }

 private:
  std::string dir_;
  SimPlatform sim_;
};

}  // namespace murro::testing
