#include "platform/Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/posix/PosixPlatform.h"

namespace murro {
namespace {

std::mutex& platformMutex() {
  static std::mutex m;
  return m;
}
// Platforms are never destroyed: queue threads, timers and process-wide
// components made on them may still run while the process exits, and must not
// find the clock or the defaults store freed under them. Replaced platforms
// are kept for the same reason.
std::shared_ptr<Platform>& installed() {
  static auto* p = new std::shared_ptr<Platform>();
  return *p;
}
// The installed platform for the lock-free read in platform(): every event
// reads the clock and the store through it several times, and a lock each
// time showed in the event queue's profile. Safe because no platform is ever
// freed.
std::atomic<Platform*>& current() {
  static std::atomic<Platform*> p{nullptr};
  return p;
}
std::vector<std::shared_ptr<Platform>>& retired() {
  static auto* r = new std::vector<std::shared_ptr<Platform>>();
  return *r;
}
// The platform replaceUnpinnedPlatform last replaced, freed at the next one.
std::shared_ptr<Platform>& released() {
  static auto* p = new std::shared_ptr<Platform>();
  return *p;
}
std::atomic<bool>& pinned() {
  static std::atomic<bool> p{false};
  return p;
}
std::atomic<std::uint64_t>& generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

// An app that exits normally keeps what it wrote just before exiting, as the
// store's own background flush would have shortly after.
void flushAtExit() {
  std::shared_ptr<Platform> p;
  {
    std::lock_guard<std::mutex> lock(platformMutex());
    p = installed();
  }
  if (p && p->defaults) p->defaults->synchronize();
}
std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> r;
  return r;
}

}  // namespace

void installPlatform(std::shared_ptr<Platform> p) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(flushAtExit); });
  std::lock_guard<std::mutex> lock(platformMutex());
  if (installed()) retired().push_back(installed());
  installed() = std::move(p);
  current().store(installed().get(), std::memory_order_release);
  generation().fetch_add(1, std::memory_order_acq_rel);
}

bool replaceUnpinnedPlatform(std::shared_ptr<Platform> p) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(flushAtExit); });
  std::shared_ptr<Platform> freed;
  std::shared_ptr<Platform> replaced;
  {
    std::lock_guard<std::mutex> lock(platformMutex());
    if (pinned().load(std::memory_order_acquire)) return false;
    freed = std::move(released());
    released() = std::move(installed());
    replaced = released();
    installed() = std::move(p);
    current().store(installed().get(), std::memory_order_release);
    generation().fetch_add(1, std::memory_order_acq_rel);
  }
  // Outside the lock: the replaced store persists what it still held, and
  // the freed platform joins its threads, whose blocks may trace through
  // platform() meanwhile.
  if (replaced && replaced->defaults) replaced->defaults->synchronize();
  freed.reset();
  return true;
}

void pinPlatform() { pinned().store(true, std::memory_order_release); }

bool platformPinned() { return pinned().load(std::memory_order_acquire); }

std::uint64_t platformGeneration() { return generation().load(std::memory_order_acquire); }

Platform& platform() {
  if (Platform* p = current().load(std::memory_order_acquire)) return *p;
  {
    std::lock_guard<std::mutex> lock(platformMutex());
    if (installed()) return *installed();
  }
  installPlatform(makePosixPlatform(std::filesystem::current_path().string()));
  std::lock_guard<std::mutex> lock(platformMutex());
  return *installed();
}

std::shared_ptr<IFileSystem> platformFileSystem() {
  {
    std::lock_guard<std::mutex> lock(platformMutex());
    if (installed() && installed()->fileSystem) return installed()->fileSystem;
  }
  return posixFileSystem();
}

bool hasPlatform() {
  std::lock_guard<std::mutex> lock(platformMutex());
  return installed() != nullptr;
}

void setPlatformErrorReporter(std::function<void(const std::string&)> r) {
  std::lock_guard<std::mutex> lock(platformMutex());
  reporter() = std::move(r);
}

void reportPlatformError(const std::string& message) {
  std::function<void(const std::string&)> r;
  {
    std::lock_guard<std::mutex> lock(platformMutex());
    r = reporter();
  }
  if (r) {
    r(message);
  } else {
    // Nothing above us is listening yet: standard output is the last resort.
    std::fputs(("-----------UNRECOVERABLE ERROR--------------: " + message + "\n").c_str(), stdout);
  }
}

}  // namespace murro
