/*
 * Keeps downloaded surveys as records of the "Survey" entity and turns records back into
 * TavloSurvey values. Public operations enter the context's queue with performBlockAndWait, and on
 * it the private helpers do the work. insertReplacing stages inserts and the deletion of the
 * records being replaced, then commits them in one save. deleteById saves once per survey.
 * surveyFromRecord filters out records missing a required field, so some stored records never
 * reach callers. deleteAllSurveys and replaceAllSurveys clear those records too.
 */
#include "surveys/SurveyRecorder.h"

#include <algorithm>
#include <unordered_set>

#include "diagnostics/Tracer.h"
#include "visits/DataController.h"

namespace murro {
namespace {

// Traces the given message and returns false when the context has no persistent store; each
// operation calls this before touching the store.
bool hasStore(IObjectContext& moc, const char* function, const char* message) {
  if (moc.persistentStore()) return true;
  MURRO_TRACE_ERROR(function, message);
  return false;
}

// Optional values that are absent are written as empty attributes, not skipped. surveyAvailable is
// stored as an integer. The state always starts as kStateNew, whatever the survey held.
void fill(ManagedObject& record, const TavloSurvey& survey) {
  auto optionalInteger = [](std::optional<std::int64_t> v) -> std::optional<AttributeValue> {
    if (!v) return std::nullopt;
    return AttributeValue(*v);
  };
  record.setValue("surveyId", survey.surveyId());
  record.setValue("surveyAvailable", survey.surveyAvailable()
                                         ? std::optional<AttributeValue>(std::int64_t{*survey.surveyAvailable()})
                                         : std::nullopt);
  record.setValue("surveyDescription", survey.surveyDescription());
  record.setValue("surveyUrl", survey.surveyUrl());
  record.setValue("surveyTitle", survey.surveyTitle());
  record.setValue("projectId", survey.projectId());
  record.setValue("lengthOfInterview", survey.lengthOfInterview());
  record.setValue("thirdPartyUserId", survey.thirdPartyUserId());
  record.setValue("inviteExpirationUtcMs", optionalInteger(survey.inviteExpirationUtcMs()));
  record.setValue("state", std::string(SurveyRecorder::kStateNew));
  record.setValue("priority", optionalInteger(survey.priority()));
  record.setValue("expirationDateUtcMs", optionalInteger(survey.expirationDateUtcMs()));
  record.setValue("viewedTimestampUtc", survey.viewedTimestampUtc()
                                            ? std::optional<AttributeValue>(*survey.viewedTimestampUtc())
                                            : std::nullopt);
}

}  // namespace

std::optional<TavloSurvey> surveyFromRecord(const ManagedObject& r) {
  auto surveyId = r.stringValue("surveyId");
  auto description = r.stringValue("surveyDescription");
  auto url = r.stringValue("surveyUrl");
  auto title = r.stringValue("surveyTitle");
  auto projectId = r.stringValue("projectId");
  auto length = r.integerValue("lengthOfInterview");
  auto thirdParty = r.stringValue("thirdPartyUserId");
  auto state = r.stringValue("state");
  // A survey stored without a priority is kept but not offered to the host.
  auto priority = r.integerValue("priority");
  // The optional fields are passed through as read, absent or not.
  if (!surveyId || !description || !url || !title || !projectId || !length || !thirdParty || !state || !priority)
    return std::nullopt;
  return TavloSurvey(*surveyId, r.boolValue("surveyAvailable"), *description, *url, *title, *projectId, *length,
                     *thirdParty, r.integerValue("inviteExpirationUtcMs"), priority,
                     r.integerValue("expirationDateUtcMs"), r.stringValue("viewedTimestampUtc"));
}

SurveyRecorder::SurveyRecorder(std::shared_ptr<IObjectContext> moc) : moc_(std::move(moc)) {}

std::shared_ptr<SurveyRecorder> SurveyRecorder::instance() {
  // The lambda runs once. The static DataController lives for the whole process, so the context it
  // hands out stays usable.
  static const auto recorder = [] {
    static DataController controller("VisitModel");
    return std::make_shared<SurveyRecorder>(controller.managedObjectContext());
  }();
  return recorder;
}

// Walks from the end and keeps the first copy of each id it meets, then reverses. For [A1, B, A2]
// the walk keeps A2 and B and skips A1, giving [B, A2]: each survey sits where its id last
// appeared.
std::vector<TavloSurvey> onePerSurveyId(std::vector<TavloSurvey> surveys) {
  std::unordered_set<std::string> seen;
  std::vector<TavloSurvey> kept;
  kept.reserve(surveys.size());
  for (auto it = surveys.rbegin(); it != surveys.rend(); ++it)
    if (seen.insert(it->surveyId()).second) kept.push_back(std::move(*it));
  std::reverse(kept.begin(), kept.end());
  return kept;
}

bool SurveyRecorder::insertReplacing(const char* function, const std::vector<TavloSurvey>& surveys,
                                     const std::optional<FetchPredicate>& replaced) {
  // The records replaced are those stored now: the inserts below are not yet.
  auto records = moc_->fetch(kSurveyEntity, replaced);
  if (!records) {
    MURRO_TRACE_ERROR(function, "Error on inserting a new row into Survey Table: " + records.error());
    return false;
  }
  std::vector<std::shared_ptr<ManagedObject>> inserted;
  for (const auto& survey : surveys) {
    auto record = moc_->insertNewObject(kSurveyEntity);
    if (!record) {
      MURRO_TRACE_ERROR(function, "Unable to create new SurveyManagedObject");
      // Unsaved inserts are only dropped: no later save carries them.
      for (const auto& dropped : inserted) moc_->deleteObject(dropped);
      return false;
    }
    fill(*record, survey);
    inserted.push_back(std::move(record));
  }
  // Old records are deleted only once every insert has succeeded, and the one save commits both.
  for (const auto& record : records.value()) moc_->deleteObject(record);
  auto saved = moc_->save();
  if (!saved) {
    MURRO_TRACE_ERROR(function, "Error on inserting a new row into Survey Table: " + saved.error());
    return false;
  }
  return true;
}

void SurveyRecorder::writeSurvey(const TavloSurvey& survey) {
  const char* function = "writeSurvey(_:)";
  // The work runs while this call waits for it, so the recorder outlives it.
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator from SurveyRecorder")) return;
    // Replacing by id means each write leaves one record for that id.
    if (!insertReplacing(function, {survey}, FetchPredicate::textEquals("surveyId", survey.surveyId()))) return;
    MURRO_TRACE(function, "Successfully wrote " + survey.surveyId() + " Survey to Core Data");
  });
}

void SurveyRecorder::replaceAllSurveys(const std::vector<TavloSurvey>& surveys) {
  const char* function = "replaceAllSurveys(_:)";
  // Duplicates are removed before the queue is entered, so insertReplacing gets at most one survey
  // per id.
  const auto kept = onePerSurveyId(surveys);
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator from SurveyRecorder")) return;
    // Every record goes, also one that no longer reads as a survey: a record
    // left behind would outlive every later answer.
    if (!insertReplacing(function, kept, std::nullopt)) return;
    MURRO_TRACE(function, "Successfully wrote " + std::to_string(kept.size()) + " surveys to Core Data");
  });
}

std::vector<TavloSurvey> SurveyRecorder::getSurveys(const std::optional<FetchPredicate>& predicate) {
  const char* function = "getSurveys(withPredicate:)";
  std::vector<TavloSurvey> out;
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator")) return;
    auto records = moc_->fetch(kSurveyEntity, predicate);
    if (!records) {
      MURRO_TRACE_ERROR(function, "Error on fetching survey objects: " + records.error());
      return;
    }
    for (const auto& record : records.value()) {
      // A record that does not read as a survey is skipped without a trace.
      if (auto survey = surveyFromRecord(*record)) out.push_back(std::move(*survey));
    }
  });
  return out;
}

// Each survey gets its own save. When a later one fails, the surveys before it stay deleted, and
// the ones after it are not tried.
bool SurveyRecorder::deleteById(const char* function, const std::vector<TavloSurvey>& surveys) {
  for (const auto& survey : surveys) {
    const std::string& id = survey.surveyId();
    // Every record with the id is deleted, not just the first.
    auto records = moc_->fetch(kSurveyEntity, FetchPredicate::textEquals("surveyId", id));
    if (!records) {
      MURRO_TRACE_ERROR(function, "Error on removing survey object " + id + " - " + records.error());
      return false;
    }
    for (const auto& record : records.value()) moc_->deleteObject(record);
    auto saved = moc_->save();
    if (!saved) {
      MURRO_TRACE_ERROR(function, "Error on removing survey object " + id + " - " + saved.error());
      return false;
    }
    MURRO_TRACE(function, "Successfully remove " + id + " survey object from core data");
  }
  return true;
}

void SurveyRecorder::deleteSurveys(const std::vector<TavloSurvey>& surveys) {
  const char* function = "deleteSurveys(_:)";
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator")) return;
    // The helper's result is not used; its failures are only traced.
    deleteById(function, surveys);
  });
}

void SurveyRecorder::deleteAllSurveys() {
  const char* function = "deleteAllSurveys()";
  // Read outside the block: getSurveys waits on the same queue.
  const auto surveys = getSurveys(std::nullopt);
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator")) return;
    if (!deleteById(function, surveys)) return;
    // Records that never read as a survey (no priority, say) would otherwise
    // stay for good and pile up with every download.
    auto rest = moc_->fetch(kSurveyEntity, std::nullopt);
    if (!rest) {
      MURRO_TRACE_ERROR(function, "Error on removing survey objects that are no surveys - " + rest.error());
      return;
    }
    // With nothing left, no save is made.
    if (rest.value().empty()) return;
    for (const auto& record : rest.value()) moc_->deleteObject(record);
    auto saved = moc_->save();
    if (!saved) MURRO_TRACE_ERROR(function, "Error on removing survey objects that are no surveys - " + saved.error());
  });
}

void SurveyRecorder::markOld(const char* function, const std::optional<FetchPredicate>& predicate,
                             const std::string& failure, const std::string& success) {
  // Every matching record gets kStateOld in one save. An id that matches nothing still saves and
  // traces success.
  moc_->performBlockAndWait([&] {
    if (!hasStore(*moc_, function, "nil persistent store coordinator")) return;
    auto records = moc_->fetch(kSurveyEntity, predicate);
    if (!records) {
      MURRO_TRACE_ERROR(function, failure + records.error());
      return;
    }
    for (const auto& record : records.value()) record->setValue("state", std::string(kStateOld));
    auto saved = moc_->save();
    if (!saved) {
      MURRO_TRACE_ERROR(function, failure + saved.error());
      return;
    }
    MURRO_TRACE(function, success);
  });
}

void SurveyRecorder::markSurveyAsOld(const std::string& surveyId) {
  // Matches every record with this id.
  markOld("markSurveyAsOld(surveyId:)", FetchPredicate::textEquals("surveyId", surveyId),
          "Error on updating " + surveyId + " to old - ", "Successfully update " + surveyId + " to old ");
}

void SurveyRecorder::markAllSurveysAsOld() {
  // No predicate, so every stored record becomes OLD, including records that do not read as a
  // survey.
  markOld("markAllSurveysAsOld()", std::nullopt, "Error on updating all surveys to old - ",
          "Successfully update all surveys to old");
}

}  // namespace murro
