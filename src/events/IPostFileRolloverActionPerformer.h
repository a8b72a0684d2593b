#pragma once
// The head of the file-writing chain the recorder writes through: it passes
// each event to the file layer and acts on the files that layer has finished.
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
  virtual std::string description() const = 0;
};

}  // namespace murro
