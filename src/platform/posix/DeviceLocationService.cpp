#include "platform/posix/DeviceLocationService.h"

#include "base/DateText.h"

#include <pthread.h>

#include <cmath>

namespace murro {
namespace {

// 1980-01-06 00:00:00 UTC, where GPS time begins: no receiver dates a fix before it.
const Date kGpsEpoch = Date(std::chrono::seconds(315964800));
// Faster than any aircraft a phone travels in: a speed past it is a glitch.
constexpr double kFastestSpeed = 1000.0;  // metres a second
// Higher than any aircraft flies, deeper than any mine: an altitude past it is a glitch.
constexpr double kFarthestAltitude = 100000.0;  // metres

bool thinnedToSay(std::uint64_t count) {
  while (count >= 10 && count % 10 == 0) count /= 10;
  return count == 1;
}

std::string dateText(Date d) { return formatUtc(d, "%FT%TZ"); }

}  // namespace

DeviceLocationService::DeviceLocationService(std::shared_ptr<IClock> clock, LocationFeedChooser chooser,
                                             MonotonicClock monotonic)
    : clock_(std::move(clock)), chooser_(std::move(chooser)), monotonic_(std::move(monotonic)) {}

DeviceLocationService::~DeviceLocationService() {
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopping_ = true;
  }
  controlWake_.notify_all();
  if (control_.joinable()) control_.join();
  if (feed_) feed_->stop();
}

LocationAuthorizationStatus DeviceLocationService::authorizationStatus() const {
  return service_->authorizationStatus();
}
AccuracyAuthorization DeviceLocationService::accuracyAuthorization() const { return service_->accuracyAuthorization(); }
bool DeviceLocationService::locationServicesEnabled() const { return service_->locationServicesEnabled(); }
std::shared_ptr<IPlatformLocationManager> DeviceLocationService::makeManager() { return service_->makeManager(); }

void DeviceLocationService::configure(LocationSourceSettings settings) {
  // Held weakly: a manager may outlive this service.
  service_->setUpdatingObserver([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updatingChanged();
  });
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (stopping_) return;
    log_ = settings.log;
    pending_ = std::move(settings);
    if (!control_.joinable()) {
      control_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "murro-location");
        controlLoop();
      });
    }
  }
  controlWake_.notify_all();
}

void DeviceLocationService::controlLoop() {
  using Clock = ReceiverRest::Clock;
  std::optional<LocationSourceSettings> current;
  std::optional<Clock::time_point> nextProbe;  // automatic mode found nothing yet
  for (;;) {
    std::optional<LocationSourceSettings> next;
    {
      std::unique_lock<std::mutex> lock(controlMutex_);
      std::optional<Clock::time_point> until = restDeadline();
      if (nextProbe) until = until ? std::min(*until, *nextProbe) : *nextProbe;
      const auto ready = [this] { return stopping_ || pending_.has_value() || restPoked_; };
      if (until) {
        controlWake_.wait_until(lock, *until, ready);
      } else {
        controlWake_.wait(lock, ready);
      }
      if (stopping_) return;
      restPoked_ = false;
      next = std::move(pending_);
      pending_.reset();
    }
    applyRest();
    if (next) {
      current = std::move(next);
    } else if (!nextProbe || Clock::now() < *nextProbe) {
      continue;  // only the rest's timers were due
    }
    if (!current) continue;
    ChosenFeed chosen = chooser_(*current);
    if (!chosen.feed && current->source == LocationSourceKind::automatic) {
      // Said once; then looked for quietly, as a daemon started before gpsd
      // (or before the desktop's GeoClue) must still find it.
      if (!nextProbe) log("location source: none for now, since " + chosen.why + "; looking again every minute");
      nextProbe = Clock::now() + kProbeInterval;
      if (feed_) {
        feed_->stop();
        feed_.reset();
      }
      std::lock_guard<std::mutex> lock(restMutex_);
      rest_.reset();
      continue;
    }
    nextProbe.reset();
    startChosen(std::move(chosen), *current);
  }
}

void DeviceLocationService::startChosen(ChosenFeed chosen, const LocationSourceSettings& settings) {
  if (feed_) {
    feed_->stop();
    feed_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(fixMutex_);
    visitSettings_ = settings.visits;
    detector_ = StayPointDetector(settings.visits);
    timeline_.reset();
    lastDelivered_.reset();
  }
  {
    ReceiverRest::Timings timings;
    timings.checkInterval = settings.visitCheckInterval;
    {
      std::lock_guard<std::mutex> lock(controlMutex_);
      if (testTimings_) timings = *testTimings_;
    }
    // A new source starts watching, and its detector with no visit open.
    const bool updating = service_->activity().updating > 0;
    std::lock_guard<std::mutex> lock(restMutex_);
    if (chosen.feed) {
      rest_.emplace(timings, settings.visits.radiusMetres);
      rest_->updatingChanged(updating, ReceiverRest::Clock::now());
      rest_->takeChange();
    } else {
      rest_.reset();
    }
    watching_ = true;
  }
  const std::string description = chosen.feed ? chosen.feed->description() : "none";
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    sourceDescription_ = chosen.feed ? std::optional<std::string>(description) : std::nullopt;
  }
  log("location source: " + description + ", since " + chosen.why + "; visits after " +
      std::to_string(settings.visits.minimumStay.count()) + " s within " +
      std::to_string(static_cast<long>(settings.visits.radiusMetres)) + " m");
  if (!chosen.feed) return;
  feed_ = std::move(chosen.feed);
  const LocationSourceKind kind = chosen.kind;
  ILocationFeed::Events events;
  events.fix = [this](const LocationFix& fix) { handleFix(fix); };
  events.status = [this, kind](const FeedStatus& status) { handleStatus(status, kind); };
  events.log = [this](const std::string& line) { log(line); };
  // The feed is stopped (and its thread joined) before this service goes,
  // so its callbacks may use `this`.
  feed_->start(std::move(events));
}

void DeviceLocationService::log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    log = log_;
  }
  if (log) log(line);
}

std::optional<std::string> DeviceLocationService::refusal(const LocationFix& fix, Date now) const {
  if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude)) return "a coordinate is not a number";
  if (std::fabs(fix.latitude) > 90 || std::fabs(fix.longitude) > 180) return "a coordinate is out of range";
  if (fix.latitude == 0 && fix.longitude == 0) return "it lies at (0, 0), a receiver's placeholder";
  if (!(fix.horizontalAccuracy >= 0) || !std::isfinite(fix.horizontalAccuracy)) return "it has no usable accuracy";
  if (fix.horizontalAccuracy > kWorstAccuracyMetres) return "its accuracy is worse than 10 km";
  if (fix.timestamp < kGpsEpoch) return "it is dated before 1980";
  if (fix.timestamp > now + kLongestLead) return "it is dated more than a day ahead of the device clock";
  return std::nullopt;
}

void DeviceLocationService::handleFix(const LocationFix& raw) {
  LocationFix fix = raw;
  std::vector<DetectedVisit> visits;
  bool deliver = false;
  bool accepted = false;
  bool visitOpen = false;
  std::optional<std::string> said;
  {
    std::lock_guard<std::mutex> lock(fixMutex_);
    const Date now = clock_->now();
    std::optional<std::string> why = refusal(fix, now);
    FixTimeline::Judgement order;
    if (!why) {
      order = timeline_.judge(fix.timestamp, now);
      if (order.verdict == FixTimeline::Verdict::refuse) why = order.why;
    }
    if (why && *why == FixTimeline::kSameTime) {
      // gpsd repeats its first fix while it learns the receiver's cycle: not worth a line.
      ++counts_.refused[*why];
    } else if (why) {
      const auto count = ++counts_.refused[*why];
      if (thinnedToSay(count))
        said = "refused a fix: " + *why + " (" + dateText(fix.timestamp) + "); " + std::to_string(count) + " so far";
    } else {
      if (order.verdict == FixTimeline::Verdict::acceptAfresh) {
        // The fixes before were a stream from another time: a stay found on
        // them says nothing about where the device is now.
        detector_ = StayPointDetector(visitSettings_);
        lastDelivered_.reset();
        said = "the fixes' own time went back to " + dateText(fix.timestamp) + "; looking for visits afresh";
      }
      ++counts_.accepted;
      // What is implausible but not fatal is made unknown, as a phone reports it.
      if (!std::isfinite(fix.speed) || fix.speed < 0 || fix.speed > kFastestSpeed) fix.speed = -1;
      if (!std::isfinite(fix.course) || fix.course < 0 || fix.course > 360) fix.course = -1;
      if (!std::isfinite(fix.altitude) || std::fabs(fix.altitude) > kFarthestAltitude) {
        fix.altitude = 0;
        fix.verticalAccuracy = -1;
      }
      if (!std::isfinite(fix.verticalAccuracy) || fix.verticalAccuracy < 0 ||
          fix.verticalAccuracy > kWorstAccuracyMetres)
        fix.verticalAccuracy = -1;
      visits = detector_.addFix(fix);
      accepted = true;
      visitOpen = detector_.arrived();
      for (const auto& v : visits)
        ++(v.visit.departureDate == distantFutureDate() ? counts_.arrivals : counts_.departures);
      // On the monotonic clock: a wall clock stepped back must not hold
      // the window shut (pulls starved of fixes) nor a step forward open it.
      const auto tick = monotonic_();
      if (tick - rateWindowStart_ >= std::chrono::seconds(1)) {
        rateWindowStart_ = tick;
        deliveredInWindow_ = 0;
      }
      deliver = (!lastDelivered_ || fix.timestamp - *lastDelivered_ >= kMinDeliverySpacing) &&
                deliveredInWindow_ < kMaxDeliveriesPerSecond;
      if (deliver) {
        lastDelivered_ = fix.timestamp;
        ++deliveredInWindow_;
        ++counts_.delivered;
      } else if (thinnedToSay(++counts_.thinned) && !said) {
        said = "fixes come faster than about one a second; " + std::to_string(counts_.thinned) +
               " passed to the visit detector only, so far";
      }
    }
  }
  if (said) log(*said);
  if (deliver) service_->deliverFix(fix);
  for (const auto& v : visits) {
    log(v.visit.departureDate == distantFutureDate() ? "visit: arrived at " + dateText(v.visit.arrivalDate)
                                                     : "visit: left at " + dateText(v.visit.departureDate));
    service_->deliverVisit(v.visit);
  }
  if (accepted) restAfterFix(fix, visits, visitOpen);
}

void DeviceLocationService::handleStatus(const FeedStatus& status, LocationSourceKind kind) {
  switch (status.kind) {
    case FeedStatus::Kind::available:
      streamFoundAgain();
      service_->setServicesEnabled(true);
      service_->setAccuracy(status.accuracy);
      service_->setAnswerToAlwaysRequest(LocationAuthorizationStatus::authorizedAlways);
      if (service_->authorizationStatus() != LocationAuthorizationStatus::authorizedAlways)
        service_->setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
      break;
    case FeedStatus::Kind::unavailable:
      // No GeoClue is the desktop's location services switched off; gpsd
      // without a receiver is a device that has no fix at the moment.
      if (kind == LocationSourceKind::geoclue && service_->locationServicesEnabled()) {
        service_->setServicesEnabled(false);
        service_->deliverError({0, status.why});
      }
      break;
    case FeedStatus::Kind::denied:
      service_->setAnswerToAlwaysRequest(LocationAuthorizationStatus::denied);
      if (service_->authorizationStatus() != LocationAuthorizationStatus::denied) {
        service_->setAuthorizationStatus(LocationAuthorizationStatus::denied);
        // As a phone reports a refusal to the managers running: they record it.
        service_->deliverError({1, status.why});
      }
      break;
  }
}

void DeviceLocationService::streamFoundAgain() {
  // A stream found again owes nothing to the old one's time: a stray fix
  // from the future before the outage must not judge the fixes after it.
  std::lock_guard<std::mutex> lock(fixMutex_);
  timeline_.reconnected();
}

template <class Change>
void DeviceLocationService::changeRest(Change change) {
  bool poke = false;
  {
    std::lock_guard<std::mutex> lock(restMutex_);
    if (!rest_) return;
    const bool held = rest_->held();
    const auto deadline = rest_->nextDeadline();
    change(*rest_, ReceiverRest::Clock::now());
    const auto next = rest_->nextDeadline();
    // A fix a second while moving changes neither: the control thread
    // sleeps on.
    poke = rest_->held() != held || (next && (!deadline || *next < *deadline));
  }
  if (!poke) return;
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    restPoked_ = true;
  }
  controlWake_.notify_all();
}

void DeviceLocationService::restAfterFix(const LocationFix& fix, const std::vector<DetectedVisit>& visits,
                                         bool visitOpen) {
  std::optional<PlatformVisit> arrival;
  for (const auto& v : visits)
    if (v.visit.departureDate == distantFutureDate()) arrival = v.visit;
  changeRest(
      [&](ReceiverRest& rest, ReceiverRest::Clock::time_point now) { rest.fixSeen(fix, visitOpen, arrival, now); });
}

void DeviceLocationService::updatingChanged() {
  const bool updating = service_->activity().updating > 0;
  changeRest(
      [updating](ReceiverRest& rest, ReceiverRest::Clock::time_point now) { rest.updatingChanged(updating, now); });
}

void DeviceLocationService::wake(const std::string& why) {
  changeRest([&why](ReceiverRest& rest, ReceiverRest::Clock::time_point now) { rest.wake(why, now); });
}

std::optional<ReceiverRest::Clock::time_point> DeviceLocationService::restDeadline() const {
  std::lock_guard<std::mutex> lock(restMutex_);
  return rest_ ? rest_->nextDeadline() : std::nullopt;
}

void DeviceLocationService::applyRest() {
  std::optional<ReceiverRest::Change> change;
  bool held = true;
  {
    std::lock_guard<std::mutex> lock(restMutex_);
    if (!rest_) return;
    rest_->tick(ReceiverRest::Clock::now());
    change = rest_->takeChange();
    held = rest_->held();
  }
  if (!feed_ || held == watching_) return;
  feed_->setWatching(held);
  watching_ = held;
  const std::string why = change ? change->why : "";
  const std::string line = std::string(held ? "taken again" : "released") + " (" + why + ")";
  const auto count = ++streamLines_[line];
  if (thinnedToSay(count))
    log("fix stream " + line + (count > 1 ? "; " + std::to_string(count) + " times so far" : ""));
}

bool DeviceLocationService::streamHeld() const {
  std::lock_guard<std::mutex> lock(restMutex_);
  return !rest_ || rest_->held();
}

void DeviceLocationService::useRestTimings(ReceiverRest::Timings timings) {
  std::lock_guard<std::mutex> lock(controlMutex_);
  testTimings_ = timings;
}

DeviceLocationService::Counts DeviceLocationService::counts() const {
  std::lock_guard<std::mutex> lock(fixMutex_);
  return counts_;
}

std::optional<std::string> DeviceLocationService::source() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return sourceDescription_;
}

}  // namespace murro
