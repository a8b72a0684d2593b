#pragma once
// An alarm scheduler on the simulated platform, with its timer queues made
// from the test's own sandbox and every trace line captured.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/ISdkEventRecorder.h"
#include "scheduling/AlarmScheduler.h"
#include "scheduling/IHeartbeatProvider.h"
#include "scheduling/OperationDispatcher.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

namespace murro::testing {

// Heartbeats on demand.
class ManualHeartbeatProvider final : public IHeartbeatProvider {
 public:
  void registerForHeartbeatsWithCallback(std::function<void()> callback) override {
    callbacks_.push_back(std::move(callback));
  }
  void beat() {
    for (const auto& c : callbacks_) c();
  }
  std::size_t registered() const { return callbacks_.size(); }

 private:
  std::vector<std::function<void()>> callbacks_;
};

class SimAlarmRig {
 public:
  explicit SimAlarmRig(bool useEasyTimer = true, std::shared_ptr<IHeartbeatProvider> heartbeat = nullptr)
      : recorder(std::make_shared<RecordingEventRecorder>()),
        sdkQueue(sandbox.sim().dispatch->makeSerialQueue("tavlo:DefaultDispatcher")),
        queues{sandbox.sim().dispatch,
               std::make_shared<ProductionOperationDispatcher>(sandbox.sim().dispatch->mainQueue()),
               sandbox.sim().dispatch->mainQueue(), std::make_shared<ProductionOperationDispatcher>(sdkQueue)},
        scheduler(std::make_shared<AlarmScheduler>(std::move(heartbeat), useEasyTimer, queues)) {
    setSharedEventRecorder(recorder);
  }
  ~SimAlarmRig() { setSharedEventRecorder(nullptr); }

  Date now() { return sandbox.sim().clock->now(); }
  // Moves virtual time, firing due platform timers and draining every queue.
  void advanceBy(double seconds) {
    sandbox.sim().dispatch->advanceBy(std::chrono::microseconds(std::llround(seconds * 1e6)));
  }
  void drain() { sandbox.drain(); }

  // The messages of the trace lines written from `function`, in order.
  std::vector<std::string> traces(const std::string& function) const {
    std::vector<std::string> out;
    for (const auto& e : recorder->ofType(EventType::debug)) {
      const auto* tag = e.details.at("tag").asString();
      if (tag && *tag == function) out.push_back(*e.details.at("msg").asString());
    }
    return out;
  }

  TestSandbox sandbox;
  std::shared_ptr<RecordingEventRecorder> recorder;
  std::shared_ptr<ISerialQueue> sdkQueue;
  EasyTimerQueues queues;
  std::shared_ptr<AlarmScheduler> scheduler;
};

inline Date plusSeconds(Date d, double seconds) { return d + std::chrono::microseconds(std::llround(seconds * 1e6)); }

}  // namespace murro::testing
