#include "events/ISdkEventRecorder.h"

#include <mutex>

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
  std::lock_guard<std::mutex> lock(recorderMutex());
  return recorderSlot();
}

void setSharedEventRecorder(std::shared_ptr<ISdkEventRecorder> recorder) {
  std::lock_guard<std::mutex> lock(recorderMutex());
  recorderSlot() = std::move(recorder);
}

}  // namespace murro
