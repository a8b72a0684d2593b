#pragma once
// The pull a running sensor stamps its events with. Platform handlers run on
// their own queues and may still deliver after the sensor was stopped or
// restarted (a sample already queued), so each start opens a new generation
// and a handler records only while its own generation is the running one.
// Records happen under the same lock that stop() takes, so once stop()
// returns no handler records anything more.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "platform/DefaultsStore.h"
#include "sensing/SensorPullContext.h"

namespace murro {

class SensorPullState {
 public:
  // Runs the pull `context`; returns the generation its handlers must carry.
  std::uint64_t begin(const SensorPullContext& context);
  // Back to the empty context; every handler of earlier generations goes quiet.
  void end();
  SensorPullContext context() const;
  // Runs `record` with the running context when `generation` is still the
  // running one; false (and nothing runs) otherwise.
  bool ifCurrent(std::uint64_t generation, const std::function<void(const SensorPullContext&)>& record) const;

 private:
  mutable std::mutex mutex_;
  SensorPullContext context_;
  std::uint64_t generation_ = 0;
  bool running_ = false;
};

// The three keys every sensor event carries: "correlation_id", "visit_id",
// "parent_correlation_id".
void addPullContext(EventDetails& details, const SensorPullContext& context);

// Where a sensor's history query starts: the date stored under `key` (where
// the previous run ended), else one day before `now`, which is stored at once
// so that a run that never ends still leaves the day's start behind.
Date historyStart(IDefaultsStore& defaults, const char* key, Date now);

// Numbers as the sensor events print them in text-valued keys.
std::string sensorNumberText(double value);
std::string sensorNumberText(std::int64_t value);

}  // namespace murro
