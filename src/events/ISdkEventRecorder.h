#pragma once
// Every component records events through the one process-wide recorder.
#include <chrono>
#include <memory>

#include "events/EventDetails.h"
#include "events/EventType.h"

namespace murro {

class ISdkEventRecorder {
 public:
  virtual ~ISdkEventRecorder() = default;
  // Hands the event to the recorder; the write itself happens on the event queue.
  virtual void write(EventType type, EventDetails details) = 0;
  void write(EventType type) { write(type, EventDetails{}); }
  // Closes the current event file once a visit's sensor pull has ended, so
  // the visit's events can be finished and sent. Recorders that keep no
  // files have nothing to do.
  virtual void flushFilesAfterVisit() {}
  virtual void flushFiles() {}
  // Finishes, on the recorder's own queue, the event files an earlier
  // process left half done (see IPostFileRolloverActionPerformer).
  virtual void finishEarlierFiles() {}
  // For a process that is exiting: every event handed over before the call
  // is in its file, and the annotating and compressing it set off has ended,
  // unless `deadline` came first (false then). Must not be called on the
  // recorder's own queue.
  virtual bool finishWrites(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};

// The recorder the process records through: the one installed, else the
// SDK's own file recorder (SdkEventRecorder::instance()). Tests install a
// capturing recorder; installing null goes back to the file recorder.
std::shared_ptr<ISdkEventRecorder> sharedEventRecorder();
void setSharedEventRecorder(std::shared_ptr<ISdkEventRecorder> recorder);

}  // namespace murro
