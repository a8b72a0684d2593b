#include "events/ISdkEventRecorder.h"

#include <mutex>

#include "diagnostics/TraceSinks.h"
#include "events/SdkEventRecorder.h"

namespace murro {
namespace {
// Never destroyed: queue threads may still record while static objects are
// torn down at exit.
std::mutex& recorderMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<ISdkEventRecorder>& recorderSlot() {
  static auto* r = new std::shared_ptr<ISdkEventRecorder>;
  return *r;
}

// Traces and fatal errors become debug and fatal events in the event files.
void recordTrace(TraceEventKind kind, const std::string& source, const std::string& tag, const std::string& message) {
  if (auto recorder = sharedEventRecorder())
    recorder->write(kind == TraceEventKind::fatal ? EventType::fatal : EventType::debug,
                    EventDetails{{"source", source}, {"tag", tag}, {"msg", message}});
}

// Installed before main, so that the first trace already reaches the events.
[[maybe_unused]] const bool kTracesRecorded = (setTraceEventSink(&recordTrace), true);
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
