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
  std::optional<LocationSourceSettings> current;
  bool searching = false;  // automatic mode found nothing yet
  for (;;) {
    std::optional<LocationSourceSettings> next;
    {
      std::unique_lock<std::mutex> lock(controlMutex_);
      if (searching) {
        controlWake_.wait_for(lock, kProbeInterval, [this] { return stopping_ || pending_.has_value(); });
      } else {
        controlWake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      }
      if (stopping_) return;
      next = std::move(pending_);
      pending_.reset();
    }
    if (next) current = std::move(next);
    if (!current) continue;
    ChosenFeed chosen = chooser_(*current);
    if (!chosen.feed && current->source == LocationSourceKind::automatic) {
      // Said once; then looked for quietly, as a daemon started before gpsd
      // (or before the desktop's GeoClue) must still find it.
      if (!searching) log("location source: none for now, since " + chosen.why + "; looking again every minute");
      searching = true;
      if (feed_) {
        feed_->stop();
        feed_.reset();
      }
      continue;
    }
    searching = false;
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

DeviceLocationService::Counts DeviceLocationService::counts() const {
  std::lock_guard<std::mutex> lock(fixMutex_);
  return counts_;
}

std::optional<std::string> DeviceLocationService::source() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return sourceDescription_;
}

}  // namespace murro
