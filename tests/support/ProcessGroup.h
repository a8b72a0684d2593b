#pragma once
// Ending a child that leads a process group of its own (gpsfake and the gpsd
// it starts): a polite signal first, then, should the group outlive the grace
// period (gpsfake can keep polling a gpsd that has already gone), SIGKILL, so
// that a test never waits on a child for ever.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace murro::testing {

// The child's wait status once it ends within `limit`; nothing (and the child
// killed) when it does not, so that a hang fails the test instead of holding it.
inline std::optional<int> waitWithin(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return std::nullopt;
}

inline void stopProcessGroup(pid_t leader, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
  ::kill(-leader, SIGTERM);
  waitWithin(leader, grace);  // kills the leader itself should it overstay
  ::kill(-leader, SIGKILL);   // and whatever it left behind
}

}  // namespace murro::testing
