#pragma once
// Surveys as the host sees them: the record of one downloaded survey, the
// listener a host registers for new ones, and the public survey error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"

namespace murro {

// The read-only view of a survey given to callers of a download.
class MURRO_API ISurvey {
 public:
  virtual ~ISurvey() = default;
  virtual const std::string& surveyId() const = 0;
  virtual std::optional<bool> surveyAvailable() const = 0;
  virtual const std::string& surveyDescription() const = 0;
  virtual const std::string& surveyUrl() const = 0;
  virtual const std::string& surveyTitle() const = 0;
  virtual const std::string& projectId() const = 0;
  virtual std::int64_t lengthOfInterview() const = 0;
  virtual const std::string& thirdPartyUserId() const = 0;
  virtual std::optional<std::int64_t> inviteExpirationUtcMs() const = 0;
};

// One survey from the survey service. A value: copied, compared and changed
// freely. Times are milliseconds since 1970, UTC.
class MURRO_API TavloSurvey final : public ISurvey {
 public:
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
  std::optional<std::int64_t> priority() const { return priority_; }
  std::optional<std::int64_t> expirationDateUtcMs() const { return expirationDateUtcMs_; }
  const std::optional<std::string>& viewedTimestampUtc() const { return viewedTimestampUtc_; }

  void setSurveyId(std::string v) { surveyId_ = std::move(v); }
  void setSurveyAvailable(std::optional<bool> v) { surveyAvailable_ = v; }
  void setSurveyDescription(std::string v) { surveyDescription_ = std::move(v); }
  void setSurveyUrl(std::string v) { surveyUrl_ = std::move(v); }
  void setSurveyTitle(std::string v) { surveyTitle_ = std::move(v); }
  void setProjectId(std::string v) { projectId_ = std::move(v); }
  void setLengthOfInterview(std::int64_t v) { lengthOfInterview_ = v; }
  void setThirdPartyUserId(std::string v) { thirdPartyUserId_ = std::move(v); }
  void setInviteExpirationUtcMs(std::optional<std::int64_t> v) { inviteExpirationUtcMs_ = v; }
  void setPriority(std::optional<std::int64_t> v) { priority_ = v; }
  void setExpirationDateUtcMs(std::optional<std::int64_t> v) { expirationDateUtcMs_ = v; }
  void setViewedTimestampUtc(std::optional<std::string> v) { viewedTimestampUtc_ = std::move(v); }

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

// Implemented by a host that wants every newly downloaded survey
// (Tavlo::addNewSurveyListener). Called on an SDK thread.
class MURRO_API TavloSurveyDownloadDelegate {
 public:
  virtual ~TavloSurveyDownloadDelegate() = default;
  virtual void handleNewSurvey(const std::vector<TavloSurvey>& newSurvey) = 0;
};

// Why a survey the host asked for did not come.
enum class TavloSurveyError {
  featureDisabled,
  hasExceededDailyLimit,
  brokenWebToken,
  serverConnectivityIssue,
  noSurveyAvailable,
};

// The error's English description ("No survey is available.").
MURRO_API std::string description(TavloSurveyError error);

}  // namespace murro
