#pragma once
// What the notification side decided about each survey (a notification sent,
// clicked, refreshed, expired...), kept in the object database (entity
// "SurveyNotificationEvent" of "VisitModel") until the metrics uploader has
// delivered it. Every operation runs on the context's queue and returns when
// its work there is done; failures are traced, never handed to the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/EventType.h"
#include "platform/ObjectDatabase.h"

namespace murro {

struct SurveyNotificationEvent {
  std::optional<ObjectId> objectId;  // none until stored
  Date timestamp;
  std::int64_t actionId = 0;  // the event type's number less 700: 1 sent, 2 clicked, 3 canceled...
  std::optional<std::string> surveyId;

  SurveyNotificationEvent(EventType type, Date timestamp, std::optional<std::string> surveyId);
  SurveyNotificationEvent(std::optional<ObjectId> objectId, Date timestamp, std::int64_t actionId,
                          std::optional<std::string> surveyId);
  // "Action Type Id 1: SurveyId: S1 @ 2027-01-15 08:00:00 +0000"
  std::string description() const;
};

class ISurveyNotificationEventRecorder {
 public:
  virtual ~ISurveyNotificationEventRecorder() = default;
  // An event without a survey id is not stored.
  virtual void write(const SurveyNotificationEvent& event) = 0;
  // Deletes the stored events among these (by their object ids), in one save.
  virtual void deleteEvents(const std::vector<SurveyNotificationEvent>& events) = 0;
  // The stored events matching the predicate (all without one), in the order
  // they were stored; a record missing a member is skipped.
  virtual std::vector<SurveyNotificationEvent> getEvents(const std::optional<FetchPredicate>& predicate) = 0;
};

class SurveyNotificationEventRecorder final : public ISurveyNotificationEventRecorder {
 public:
  static constexpr const char* kEntity = "SurveyNotificationEvent";

  explicit SurveyNotificationEventRecorder(std::shared_ptr<IObjectContext> moc);

  void write(const SurveyNotificationEvent& event) override;
  void deleteEvents(const std::vector<SurveyNotificationEvent>& events) override;
  std::vector<SurveyNotificationEvent> getEvents(const std::optional<FetchPredicate>& predicate) override;

 private:
  const std::shared_ptr<IObjectContext> moc_;
};

}  // namespace murro
