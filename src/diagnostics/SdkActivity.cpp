/*
 * Holds the single process-wide activity observer behind a mutex, so installing, replacing or
 * clearing it can race safely with readers on any thread. Each reader gets its own shared_ptr,
 * which keeps the observer alive while it is called even if another thread replaces it meanwhile.
 */
#include "diagnostics/SdkActivity.h"

#include <mutex>

namespace murro {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<ISdkActivityObserver> observer;
};

// Never destroyed: SDK threads may still report while the process exits.
Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

}  // namespace

const char* payloadResultName(PayloadResult result) {
  switch (result) {
    case PayloadResult::accepted:
      return "accepted";
    case PayloadResult::refused:
      return "refused";
    case PayloadResult::failed:
      return "failed";
    case PayloadResult::notBuilt:
      return "not_built";
    case PayloadResult::tooSmall:
      return "too_small";
    case PayloadResult::withheldOutsideUs:
      return "withheld_outside_us";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

void setSdkActivityObserver(std::shared_ptr<ISdkActivityObserver> observer) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.observer = std::move(observer);
}

std::shared_ptr<ISdkActivityObserver> sdkActivityObserver() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.observer;
}

}  // namespace murro
