#pragma once
/// @file TavloSurvey.h
/// Surveys as the host sees them: the record of one downloaded survey, the
/// listener a host registers for new ones, and the public survey error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"

namespace murro {

/// The read-only view of a survey given to callers of a download.
class MURRO_API ISurvey {
 public:
  virtual ~ISurvey() = default;
  /// The service's id of the survey.
  virtual const std::string& surveyId() const = 0;
  /// Whether the service says it can be taken now; empty when it did not say.
  virtual std::optional<bool> surveyAvailable() const = 0;
  /// The invitation's text.
  virtual const std::string& surveyDescription() const = 0;
  /// The survey's web page.
  virtual const std::string& surveyUrl() const = 0;
  /// The invitation's title.
  virtual const std::string& surveyTitle() const = 0;
  /// The research project the survey belongs to.
  virtual const std::string& projectId() const = 0;
  /// Expected minutes to answer.
  virtual std::int64_t lengthOfInterview() const = 0;
  /// The host's user id the survey was asked for.
  virtual const std::string& thirdPartyUserId() const = 0;
  /// When the invitation lapses; empty when it does not.
  virtual std::optional<std::int64_t> inviteExpirationUtcMs() const = 0;
};

/// One survey from the survey service. A value: copied, compared and changed
/// freely. Times are milliseconds since 1970, UTC.
class MURRO_API TavloSurvey final : public ISurvey {
 public:
  /// A survey with every field given, in the order of the accessors.
  TavloSurvey(std::string surveyId, std::optional<bool> surveyAvailable, std::string surveyDescription,
              std::string surveyUrl, std::string surveyTitle, std::string projectId, std::int64_t lengthOfInterview,
              std::string thirdPartyUserId, std::optional<std::int64_t> inviteExpirationUtcMs,
              std::optional<std::int64_t> priority, std::optional<std::int64_t> expirationDateUtcMs,
              std::optional<std::string> viewedTimestampUtc);

  const std::string& surveyId() const override { return surveyId_; }
  std::optional<bool> surveyAvailable() const override { return surveyAvailable_; }
  const std::string& surveyDescription() const override { return surveyDescription_; }
  const std::string& surveyUrl() const override { return surveyUrl_; }
  const std::string& surveyTitle() const override { return surveyTitle_; }
  const std::string& projectId() const override { return projectId_; }
  std::int64_t lengthOfInterview() const override { return lengthOfInterview_; }
  const std::string& thirdPartyUserId() const override { return thirdPartyUserId_; }
  std::optional<std::int64_t> inviteExpirationUtcMs() const override { return inviteExpirationUtcMs_; }
  /// The service's ordering among surveys; empty when it gave none.
  std::optional<std::int64_t> priority() const { return priority_; }
  /// When the survey itself closes; empty when it gave none.
  std::optional<std::int64_t> expirationDateUtcMs() const { return expirationDateUtcMs_; }
  /// When the user opened it (ISO 8601); empty until then.
  const std::optional<std::string>& viewedTimestampUtc() const { return viewedTimestampUtc_; }

  /// Replaces what surveyId() reads.
  void setSurveyId(std::string v) { surveyId_ = std::move(v); }
  /// Replaces what surveyAvailable() reads.
  void setSurveyAvailable(std::optional<bool> v) { surveyAvailable_ = v; }
  /// Replaces what surveyDescription() reads.
  void setSurveyDescription(std::string v) { surveyDescription_ = std::move(v); }
  /// Replaces what surveyUrl() reads.
  void setSurveyUrl(std::string v) { surveyUrl_ = std::move(v); }
  /// Replaces what surveyTitle() reads.
  void setSurveyTitle(std::string v) { surveyTitle_ = std::move(v); }
  /// Replaces what projectId() reads.
  void setProjectId(std::string v) { projectId_ = std::move(v); }
  /// Replaces what lengthOfInterview() reads.
  void setLengthOfInterview(std::int64_t v) { lengthOfInterview_ = v; }
  /// Replaces what thirdPartyUserId() reads.
  void setThirdPartyUserId(std::string v) { thirdPartyUserId_ = std::move(v); }
  /// Replaces what inviteExpirationUtcMs() reads.
  void setInviteExpirationUtcMs(std::optional<std::int64_t> v) { inviteExpirationUtcMs_ = v; }
  /// Replaces what priority() reads.
  void setPriority(std::optional<std::int64_t> v) { priority_ = v; }
  /// Replaces what expirationDateUtcMs() reads.
  void setExpirationDateUtcMs(std::optional<std::int64_t> v) { expirationDateUtcMs_ = v; }
  /// Replaces what viewedTimestampUtc() reads.
  void setViewedTimestampUtc(std::optional<std::string> v) { viewedTimestampUtc_ = std::move(v); }

  /// Equal when every field is.
  bool operator==(const TavloSurvey& other) const;

 private:
  std::string surveyId_;
  std::optional<bool> surveyAvailable_;
  std::string surveyDescription_;
  std::string surveyUrl_;
  std::string surveyTitle_;
  std::string projectId_;
  std::int64_t lengthOfInterview_;
  std::string thirdPartyUserId_;
  std::optional<std::int64_t> inviteExpirationUtcMs_;
  std::optional<std::int64_t> priority_;
  std::optional<std::int64_t> expirationDateUtcMs_;
  std::optional<std::string> viewedTimestampUtc_;
};

/// Implemented by a host that wants every newly downloaded survey
/// (Tavlo::addNewSurveyListener). Called on an SDK thread.
class MURRO_API TavloSurveyDownloadDelegate {
 public:
  virtual ~TavloSurveyDownloadDelegate() = default;
  /// The surveys of one download, in the service's order.
  virtual void handleNewSurvey(const std::vector<TavloSurvey>& newSurvey) = 0;
};

/// Where a stored survey stands with the host. A download stores its surveys
/// as fresh; the host marks those it has dealt with as old. The next download
/// replaces the stored surveys, and with them their states.
enum class TavloSurveyState {
  fresh,  ///< not marked yet (kept as "NEW")
  old,    ///< marked by Tavlo::markSurveyAsOld or Tavlo::markAllSurveysAsOld (kept as "OLD")
};

/// Why a survey the host asked for did not come.
enum class TavloSurveyError {
  featureDisabled,          ///< the configuration turns the feature off
  hasExceededDailyLimit,    ///< today's allowance of requests is used up
  brokenWebToken,           ///< the request could not be signed
  serverConnectivityIssue,  ///< the service could not be reached or answered an error
  noSurveyAvailable,        ///< the service has no survey for this user now
};

/// The error's English description ("No survey is available.").
MURRO_API std::string description(TavloSurveyError error);

}  // namespace murro
