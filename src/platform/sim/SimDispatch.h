#pragma once
// Deterministic time and queues. Nothing runs by itself: queued blocks run
// when runUntilIdle() drains them on the calling thread, and time moves only
// through advanceTo()/advanceBy(), which fire due timers in time order
// (ties in scheduling order) and drain the queues after each.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Dispatch.h"

namespace murro {

class SimClock final : public IClock {
 public:
  explicit SimClock(Date start) : now_(start) {}
  Date now() const override { return now_; }
  void set(Date d) { now_ = d; }

 private:
  Date now_;
};

class SimDispatch final : public IDispatch {
 public:
  explicit SimDispatch(std::shared_ptr<SimClock> clock);
  ~SimDispatch() override;
  std::shared_ptr<ISerialQueue> makeSerialQueue(const std::string& label) override;
  std::shared_ptr<ISerialQueue> mainQueue() override;
  std::shared_ptr<ITimer> scheduleTimer(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                        std::function<void()> block) override;

  // Runs queued blocks (round robin over queues, each queue in order) until
  // none is left; returns how many ran.
  std::size_t runUntilIdle();
  // Date of the earliest pending timer or delayed block, if any.
  std::optional<Date> nextDueDate() const;
  // Fires everything due up to `target` in order, draining after each, then
  // leaves the clock at `target`. Returns the number of timers fired.
  std::size_t advanceTo(Date target);
  std::size_t advanceBy(std::chrono::microseconds delta);
  // Extra work the loop must drain too (for example HTTP completions in flight).
  void addIdleSource(std::function<bool()> runOnce);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murro
