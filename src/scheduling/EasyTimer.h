#pragma once
// A cancellable one-shot wake-up on the platform timer. Platform timers are
// made, reset and invalidated only on the main queue, and their action hops
// at once to the SDK queue, so the work it wakes never runs on the main thread.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Dispatch.h"

namespace murro {

class IOperationDispatcher;

struct EasyTimerQueues {
  std::shared_ptr<IDispatch> dispatch;                   // makes the platform timers
  std::shared_ptr<IOperationDispatcher> mainDispatcher;  // where timers are made and invalidated
  std::shared_ptr<ISerialQueue> mainQueue;               // where a timer's action runs
  std::shared_ptr<IOperationDispatcher> sdkDispatcher;   // where the callback runs

  // The installed platform's main queue and the SDK's default dispatchers.
  static EasyTimerQueues standard();
};

class EasyTimer final : public std::enable_shared_from_this<EasyTimer> {
 public:
  // A timer with no callback and no platform timer yet; reset() gives it both.
  EasyTimer(double interval, EasyTimerQueues queues);

  // Arms (or re-arms) the timer to call `callback` on the SDK queue `interval`
  // seconds from when the main queue gets to it.
  void reset(std::function<void()> callback);
  void stop();
  double interval() const { return interval_; }

 private:
  void callMeBack();

  const double interval_;
  const EasyTimerQueues queues_;
  std::mutex mutex_;
  std::function<void()> callback_;
  std::shared_ptr<ITimer> timer_;  // touched only on the main queue
};

}  // namespace murro
