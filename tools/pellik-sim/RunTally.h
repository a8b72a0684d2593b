#pragma once
// The tally of what a run did, kept as the SDK does it: a timeline of what
// happened when, the events it recorded and its activity facts. Thread-safe:
// the SDK records and reports on several queues.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "HomePrivacy.h"
#include "diagnostics/SdkActivity.h"
#include "events/ISdkEventRecorder.h"

namespace pelliksim {

// The report's timeline: what happened when (unix seconds, kind, label).
// Bounded, so a long run cannot grow it without limit; the counts stay exact.
class Timeline {
 public:
  void mark(const char* kind, const std::string& label);
  nlohmann::json entries() const;
  long dropped() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json entries_ = nlohmann::json::array();
  long dropped_ = 0;
};

// Sits in front of the SDK's recorder: counts what the SDK records, by kind,
// and hands every event on to the real recorder, which writes the event files.
class EventTally final : public murro::ISdkEventRecorder {
 public:
  EventTally(std::shared_ptr<murro::ISdkEventRecorder> next, std::shared_ptr<Timeline> timeline,
             std::shared_ptr<HomePrivacyTally> privacy);
  void flushFilesAfterVisit() override;
  void flushFiles() override;
  void write(murro::EventType type, murro::EventDetails details) override;

  // What reached the event files: what the SDK handed over less what the
  // recorder had to drop.
  long count(murro::EventType type, const std::map<std::string, long>& dropped) const;
  nlohmann::json coarsened() const;
  nlohmann::json toJson(const std::map<std::string, long>& dropped) const;
  long total(const std::map<std::string, long>& dropped) const;

 private:
  void tally(murro::EventType type, const murro::EventDetails& details);

  std::shared_ptr<murro::ISdkEventRecorder> next_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<HomePrivacyTally> privacy_;
  mutable std::mutex mutex_;
  std::map<std::string, long> counts_;
  std::map<std::string, long> coarsened_;
};

// What the SDK did, from its typed activity facts: configuration traffic,
// pulls, and every upload attempt and payload with the store's answer.
class ActivityTally final : public murro::ISdkActivityObserver {
 public:
  ActivityTally(std::shared_ptr<Timeline> timeline, std::shared_ptr<HomePrivacyTally> privacy);

  void configurationPullStarted() override;
  void configurationApplied() override { bump(configurationsApplied_); }
  void deviceInfoRequested() override { bump(deviceInfoRequests_); }
  void sensorPullStarted(const std::string&) override;
  void uploadAttemptStarted(const std::string&, std::size_t) override { bump(attempts_); }
  void uploadAttemptFinished(const std::string&, bool success, std::size_t) override {
    bump(success ? attemptsSucceeded_ : attemptsFailed_);
  }
  void compressedFileSetAside(const std::string&, const std::string&, const std::string& why) override;
  void uploadPayloadFinished(const murro::PayloadOutcome& outcome) override;
  void eventDropped(const std::string& type) override;
  void expiredFilesDeleted(std::size_t files, std::size_t events) override;
  void storageBoundFilesDeleted(std::size_t files, std::size_t events) override;
  void personalizedRecordsNumbered(std::size_t records) override;
  void personalizedPlaceIdentified(const std::string& placeType, const std::optional<murro::IdentifiedPlace>& place,
                                   const std::string& outcome) override;

  // Events that never reached a file, by kind: the disk was too full.
  std::map<std::string, long> droppedByType() const;
  nlohmann::json expired() const;
  // Files and events deleted unsent because the storage passed its bound.
  nlohmann::json deletedOverBound() const;
  std::size_t personalizedRecordsNumbered() const;

  long configurationPulls() const { return read(configurationPulls_); }
  long configurationsApplied() const { return read(configurationsApplied_); }
  long deviceInfoRequests() const { return read(deviceInfoRequests_); }
  long pulls() const { return read(pulls_); }
  long payloadsAccepted() const;

  void geofencesDownloaded(const std::optional<std::vector<murro::GeofenceCircle>>& triggers,
                           const std::string& error) override;
  void geofencesMatched(const std::vector<std::string>& ids, double latitude, double longitude) override;
  void geofenceFlushed() override;
  void geofenceNotified(const std::vector<std::string>& ids, bool accepted,
                        std::optional<std::int64_t> seconds) override;
  void errorNoticeSent(int httpStatus) override;
  // Notices sent, by the service's answer.
  nlohmann::json errorNotices() const;
  // Downloads, the triggers last in force (each with how often a visit
  // matched it), matches, flushes, notifies and when each asked for a survey.
  nlohmann::json geofences() const;
  // Unix seconds at which a notify answer asked for a survey attempt.
  std::vector<double> surveyAttemptsAskedFor() const;

  // Attempts, payloads by outcome (refusals by the store's answer), the
  // files the store accepted (a file accepted twice was posted twice) and
  // those found damaged and set aside instead of sent.
  nlohmann::json uploads() const;

 private:
  void bump(long& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
  }
  long read(const long& counter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter;
  }

  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<HomePrivacyTally> privacy_;
  mutable std::mutex mutex_;
  long configurationPulls_ = 0;
  long configurationsApplied_ = 0;
  long deviceInfoRequests_ = 0;
  long pulls_ = 0;
  long attempts_ = 0;
  long attemptsSucceeded_ = 0;
  long attemptsFailed_ = 0;
  std::map<std::string, long> payloads_;
  std::map<std::string, long> refusedByStatus_;
  std::map<std::string, int> acceptedFiles_;
  std::size_t bytesAccepted_ = 0;
  long duplicateFiles_ = 0;
  std::map<std::string, long> dropped_;
  long geofenceDownloads_ = 0, geofenceDownloadsFailed_ = 0, geofenceMatches_ = 0, geofenceFlushes_ = 0;
  long geofenceNotifies_ = 0, geofenceNotifiesFailed_ = 0;
  std::vector<murro::GeofenceCircle> geofences_;
  std::map<std::string, long> matchedById_;
  std::vector<double> surveyAttemptsAskedFor_;
  std::map<std::string, long> noticesByStatus_;
  std::size_t expiredFiles_ = 0;
  std::size_t expiredEvents_ = 0;
  std::size_t deletedOverBoundFiles_ = 0;
  std::size_t deletedOverBoundEvents_ = 0;
  std::size_t personalizedRecordsNumbered_ = 0;
  long filesSetAside_ = 0;
};

}  // namespace pelliksim
