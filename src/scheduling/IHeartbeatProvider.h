#pragma once
// A source of wake-ups: whoever hears of visits or location changes can pass
// them on as heartbeats, so that work waiting on a timer (the alarm
// scheduler's expiry check) also runs when the process is woken some other way.
#include <functional>

namespace murro {

class IHeartbeatProvider {
 public:
  virtual ~IHeartbeatProvider() = default;
  // Callbacks run on the thread that reports the heartbeat, in registration order.
  virtual void registerForHeartbeatsWithCallback(std::function<void()> callback) = 0;
};

}  // namespace murro
