/*
 * Stores survey notification events as records of one entity and reads them back for the metrics
 * uploader, then deletes the ones it has delivered. Every operation does its database work inside
 * performBlockAndWait and captures locals by reference. That works only because the call returns
 * after the block has run. Events read back carry their object id, which deleteEvents needs to
 * find them again.
 */
#include "surveys/SurveyNotificationEventRecorder.h"

#include "base/DateText.h"
#include "diagnostics/Tracer.h"

namespace murro {

SurveyNotificationEvent::SurveyNotificationEvent(EventType type, Date timestamp, std::optional<std::string> surveyId)
    : timestamp(timestamp), actionId(static_cast<int>(type) - 700), surveyId(std::move(surveyId)) {}

// This form restores a stored record, and the object id it carries is what deleteEvents matches
// on.
SurveyNotificationEvent::SurveyNotificationEvent(std::optional<ObjectId> objectId, Date timestamp,
                                                 std::int64_t actionId, std::optional<std::string> surveyId)
    : objectId(std::move(objectId)), timestamp(timestamp), actionId(actionId), surveyId(std::move(surveyId)) {}

std::string SurveyNotificationEvent::description() const {
  return "Action Type Id " + std::to_string(actionId) + ": SurveyId: " + surveyId.value_or("nil") + " @ " +
         formatDateText(timestamp, DateTextForm::eventDate);
}

SurveyNotificationEventRecorder::SurveyNotificationEventRecorder(std::shared_ptr<IObjectContext> moc)
    : moc_(std::move(moc)) {}

void SurveyNotificationEventRecorder::write(const SurveyNotificationEvent& event) {
  const char* function = "write(_:)";
  // The check happens before the context's queue is entered, so such an event costs no database
  // work.
  if (!event.surveyId) {
    MURRO_TRACE(function, "Ignoring request to write NotificationEvent with nil surveyID.");
    return;
  }
  moc_->performBlockAndWait([&] {
    if (!moc_->persistentStore()) {
      MURRO_TRACE_ERROR(function, "nil persistent store coordinator");
      return;
    }
    auto record = moc_->insertNewObject(kEntity);
    if (!record) {
      MURRO_TRACE_ERROR(function, "Unable to create new NotificationEventManagedObject");
      return;
    }
    record->setValue("actionId", event.actionId);
    record->setValue("surveyId", *event.surveyId);
    record->setValue("timestamp", event.timestamp);
    // The record is saved on its own, so each event written is one transaction.
    auto saved = moc_->save();
    if (!saved) {
      MURRO_TRACE_ERROR(function, "Error inserting new entity into VisitModel: " + saved.error());
      return;
    }
    MURRO_TRACE(function, "Successfully wrote SurveyNotificationEvent to Core Data");
  });
}

std::vector<SurveyNotificationEvent> SurveyNotificationEventRecorder::getEvents(
    const std::optional<FetchPredicate>& predicate) {
  const char* function = "getEvents(withPredicate:)";
  std::vector<SurveyNotificationEvent> out;
  moc_->performBlockAndWait([&] {
    if (!moc_->persistentStore()) {
      MURRO_TRACE_ERROR(function, "nil persistent store coordinator");
      return;
    }
    auto records = moc_->fetch(kEntity, predicate);
    if (!records) {
      MURRO_TRACE_ERROR(function, "Error fetching notification events: " + records.error());
      return;
    }
    for (const auto& record : records.value()) {
      auto actionId = record->integerValue("actionId");
      auto surveyId = record->stringValue("surveyId");
      auto timestamp = record->dateValue("timestamp");
      // A record missing any field is never returned, so the uploader never sends it and never
      // deletes it.
      if (!actionId || !surveyId || !timestamp) continue;
      out.emplace_back(record->objectId(), *timestamp, *actionId, std::move(surveyId));
    }
  });
  return out;
}

void SurveyNotificationEventRecorder::deleteEvents(const std::vector<SurveyNotificationEvent>& events) {
  const char* function = "deleteEvents(_:)";
  moc_->performBlockAndWait([&] {
    for (const auto& event : events) {
      // Events not read back through getEvents have no object id and are skipped.
      if (!event.objectId) {
        MURRO_TRACE_ERROR(function, "Unexpectedly received nil for SurveyNotificationEvent object Id");
        continue;
      }
      auto stored = moc_->existingObject(*event.objectId);
      if (!stored) {
        MURRO_TRACE_ERROR(function,
                          "Unable to find object to delete with NSObjectId: " + event.objectId->uriRepresentation());
        continue;
      }
      // Deletes are only staged; the single save below commits all of them together.
      moc_->deleteObject(stored.value());
    }
    // Runs even when nothing was staged for deletion.
    auto saved = moc_->save();
    if (!saved) {
      MURRO_TRACE_ERROR(function, "Error when removing events: " + saved.error());
      return;
    }
    MURRO_TRACE(function, "Successfully deleted NotificationEvents");
  });
}

}  // namespace murro
