#include "platform/Platform.h"

#include <filesystem>
#include <cstdio>
#include <mutex>

#include "platform/posix/PosixPlatform.h"

namespace murro {
namespace {

std::mutex& platformMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Platform>& installed() {
  static std::shared_ptr<Platform> p;
  return p;
}
std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> r;
  return r;
}

}  // namespace

void installPlatform(std::shared_ptr<Platform> p) {
  std::lock_guard<std::mutex> lock(platformMutex());
  installed() = std::move(p);
}

Platform& platform() {
  std::lock_guard<std::mutex> lock(platformMutex());
  if (!installed()) installed() = makePosixPlatform(std::filesystem::current_path().string());
  return *installed();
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
