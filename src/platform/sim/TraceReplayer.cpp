#include "platform/sim/TraceReplayer.h"

namespace murro {

TraceReplayer::TraceReplayer(std::shared_ptr<SimClock> clock, std::shared_ptr<SimDispatch> dispatch,
                             std::shared_ptr<ScriptedLocationService> location)
    : clock_(std::move(clock)), dispatch_(std::move(dispatch)), location_(std::move(location)) {}

namespace {

bool isState(const TraceSample& sample) {
  return !std::holds_alternative<LocationFix>(sample.what) && !std::holds_alternative<PlatformVisit>(sample.what);
}

}  // namespace

void TraceReplayer::presetState(const Trace& trace, Date at) {
  ReplayStats ignored;
  for (const auto& sample : trace.samples) {
    if (sample.time > at) break;
    if (isState(sample)) feed(sample, ignored);
  }
  presetUpTo_ = at;
}

ReplayStats TraceReplayer::replay(const Trace& trace, Date end) {
  ReplayStats stats;
  const auto& samples = trace.samples;
  std::size_t next = 0;
  for (; next < samples.size() && samples[next].time < clock_->now(); ++next)
    if (!(presetUpTo_ && isState(samples[next]))) ++stats.beforeStart;

  for (;;) {
    const auto timer = dispatch_->nextDueDate();
    const bool haveSample = next < samples.size() && samples[next].time <= end;
    const bool haveTimer = timer && *timer <= end;
    if (!haveSample && !haveTimer) break;
    if (haveTimer && (!haveSample || *timer <= samples[next].time)) {
      stats.timersFired += dispatch_->advanceTo(*timer);
      continue;
    }
    stats.timersFired += dispatch_->advanceTo(samples[next].time);
    if (presetUpTo_ && isState(samples[next]) && samples[next].time <= *presetUpTo_) {
      ++next;
      continue;
    }
    feed(samples[next], stats);
    ++next;
    dispatch_->runUntilIdle();
  }
  stats.timersFired += dispatch_->advanceTo(end);
  stats.afterEnd = samples.size() - next;
  return stats;
}

void TraceReplayer::feed(const TraceSample& sample, ReplayStats& stats) {
  const auto status = location_->authorizationStatus();
  const bool delivering = location_->locationServicesEnabled() &&
                          (status == LocationAuthorizationStatus::authorizedAlways ||
                           status == LocationAuthorizationStatus::authorizedWhenInUse);
  if (const auto* fix = std::get_if<LocationFix>(&sample.what)) {
    if (!delivering) {
      ++stats.withheld;
      return;
    }
    location_->deliverFix(*fix);
    ++stats.fixes;
  } else if (const auto* visit = std::get_if<PlatformVisit>(&sample.what)) {
    if (!delivering) {
      ++stats.withheld;
      return;
    }
    location_->deliverVisit(*visit);
    ++(visit->departureDate == distantFutureDate() ? stats.arrivals : stats.departures);
  } else if (const auto* auth = std::get_if<LocationAuthorizationStatus>(&sample.what)) {
    location_->setAuthorizationStatus(*auth);
    ++stats.authorizationChanges;
  } else if (const auto* accuracy = std::get_if<AccuracyAuthorization>(&sample.what)) {
    location_->setAccuracy(*accuracy);
    ++stats.accuracyChanges;
  } else if (const auto* services = std::get_if<ServicesSwitch>(&sample.what)) {
    location_->setServicesEnabled(services->enabled);
    ++stats.servicesSwitches;
  }
}

}  // namespace murro
