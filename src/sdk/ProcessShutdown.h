#pragma once
// The end of the SDK's work in a process that is exiting, as opposed to the
// user's stop: collection halts, the events already handed over reach their
// files, the annotating and compressing they set off and an upload in flight
// are let finish up to a deadline, the defaults are written, and the
// persisted "started" flag is left as it is, so the next launch restores.
#include <chrono>

namespace murro {

class ProcessShutdown {
 public:
  ProcessShutdown() = delete;

  // True when everything finished before `timeout` ran out; false when
  // something was still running then (it is finished at the next launch:
  // the files stay, an upload cut off is sent again). Once per process: a
  // later or concurrent call waits for the first and returns its result.
  static bool run(std::chrono::milliseconds timeout);
  // Whether a shutdown has begun in this process; nothing starts after it.
  static bool begun();
};

}  // namespace murro
