#pragma once
// Time, timers and serial queues. The posix implementation runs a thread per
// queue and real timers; the sim implementation runs on a virtual clock and
// executes queued work only when the simulator (or a test) drains it.
#include <functional>
#include <memory>
#include <string>

#include "base/Date.h"

namespace murro {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual Date now() const = 0;
};

// A serial queue: blocks run one at a time, in submission order.
class ISerialQueue {
 public:
  virtual ~ISerialQueue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(std::function<void()> block) = 0;
  // Runs the block on the queue and waits for it. Must not be called from a
  // block already running on this queue.
  virtual void sync(const std::function<void()>& block) = 0;
  // Runs the block on the queue once `deadline` (on the platform clock) has
  // passed; a deadline in the past runs as soon as the queue is free.
  virtual void asyncAfter(Date deadline, std::function<void()> block) = 0;
  // True while the calling thread is running a block of this queue.
  virtual bool isCurrent() const = 0;
};

// A one-shot timer; cancelling is idempotent and safe from any thread.
class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void cancel() = 0;
  virtual bool isValid() const = 0;  // scheduled and neither fired nor cancelled
};

class IDispatch {
 public:
  virtual ~IDispatch() = default;
  virtual std::shared_ptr<ISerialQueue> makeSerialQueue(const std::string& label) = 0;
  virtual std::shared_ptr<ISerialQueue> mainQueue() = 0;
  // Fires `block` on `queue` at `fireAt` (platform clock) unless cancelled first.
  virtual std::shared_ptr<ITimer> scheduleTimer(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                                std::function<void()> block) = 0;
};

}  // namespace murro
