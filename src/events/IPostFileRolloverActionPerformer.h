#pragma once
// The head of the file-writing chain the recorder writes through: it passes
// each event to the file layer and acts on the files that layer has finished.
#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "base/Date.h"
#include "events/EventType.h"
#include "events/ISdkEventRecorder.h"
#include "events/PackedDetails.h"

namespace murro {

// An event waiting on the event queue to be written.
struct QueuedEvent {
  EventType type;
  PackedDetails details;
};

class IPostFileRolloverActionPerformer {
 public:
  virtual ~IPostFileRolloverActionPerformer() = default;
  virtual void write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) = 0;
  // The events in order, as if each were written alone, its capture time
  // read from `captureClock` when its turn comes; a chain that can write
  // them together saves a write(2) per event.
  virtual void write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
                     bool outputToFile) {
    for (const auto& event : events) write(event.type, captureClock(), event.details.unpack(), outputToFile);
  }
  virtual void flush() = 0;
  // Acts on the finished files an earlier process left (rolled over but not
  // yet annotated or compressed, a compression cut off) without closing the
  // file being written: otherwise they would wait for this process's first
  // rollover, which on a quiet device can be days away.
  virtual void finishEarlierFiles() {}
  // Waits until the work the chain has started on finished files (annotating,
  // compressing) has ended, or until `deadline`; true when none is left.
  virtual bool waitForPasses(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
  virtual std::string description() const = 0;
};

}  // namespace murro
