#pragma once
// The head of the file-writing chain the recorder writes through: it passes
// each event to the file layer and acts on the files that layer has finished.
#include <string>

#include "events/EventType.h"
#include "events/ISdkEventRecorder.h"
#include "platform/Date.h"

namespace murro {

class IPostFileRolloverActionPerformer {
 public:
  virtual ~IPostFileRolloverActionPerformer() = default;
  virtual void write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) = 0;
  virtual void flush() = 0;
  virtual std::string description() const = 0;
};

}  // namespace murro
