/*
 * Drives the scripted location service from a trace in virtual time. replay() repeatedly picks the
 * earliest of three events: the next due timer, the next trace sample, or, while continuous
 * updates apply, the next one-second interpolated fix. It advances the dispatch there, delivers
 * the event and runs the queues until idle. feed() delivers fixes and visits only when services
 * are on and permission is granted, while state samples always apply. presetState() applies early
 * state samples beforehand and records the instant, so replay() skips them afterwards.
 */
#include "platform/sim/TraceReplayer.h"

#include <algorithm>

namespace murro {

TraceReplayer::TraceReplayer(std::shared_ptr<SimClock> clock, std::shared_ptr<SimDispatch> dispatch,
                             std::shared_ptr<ScriptedLocationService> location)
    : clock_(std::move(clock)), dispatch_(std::move(dispatch)), location_(std::move(location)) {}

namespace {

// Where the device is at `t` on the straight line between two samples.
LocationFix between(const LocationFix& from, const LocationFix* to, Date t) {
  // Every field other than position and timestamp is copied from `from`. With no later fix, or one
  // not after `from`, the position stays at `from`.
  LocationFix fix = from;
  fix.timestamp = t;
  if (!to || to->timestamp <= from.timestamp) return fix;
  const double span = std::chrono::duration<double>(to->timestamp - from.timestamp).count();
  // From lat 10 at 0 s to lat 20 at 10 s, t = 4 s gives f = 0.4 and lat 14; the clamp keeps a
  // later t from extrapolating past `to`.
  const double f = std::clamp(std::chrono::duration<double>(t - from.timestamp).count() / span, 0.0, 1.0);
  fix.latitude = from.latitude + (to->latitude - from.latitude) * f;
  fix.longitude = from.longitude + (to->longitude - from.longitude) * f;
  fix.altitude = from.altitude + (to->altitude - from.altitude) * f;
  return fix;
}

bool isState(const TraceSample& sample) {
  // True for authorization, accuracy and services-switch samples.
  return !std::holds_alternative<LocationFix>(sample.what) && !std::holds_alternative<PlatformVisit>(sample.what);
}

}  // namespace

void TraceReplayer::presetState(const Trace& trace, Date at) {
  ReplayStats ignored;
  for (const auto& sample : trace.samples) {
    // Samples are in time order, so the first later sample ends the scan.
    if (sample.time > at) break;
    if (isState(sample)) feed(sample, ignored);
  }
  // Counts from this preset are discarded; replay() uses presetUpTo_ to skip the same samples.
  presetUpTo_ = at;
}

ReplayStats TraceReplayer::replay(const Trace& trace, Date end) {
  ReplayStats stats;
  const auto& samples = trace.samples;
  std::size_t next = 0;
  // Samples earlier than the clock are never replayed. Once a preset has been made, state samples
  // among them are not counted as beforeStart.
  for (; next < samples.size() && samples[next].time < clock_->now(); ++next)
    if (!(presetUpTo_ && isState(samples[next]))) ++stats.beforeStart;

  // The last fix delivered (from the trace or made between samples) and the
  // trace's next fix, for placing continuous updates.
  const LocationFix* lastSampleFix = nullptr;
  std::optional<Date> lastDelivered;
  std::size_t nextFixIndex = next;
  // nextFixIndex only moves forward, so repeated lookups cost time linear in the trace overall.
  auto nextTraceFix = [&]() -> const LocationFix* {
    if (nextFixIndex < next) nextFixIndex = next;
    while (nextFixIndex < samples.size() && !std::holds_alternative<LocationFix>(samples[nextFixIndex].what))
      ++nextFixIndex;
    return nextFixIndex < samples.size() ? &std::get<LocationFix>(samples[nextFixIndex].what) : nullptr;
  };

  Date nextProgress = clock_->now() + progressEvery_;
  for (;;) {
    // Catches up every missed interval: a jump of 3 days with a 1-day interval reports three
    // times, at start+1, start+2 and start+3 days.
    while (progress_ && clock_->now() >= nextProgress) {
      progress_(nextProgress);
      nextProgress += progressEvery_;
    }
    const auto timer = dispatch_->nextDueDate();
    const bool haveSample = next < samples.size() && samples[next].time <= end;
    const bool haveTimer = timer && *timer <= end;
    std::optional<Date> tick;
    // Ticks start only after a trace fix has been fed, while some manager is updating and delivery
    // is allowed. After a fix at 100 s with the clock at 100 s, the next tick is 101 s, provided
    // 101 s <= end.
    if (continuousUpdates_ && lastSampleFix && location_->activity().updating > 0 && delivering()) {
      const Date from = std::max(lastDelivered.value_or(clock_->now()), clock_->now());
      if (from + kContinuousUpdateInterval <= end) tick = from + kContinuousUpdateInterval;
    }
    if (!haveSample && !haveTimer && !tick) break;
    // A timer wins ties with both the sample and the tick.
    if (haveTimer && (!haveSample || *timer <= samples[next].time) && (!tick || *timer <= *tick)) {
      stats.timersFired += dispatch_->advanceTo(*timer);
      continue;
    }
    // A tick must be strictly earlier than the sample; at equal times the recorded sample is used
    // instead.
    if (tick && (!haveSample || *tick < samples[next].time)) {
      // Timers due up to the tick fire before the made fix is delivered.
      stats.timersFired += dispatch_->advanceTo(*tick);
      location_->deliverFix(between(*lastSampleFix, nextTraceFix(), *tick));
      lastDelivered = *tick;
      ++stats.continuousFixes;
      dispatch_->runUntilIdle();
      continue;
    }
    stats.timersFired += dispatch_->advanceTo(samples[next].time);
    // A preset state sample is skipped, but the clock has already moved to its time.
    if (presetUpTo_ && isState(samples[next]) && samples[next].time <= *presetUpTo_) {
      ++next;
      continue;
    }
    feed(samples[next], stats);
    if (const auto* fix = std::get_if<LocationFix>(&samples[next].what)) {
      // This points into the trace, which outlives this call.
      lastSampleFix = fix;
      lastDelivered = samples[next].time;
    }
    ++next;
    dispatch_->runUntilIdle();
  }
  // Timers due between the last event and `end` still fire, and the clock finishes at `end`.
  stats.timersFired += dispatch_->advanceTo(end);
  // The final progress report is stamped `end`, not an interval boundary.
  if (progress_ && clock_->now() >= nextProgress) progress_(end);
  stats.afterEnd = samples.size() - next;
  return stats;
}

bool TraceReplayer::delivering() const {
  const auto status = location_->authorizationStatus();
  // Both the services switch and an authorized status are required; notDetermined, restricted and
  // denied withhold delivery.
  return location_->locationServicesEnabled() && (status == LocationAuthorizationStatus::authorizedAlways ||
                                                  status == LocationAuthorizationStatus::authorizedWhenInUse);
}

void TraceReplayer::feed(const TraceSample& sample, ReplayStats& stats) {
  const bool delivering = this->delivering();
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
    // A visit with no departure counts as an arrival; any other visit counts as a departure.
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
