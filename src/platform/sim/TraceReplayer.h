#pragma once
// Replays a trace into the scripted location service in virtual time. The
// loop takes whichever comes first, the next sample or the next due timer
// (a timer due at the same instant as a sample fires first: it was set
// before the sample happened), moves the clock there, feeds or fires it, and
// lets every queue run until idle. The same trace gives the same sequence.
//
// A trace samples the device every few seconds to minutes, but a phone whose
// app asks for continuous updates hears from the location service about once
// a second; while any manager is updating, the replayer makes those fixes,
// placed on the trace's path between the samples around them.
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/ScriptedLocationService.h"
#include "platform/sim/SimDispatch.h"
#include "platform/sim/Trace.h"

namespace murro {

struct ReplayStats {
  std::size_t fixes = 0;
  std::size_t continuousFixes = 0;  // made between samples while a manager was updating
  std::size_t arrivals = 0;
  std::size_t departures = 0;
  std::size_t authorizationChanges = 0;
  std::size_t accuracyChanges = 0;
  std::size_t servicesSwitches = 0;
  // Fixes and visits a phone would not deliver: services off or no permission.
  std::size_t withheld = 0;
  std::size_t beforeStart = 0;  // samples older than the clock when replay began
  std::size_t afterEnd = 0;     // samples after the end of the run
  std::size_t timersFired = 0;
};

class TraceReplayer {
 public:
  static constexpr std::chrono::seconds kContinuousUpdateInterval{1};

  TraceReplayer(std::shared_ptr<SimClock> clock, std::shared_ptr<SimDispatch> dispatch,
                std::shared_ptr<ScriptedLocationService> location);

  // Sets the service to the authorization, accuracy and services state the
  // trace gives up to `at` (the phone's state when the app launches) without
  // anyone to tell yet; replay() then leaves those samples out.
  void presetState(const Trace& trace, Date at);
  // Called as virtual time passes each whole `every` since replay began.
  void setProgress(std::function<void(Date now)> progress, std::chrono::seconds every) {
    progress_ = std::move(progress);
    progressEvery_ = every;
  }
  // On by default; off replays the trace's own samples only.
  void setContinuousUpdates(bool on) { continuousUpdates_ = on; }
  // Replays from the clock's current time up to `end`, leaving the clock at
  // `end` with every timer due by then fired.
  ReplayStats replay(const Trace& trace, Date end);

 private:
  void feed(const TraceSample& sample, ReplayStats& stats);
  bool delivering() const;

  std::optional<Date> presetUpTo_;
  bool continuousUpdates_ = true;
  std::function<void(Date)> progress_;
  std::chrono::seconds progressEvery_{86400};

  std::shared_ptr<SimClock> clock_;
  std::shared_ptr<SimDispatch> dispatch_;
  std::shared_ptr<ScriptedLocationService> location_;
};

}  // namespace murro
