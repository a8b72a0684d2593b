/*
 * Implements the run's tallies. EventTally sits in front of the SDK's event recorder: it counts
 * every event by its description and marks visits and notification outcomes on the timeline, then
 * passes the event on. ActivityTally receives the SDK's activity callbacks (pulls, uploads,
 * deletions, places, geofences, error notices) and keeps counts for the report. Both share one
 * Timeline and one HomePrivacyTally through shared pointers, and each guards its own state with
 * its own mutex. EventTally's queries take ActivityTally::droppedByType, so events that could not
 * be written are taken back out of its counts.
 */
#include "RunTally.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/AppClock.h"

namespace pelliksim {
namespace {

// Coordinates are written as text ("41.9247") or as numbers.
std::optional<double> coordinate(const murro::EventDetails& details, const char* key) {
  auto it = details.find(key);
  if (it == details.end()) return std::nullopt;
  if (it->second.isString()) {
    const std::string& text = *it->second.asString();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text must parse in full: "41.9247" is taken, while "", "41.9x" and text reading as infinity
    // or NaN give nullopt.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  }
  // Only a finite real is returned here; an integer is widened to double.
  if (const double* real = it->second.asReal(); real && std::isfinite(*real)) return *real;
  if (const std::int64_t* integer = it->second.asInteger()) return static_cast<double>(*integer);
  return std::nullopt;
}

}  // namespace

void Timeline::mark(const char* kind, const std::string& label) {
  // Past 20000 entries the timeline stops growing and only counts what it turns away, which the
  // report shows as timeline_entries_dropped.
  static constexpr std::size_t kMostTimelineEntries = 20000;
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kMostTimelineEntries) {
    ++dropped_;
    return;
  }
  // Stamped with the app clock, the same clock the geofence notify instants use, so surveysReport
  // can compare the two.
  entries_.push_back({{"time", murro::unixSeconds(murro::AppClock::now())}, {"kind", kind}, {"label", label}});
}

nlohmann::json Timeline::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

long Timeline::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

EventTally::EventTally(std::shared_ptr<murro::ISdkEventRecorder> next, std::shared_ptr<Timeline> timeline,
                       std::shared_ptr<HomePrivacyTally> privacy)
    : next_(std::move(next)), timeline_(std::move(timeline)), privacy_(std::move(privacy)) {}

// Marks the closing on the timeline before passing the flush on.
void EventTally::flushFilesAfterVisit() {
  timeline_->mark("rollover", "event file closed after a visit");
  next_->flushFilesAfterVisit();
}

void EventTally::flushFiles() {
  timeline_->mark("rollover", "event file closed");
  next_->flushFiles();
}

void EventTally::write(murro::EventType type, murro::EventDetails details) {
  // Counted before forwarding, so the tally includes events that then fail to be written; those
  // come back out through the dropped map.
  tally(type, details);
  next_->write(type, std::move(details));
}

// The count for one type less the dropped events of the same name; dropped keys are matched only
// if they use eventDescription's names.
long EventTally::count(murro::EventType type, const std::map<std::string, long>& dropped) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string name = murro::eventDescription(type);
  auto it = counts_.find(name);
  auto gone = dropped.find(name);
  return (it == counts_.end() ? 0 : it->second) - (gone == dropped.end() ? 0 : gone->second);
}

nlohmann::json EventTally::coarsened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys never incremented read as 0, and the lookup inserts nothing.
  long location = coarsened_.count("location") ? coarsened_.at("location") : 0;
  long visit = coarsened_.count("visit") ? coarsened_.at("visit") : 0;
  return {{"location", location}, {"visit", visit}, {"total", location + visit}};
}

nlohmann::json EventTally::toJson(const std::map<std::string, long>& dropped) const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : counts_) {
    auto gone = dropped.find(k);
    out[k] = v - (gone == dropped.end() ? 0 : gone->second);
  }
  return out;
}

long EventTally::total(const std::map<std::string, long>& dropped) const {
  std::lock_guard<std::mutex> lock(mutex_);
  long n = 0;
  for (const auto& [k, v] : counts_) n += v;
  // Subtracts every dropped type, including types this tally never counted.
  for (const auto& [k, v] : dropped) n -= v;
  return n;
}

namespace {

// The notification outcomes the timeline shows (taps are marked by the host's delegate).
const char* notificationOutcome(murro::EventType type) {
  // Types without an outcome return nullptr, which tally takes as a reason to leave them off the
  // timeline unless they are visits.
  switch (type) {
    case murro::EventType::notificationSent:
      return "sent";
    case murro::EventType::notificationRefreshed:
      return "refreshed";
    case murro::EventType::notificationExpired:
      return "withdrawn";
    default:
      return nullptr;
  }
}

}  // namespace

void EventTally::tally(murro::EventType type, const murro::EventDetails& details) {
  std::string label;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[murro::eventDescription(type)];
    if (type == murro::EventType::location || type == murro::EventType::visit) {
      // Location details carry the flag as text, visit details as a Boolean.
      auto flag = details.find("obfuscated");
      // Either form of true counts; a missing flag or any other value means the point is counted
      // as precise.
      const bool coarsened =
          flag != details.end() && ((flag->second.isString() && *flag->second.asString() == "true") ||
                                    (flag->second.isBool() && *flag->second.asBool()));
      if (coarsened) ++coarsened_[type == murro::EventType::location ? "location" : "visit"];
      const auto latitude = coordinate(details, "latitude");
      const auto longitude = coordinate(details, "longitude");
      // The privacy tally receives only points whose two coordinates both read, stamped with the
      // app clock, and it is called while mutex_ is held.
      if (latitude && longitude)
        privacy_->pointWritten({murro::unixSeconds(murro::AppClock::now()), *latitude, *longitude, coarsened});
    }
    if (const char* outcome = notificationOutcome(type)) {
      auto surveyId = details.find("survey_id");
      label = outcome;
      if (surveyId != details.end() && surveyId->second.isString()) label += " " + *surveyId->second.asString();
    }
    // Visits always reach the timeline, labelled with their visit id when it is text; other types
    // reach it only with a notification outcome, such as "sent s1".
    if (type != murro::EventType::visit) {
      if (label.empty()) return;
    } else {
      auto visitId = details.find("visit_id");
      label = "visit";
      if (visitId != details.end() && visitId->second.isString()) label += " " + *visitId->second.asString();
    }
  }
  // Marked after mutex_ is released, so this lock is not held while the timeline takes its own.
  timeline_->mark(type == murro::EventType::visit ? "visit" : "notification", label);
}

ActivityTally::ActivityTally(std::shared_ptr<Timeline> timeline, std::shared_ptr<HomePrivacyTally> privacy)
    : timeline_(std::move(timeline)), privacy_(std::move(privacy)) {}

void ActivityTally::configurationPullStarted() {
  bump(configurationPulls_);
  timeline_->mark("configuration", "configuration pull");
}

void ActivityTally::sensorPullStarted(const std::string&) {
  bump(pulls_);
  timeline_->mark("pull", "sensor pull");
}

void ActivityTally::compressedFileSetAside(const std::string&, const std::string&, const std::string& why) {
  bump(filesSetAside_);
  timeline_->mark("upload", "damaged file set aside (" + why + ")");
}

void ActivityTally::uploadPayloadFinished(const murro::PayloadOutcome& outcome) {
  const bool accepted = outcome.result == murro::PayloadResult::accepted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++payloads_[murro::payloadResultName(outcome.result)];
    // Refusals are also counted by HTTP status as text, so a 403 lands under "403".
    if (outcome.result == murro::PayloadResult::refused) ++refusedByStatus_[std::to_string(outcome.httpStatus)];
    if (accepted) {
      bytesAccepted_ += outcome.bytes;
      for (const auto& file : outcome.files)
        if (++acceptedFiles_[file] == 2) ++duplicateFiles_;
    }
  }
  if (accepted) {
    timeline_->mark("upload", "payload of " + std::to_string(outcome.files.size()) + " files accepted");
  } else {
    std::string label = std::string("payload ") + murro::payloadResultName(outcome.result);
    // A status of 0 adds no HTTP part to the label.
    if (outcome.httpStatus) label += " (HTTP " + std::to_string(outcome.httpStatus) + ")";
    timeline_->mark("upload", label);
  }
}

void ActivityTally::eventDropped(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This map is what runReport passes to every EventTally query as the dropped events.
  ++dropped_[type];
}

void ActivityTally::expiredFilesDeleted(std::size_t files, std::size_t events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expiredFiles_ += files;
    expiredEvents_ += events;
  }
  timeline_->mark("upload", std::to_string(files) + " files past seven days deleted unsent");
}

void ActivityTally::storageBoundFilesDeleted(std::size_t files, std::size_t events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deletedOverBoundFiles_ += files;
    deletedOverBoundEvents_ += events;
  }
  timeline_->mark("upload", std::to_string(files) + " files deleted unsent: storage over its bound");
}

void ActivityTally::personalizedPlaceIdentified(const std::string& placeType,
                                                const std::optional<murro::IdentifiedPlace>& place,
                                                const std::string& outcome) {
  timeline_->mark("place", placeType + " identified (" + outcome + ")");
  // Only home is passed on to the privacy tally, with the outcome and the place, which may be
  // empty.
  if (placeType == "home") privacy_->homeIdentified(murro::unixSeconds(murro::AppClock::now()), place, outcome);
}

std::map<std::string, long> ActivityTally::droppedByType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void ActivityTally::personalizedRecordsNumbered(std::size_t records) {
  std::lock_guard<std::mutex> lock(mutex_);
  personalizedRecordsNumbered_ += records;
}

std::size_t ActivityTally::personalizedRecordsNumbered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return personalizedRecordsNumbered_;
}

nlohmann::json ActivityTally::expired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"files", expiredFiles_}, {"events", expiredEvents_}};
}

nlohmann::json ActivityTally::deletedOverBound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"files", deletedOverBoundFiles_}, {"events", deletedOverBoundEvents_}};
}

long ActivityTally::payloadsAccepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = payloads_.find(murro::payloadResultName(murro::PayloadResult::accepted));
  // Zero when no payload was accepted.
  return it == payloads_.end() ? 0 : it->second;
}

nlohmann::json ActivityTally::uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json payloads = nlohmann::json::object();
  // All six results are listed, at 0 when none occurred, so the report carries the same keys in
  // every run.
  for (auto result :
       {murro::PayloadResult::accepted, murro::PayloadResult::refused, murro::PayloadResult::failed,
        murro::PayloadResult::notBuilt, murro::PayloadResult::tooSmall, murro::PayloadResult::withheldOutsideUs}) {
    auto it = payloads_.find(murro::payloadResultName(result));
    payloads[murro::payloadResultName(result)] = it == payloads_.end() ? 0 : it->second;
  }
  nlohmann::json refused = nlohmann::json::object();
  for (const auto& [status, n] : refusedByStatus_) refused[status] = n;
  return {{"attempts", attempts_},
          {"attempts_succeeded", attemptsSucceeded_},
          {"attempts_failed", attemptsFailed_},
          {"payloads", payloads},
          {"refused_by_status", refused},
          {"files_accepted", acceptedFiles_.size()},
          {"bytes_accepted", bytesAccepted_},
          {"duplicate_files", duplicateFiles_},
          {"files_set_aside", filesSetAside_}};
}

}  // namespace pelliksim

namespace pelliksim {

void ActivityTally::geofencesDownloaded(const std::optional<std::vector<murro::GeofenceCircle>>& triggers,
                                        const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (triggers) {
      ++geofenceDownloads_;
      // A successful download replaces the held triggers with the new list; a failure leaves the
      // previous list in place.
      geofences_ = *triggers;
    } else {
      ++geofenceDownloadsFailed_;
    }
  }
  timeline_->mark("geofence", triggers ? "downloaded " + std::to_string(triggers->size()) + " triggers"
                                       : "download failed (" + error + ")");
}

// The two coordinates are ignored; each matched id is counted and appended to the label.
void ActivityTally::geofencesMatched(const std::vector<std::string>& ids, double, double) {
  std::string label = "matched";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++geofenceMatches_;
    for (const auto& id : ids) {
      ++matchedById_[id];
      label += " " + id;
    }
  }
  timeline_->mark("geofence", label);
}

void ActivityTally::geofenceFlushed() {
  bump(geofenceFlushes_);
  timeline_->mark("geofence", "flush");
}

void ActivityTally::geofenceNotified(const std::vector<std::string>& ids, bool accepted,
                                     std::optional<std::int64_t> seconds) {
  std::string label = accepted ? "notified" : "notify failed";
  for (const auto& id : ids) label += " " + id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(accepted ? geofenceNotifies_ : geofenceNotifiesFailed_);
    if (accepted && seconds) {
      // The instant a survey attempt was asked for: the notify's app-clock time plus the delay,
      // kept only for accepted notifies that gave one; surveysReport matches notifications to it
      // within one second.
      surveyAttemptsAskedFor_.push_back(murro::unixSeconds(murro::AppClock::now()) + static_cast<double>(*seconds));
      label += ", survey in " + std::to_string(*seconds) + " s";
    }
  }
  timeline_->mark("geofence", label);
}

void ActivityTally::errorNoticeSent(int httpStatus) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Status 0 is keyed as "no answer", any other status by its number as text.
    ++noticesByStatus_[httpStatus == 0 ? "no answer" : std::to_string(httpStatus)];
  }
  timeline_->mark("upload", "error notice " + (httpStatus == 0 ? std::string("unanswered")
                                                               : "answered " + std::to_string(httpStatus)));
}

nlohmann::json ActivityTally::errorNotices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  long sent = 0, accepted = 0;
  for (const auto& [status, n] : noticesByStatus_) {
    sent += n;
    // Only the answers 200 and 201 count as accepted.
    if (status == "200" || status == "201") accepted += n;
  }
  return {{"sent", sent}, {"accepted", accepted}, {"by_answer", noticesByStatus_}};
}

std::vector<double> ActivityTally::surveyAttemptsAskedFor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return surveyAttemptsAskedFor_;
}

nlohmann::json ActivityTally::geofences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json triggers = nlohmann::json::array();
  for (const auto& g : geofences_) {
    // Per-trigger match counts cover only triggers of the latest download; matches of ids outside
    // it still count in matches but appear under no trigger.
    const auto matched = matchedById_.find(g.id);
    triggers.push_back({{"id", g.id},
                        {"latitude", g.latitude},
                        {"longitude", g.longitude},
                        {"radius", g.radius},
                        {"action", g.action},
                        {"matched", matched == matchedById_.end() ? 0 : matched->second}});
  }
  return {{"downloads", geofenceDownloads_},
          {"downloads_failed", geofenceDownloadsFailed_},
          {"matches", geofenceMatches_},
          {"flushes", geofenceFlushes_},
          {"notifies", geofenceNotifies_},
          {"notifies_failed", geofenceNotifiesFailed_},
          {"survey_attempts_asked_for", surveyAttemptsAskedFor_.size()},
          {"triggers", triggers}};
}

}  // namespace pelliksim
