#pragma once
// Real threads: one per serial queue (the main queue included, since a Linux
// host has no run loop we could borrow) and one timer thread for all timers.
#include <memory>
#include <string>

#include "platform/Dispatch.h"

namespace murro {

class PosixClock final : public IClock {
 public:
  Date now() const override;
};

class PosixDispatch final : public IDispatch {
 public:
  explicit PosixDispatch(std::shared_ptr<IClock> clock);
  ~PosixDispatch() override;
  std::shared_ptr<ISerialQueue> makeSerialQueue(const std::string& label) override;
  std::shared_ptr<ISerialQueue> mainQueue() override;
  std::shared_ptr<ITimer> scheduleTimer(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                        std::function<void()> block) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murro
