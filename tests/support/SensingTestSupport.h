#pragma once
// Stand-ins for the collaborators of the sensing components: a settable
// configuration, a home place, sensors and callbacks that count what reaches
// them, and a sandbox-backed fixture with queues on the simulated platform.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationChangeListener.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ILocationManager.h"
#include "sensing/ISensorPullingManager.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "visits/PersonalizedPlacesRepository.h"
#include "visits/VisitRecorder.h"

namespace murro::testing {

class SettableConfigurationManager final : public IConfigurationManager {
 public:
  // Returns a copy taken under the lock, so a concurrent set never tears it.
  Configuration getConfiguration() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
  }
  void set(Configuration config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
  }
  // Registration is ignored, so set changes what the next getConfiguration returns but notifies no
  // listener.
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}

 private:
  std::mutex mutex_;
  Configuration config_;
};

// A repository that knows at most a home place and is never updated.
class FixedPlacesRepository final : public IPersonalizedPlacesRepository {
 public:
  explicit FixedPlacesRepository(std::optional<Location> home) : home_(std::move(home)) {}
  std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType type) override {
    // Any other type, or no home given, yields an empty list. Home comes back as a single place
    // built with 100 as its second argument.
    if (type != PersonalizedPlaceType::home || !home_) return {};
    return {PersonalizedPlace(*home_, 100, PersonalizedPlaceType::home)};
  }
  void updatePersonalizedPlaces(const std::string&) override {}

 private:
  std::optional<Location> home_;
};

class RecordingVisitRecorder final : public IVisitRecorder {
 public:
  void saveVisit(const Visit& visit, std::function<void(bool)> callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      saved_.push_back(visit);
    }
    // Called synchronously with true after the lock is released, so a callback that calls
    // getVisits does not block on it.
    if (callback) callback(true);
  }
  void removeVisitsOlderThan(Date, std::function<void(bool)> callback) override {
    // Nothing is removed; the callback still reports true.
    if (callback) callback(true);
  }
  std::vector<Visit> getVisits() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_;
  }

 private:
  std::mutex mutex_;
  std::vector<Visit> saved_;
};

// Every fix a callback heard, tagged with the callback's name.
struct HeardFix {
  std::string who;
  LocationReading reading;
};

class FixLog {
 public:
  void add(HeardFix fix) {
    std::lock_guard<std::mutex> lock(mutex_);
    fixes_.push_back(std::move(fix));
  }
  std::vector<HeardFix> fixes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fixes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HeardFix> fixes_;
};

class LoggingLocationCallback final : public ILocationCallback {
 public:
  LoggingLocationCallback(std::string name, std::shared_ptr<FixLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  // Callbacks that share one FixLog append to it in arrival order, so the log shows which callback
  // heard each reading and in what sequence.
  void onLocationChanged(const LocationChangedArgs& args) override { log_->add({name_, args.reading}); }

 private:
  std::string name_;
  std::shared_ptr<FixLog> log_;
};

// A sensor (of any of the three shapes) that counts its starts and stops.
class CountingSensor final : public ISensorComponent, public IAltimeterManager, public IWifiManager {
 public:
  void start(const SensorPullContext& context) override {
    ++starts;
    lastContext = context;
  }
  // The interval form counts as a start too, then records its interval; pollInterval stays 0 for a
  // sensor started without one.
  void start(const SensorPullContext& context, double interval) override {
    start(context);
    pollInterval = interval;
  }
  void stop() override { ++stops; }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  // Overwritten on every start, so it holds only the latest context.
  SensorPullContext lastContext;
  double pollInterval = 0;
};

class CountingPullingManager final : public ISensorPullingManager {
 public:
  void start(const SensorPullContext& context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each start appends its context, so contexts().size() counts the starts and keeps their
    // order.
    contexts_.push_back(context);
  }
  void stop() override { ++stops; }
  std::vector<SensorPullContext> contexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_;
  }
  std::atomic<int> stops{0};

 private:
  mutable std::mutex mutex_;
  std::vector<SensorPullContext> contexts_;
};

// Counts the flushes a pull asks for besides keeping the events.
class FlushCountingRecorder final : public ISdkEventRecorder {
 public:
  // Events go to the embedded recorder so that ofType and traceMessages work on it; the flush
  // request only increments a counter.
  void write(EventType type, EventDetails details) override { events.write(type, std::move(details)); }
  void flushFilesAfterVisit() override { ++flushesAfterVisit; }
  RecordingEventRecorder events;
  std::atomic<int> flushesAfterVisit{0};
};

// The messages of the trace lines recorded as debug events.
inline std::vector<std::string> traceMessages(const RecordingEventRecorder& recorder) {
  std::vector<std::string> out;
  for (const auto& e : recorder.ofType(EventType::debug)) {
    auto it = e.details.find("msg");
    // Events without a string "msg" entry are skipped.
    if (it != e.details.end() && it->second.isString()) out.push_back(*it->second.asString());
  }
  return out;
}

inline bool traced(const RecordingEventRecorder& recorder, const std::string& message) {
  auto messages = traceMessages(recorder);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Vertical accuracy 3 and altitude 12 are fixed, so only position, time and horizontal accuracy (5
// by default) vary between readings.
inline LocationFix fixAt(double latitude, double longitude, Date timestamp, double horizontalAccuracy = 5) {
  LocationFix fix;
  fix.latitude = latitude;
  fix.longitude = longitude;
  fix.horizontalAccuracy = horizontalAccuracy;
  fix.verticalAccuracy = 3;
  fix.altitude = 12;
  fix.timestamp = timestamp;
  return fix;
}

// A sandbox on the simulated platform with a capturing recorder installed
// and serial queues that run when the test drains them.
struct SensingFixture {
  TestSandbox sandbox;
  std::shared_ptr<RecordingEventRecorder> recorder = std::make_shared<RecordingEventRecorder>();

  // Installing replaces any shared recorder, and the destructor installs null rather than whatever
  // was installed before.
  SensingFixture() { setSharedEventRecorder(recorder); }
  ~SensingFixture() { setSharedEventRecorder(nullptr); }

  ScriptedLocationService& location() { return *sandbox.sim().location; }
  std::shared_ptr<IOperationDispatcher> queue(const std::string& label) {
    return std::make_shared<ProductionOperationDispatcher>(sandbox.sim().dispatch->makeSerialQueue(label));
  }
  // Reads the simulated clock, not the wall clock.
  Date now() const { return const_cast<TestSandbox&>(sandbox).sim().clock->now(); }
  void drain() { sandbox.drain(); }
  void advance(double seconds) {
    // Seconds become whole microseconds by truncation: advance(1.5) moves the dispatcher by
    // 1500000 µs, and advance(0.0000004) moves it by none.
    sandbox.sim().dispatch->advanceBy(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
  }
};

}  // namespace murro::testing
