#include "events/ISdkEventRecorder.h"

#include <mutex>

#include "events/SdkEventRecorder.h"

namespace murro {
namespace {
std::mutex& recorderMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ISdkEventRecorder>& recorderSlot() {
  static std::shared_ptr<ISdkEventRecorder> r;
  return r;
}
}  // namespace

std::shared_ptr<ISdkEventRecorder> sharedEventRecorder() {
  {
    std::lock_guard<std::mutex> lock(recorderMutex());
    if (auto installed = recorderSlot()) return installed;
  }
  // Outside the lock: building the file recorder touches the platform and
  // must not hold up threads that only read the slot.
  return SdkEventRecorder::instance();
}

void setSharedEventRecorder(std::shared_ptr<ISdkEventRecorder> recorder) {
  std::lock_guard<std::mutex> lock(recorderMutex());
  recorderSlot() = std::move(recorder);
}

}  // namespace murro
