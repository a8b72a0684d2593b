#pragma once
// The surveys last downloaded, kept in the object database (entity "Survey"
// of the model "VisitModel"), each with a state: "NEW" when written, "OLD"
// once the host marks it. Every operation runs on the context's queue and
// returns only when its work there is done; failures are traced, never
// handed to the caller.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/TavloSurvey.h"
#include "platform/ObjectDatabase.h"

namespace murro {

class ISurveyRecorder {
 public:
  virtual ~ISurveyRecorder() = default;
  // Stores the survey with state "NEW", in place of any record with its id:
  // the store keeps one record per survey id.
  virtual void writeSurvey(const TavloSurvey& survey) = 0;
  // Replaces every stored record with these surveys (state "NEW", one per
  // id as onePerSurveyId leaves them) in one save: a download's answer
  // costs one transaction, and a reader sees the old surveys or the new ones,
  // never a store half replaced.
  virtual void replaceAllSurveys(const std::vector<TavloSurvey>& surveys) = 0;
  // Deletes the records of these surveys, matched by id, in order; stops at
  // the first that cannot be deleted.
  virtual void deleteSurveys(const std::vector<TavloSurvey>& surveys) = 0;
  // The stored surveys matching the predicate (all without one), in the
  // order they were stored.
  virtual std::vector<TavloSurvey> getSurveys(const std::optional<FetchPredicate>& predicate) = 0;
  // Deletes the surveys getSurveys returns, one by one as deleteSurveys does,
  // and then the records that do not read as a survey.
  virtual void deleteAllSurveys() = 0;
};

class SurveyRecorder final : public ISurveyRecorder {
 public:
  static constexpr const char* kSurveyEntity = "Survey";
  static constexpr const char* kStateNew = "NEW";
  static constexpr const char* kStateOld = "OLD";

  explicit SurveyRecorder(std::shared_ptr<IObjectContext> moc);
  // The process's recorder, on the "VisitModel" database of the installed
  // platform, made on first use.
  static std::shared_ptr<SurveyRecorder> instance();

  void writeSurvey(const TavloSurvey& survey) override;
  void replaceAllSurveys(const std::vector<TavloSurvey>& surveys) override;
  void deleteSurveys(const std::vector<TavloSurvey>& surveys) override;
  std::vector<TavloSurvey> getSurveys(const std::optional<FetchPredicate>& predicate) override;
  void deleteAllSurveys() override;

  // For the host, through the facade: no SDK component marks surveys.
  void markSurveyAsOld(const std::string& surveyId);
  void markAllSurveysAsOld();

  const std::shared_ptr<IObjectContext>& moc() const { return moc_; }

 private:
  // On the context's queue: inserts `surveys` in place of the stored records
  // `replaced` selects (all without a predicate), in one save. False, with the
  // error traced and nothing saved, when that fails.
  bool insertReplacing(const char* function, const std::vector<TavloSurvey>& surveys,
                       const std::optional<FetchPredicate>& replaced);
  // On the context's queue: deleteSurveys' work; false once a step failed.
  bool deleteById(const char* function, const std::vector<TavloSurvey>& surveys);
  void markOld(const char* function, const std::optional<FetchPredicate>& predicate, const std::string& failure,
               const std::string& success);

  const std::shared_ptr<IObjectContext> moc_;
};

// One survey per id: where an id comes again, the later survey (the
// service's last word on it) takes the place of the earlier one.
std::vector<TavloSurvey> onePerSurveyId(std::vector<TavloSurvey> surveys);

// A stored record as a survey; none when a required field (priority among
// them) is missing.
std::optional<TavloSurvey> surveyFromRecord(const ManagedObject& record);

}  // namespace murro
