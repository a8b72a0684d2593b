#pragma once
// Every component records events through the one process-wide recorder.
#include <memory>

#include "events/EventType.h"
#include "platform/PlistValue.h"

namespace murro {

using EventDetails = PlistDict;

class ISdkEventRecorder {
 public:
  virtual ~ISdkEventRecorder() = default;
  // Hands the event to the recorder; the write itself happens on the event queue.
  virtual void write(EventType type, EventDetails details) = 0;
};

// The recorder the process records through; null until one is installed, in
// which case events are dropped (the tracer must work before the recorder exists).
std::shared_ptr<ISdkEventRecorder> sharedEventRecorder();
void setSharedEventRecorder(std::shared_ptr<ISdkEventRecorder> recorder);

}  // namespace murro
