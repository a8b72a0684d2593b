#pragma once
// The SDK's event recorder: callers on any thread only pack the details and
// enqueue; on the event queue each event gets its capture time and goes down the file chain as one
// line of the current event file in "<documents>/logs". Events wait in the
// recorder's own list and one queue block drains all that have gathered, so
// a burst costs one queue hand-off and as few write(2) calls as the file
// rollovers allow, not one of each per event.
#include <memory>
#include <mutex>
#include <vector>

#include "events/IPostFileRolloverActionPerformer.h"
#include "events/ISdkEventRecorder.h"
#include "events/PackedDetails.h"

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
  void finishEarlierFiles() override;
  bool finishWrites(std::chrono::steady_clock::time_point deadline) override;

 private:
  // An event, or a request to close the current file: both wait in one list
  // so a flush lands exactly between the events written before and after it.
  // An event's details wait packed in the list's tape, from `offset` for
  // `length` bytes.
  struct Pending {
    EventType type;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool flush = false;
  };

  void enqueue(EventType type, const EventDetails* details, bool flush);
  // Runs on the event queue: writes everything pending, in order.
  void drain();

  const std::shared_ptr<IPostFileRolloverActionPerformer> eventRecorder_;
  const std::shared_ptr<IOperationDispatcher> eventDispatcher_;

  std::mutex pendingMutex_;
  // Non-empty exactly while a drain block is on the queue and has not yet
  // taken the list, so only the write that finds it empty posts one.
  std::vector<Pending> pending_;
  PackedTape pendingTape_;
  // Used only by drain, on the queue; kept to reuse their capacity.
  std::vector<Pending> draining_;
  PackedTape drainingTape_;
  std::vector<QueuedEvent> batch_;
};

}  // namespace murro
