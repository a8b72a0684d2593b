#include "app/AppClock.h"

#include <atomic>
#include <mutex>

#include "platform/Platform.h"

namespace murro {
namespace {

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<Date()>& clockProvider() {
  static std::function<Date()> provider;
  return provider;
}
// Whether a provider is set, read without the lock: nearly always none is
// (tests set one), and every event reads the date twice on its queue.
std::atomic<bool>& hasClockProvider() {
  static std::atomic<bool> set{false};
  return set;
}

}  // namespace

Date AppClock::now() {
  if (!hasClockProvider().load(std::memory_order_acquire)) return platform().clock->now();
  std::function<Date()> provider;
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    provider = clockProvider();
  }
  return provider ? provider() : platform().clock->now();
}

void AppClock::setNowProvider(std::function<Date()> provider) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockProvider() = std::move(provider);
  hasClockProvider().store(static_cast<bool>(clockProvider()), std::memory_order_release);
}

}  // namespace murro
