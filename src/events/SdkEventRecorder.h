#pragma once
// The SDK's event recorder: callers on any thread only enqueue; on the event
// queue each event gets its capture time and goes down the file chain as one
// line of the current event file in "<documents>/logs".
#include <memory>

#include "events/IPostFileRolloverActionPerformer.h"
#include "events/ISdkEventRecorder.h"

namespace murro {

class IOperationDispatcher;

class SdkEventRecorder final : public ISdkEventRecorder, public std::enable_shared_from_this<SdkEventRecorder> {
 public:
  // Built on first use with the whole file chain on the installed platform,
  // and kept for the life of the process.
  static std::shared_ptr<SdkEventRecorder> instance();

  SdkEventRecorder(std::shared_ptr<IPostFileRolloverActionPerformer> eventRecorder,
                   std::shared_ptr<IOperationDispatcher> eventDispatcher);

  using ISdkEventRecorder::write;
  void write(EventType type, EventDetails details) override;
  void flushFilesAfterVisit() override;
  void flushFiles() override;

 private:
  void record(EventType type, const EventDetails& details);

  const std::shared_ptr<IPostFileRolloverActionPerformer> eventRecorder_;
  const std::shared_ptr<IOperationDispatcher> eventDispatcher_;
};

}  // namespace murro
