/*
 * Holds one survey record as plain values: a member-wise constructor, equality over every field,
 * and a free function giving the readable text for each survey error.
 */
#include "murropellik/TavloSurvey.h"

namespace murro {

TavloSurvey::TavloSurvey(std::string surveyId, std::optional<bool> surveyAvailable, std::string surveyDescription,
                         std::string surveyUrl, std::string surveyTitle, std::string projectId,
                         std::int64_t lengthOfInterview, std::string thirdPartyUserId,
                         std::optional<std::int64_t> inviteExpirationUtcMs, std::optional<std::int64_t> priority,
                         std::optional<std::int64_t> expirationDateUtcMs, std::optional<std::string> viewedTimestampUtc)
    : surveyId_(std::move(surveyId)),
      surveyAvailable_(surveyAvailable),
      surveyDescription_(std::move(surveyDescription)),
      surveyUrl_(std::move(surveyUrl)),
      surveyTitle_(std::move(surveyTitle)),
      projectId_(std::move(projectId)),
      lengthOfInterview_(lengthOfInterview),
      thirdPartyUserId_(std::move(thirdPartyUserId)),
      inviteExpirationUtcMs_(inviteExpirationUtcMs),
      priority_(priority),
      expirationDateUtcMs_(expirationDateUtcMs),
      viewedTimestampUtc_(std::move(viewedTimestampUtc)) {}

// All twelve fields take part, so two records differing only in, say, priority are unequal. An
// optional field matches only when both are empty, or both are set to equal values.
bool TavloSurvey::operator==(const TavloSurvey& o) const {
  return surveyId_ == o.surveyId_ && surveyAvailable_ == o.surveyAvailable_ &&
         surveyDescription_ == o.surveyDescription_ && surveyUrl_ == o.surveyUrl_ && surveyTitle_ == o.surveyTitle_ &&
         projectId_ == o.projectId_ && lengthOfInterview_ == o.lengthOfInterview_ &&
         thirdPartyUserId_ == o.thirdPartyUserId_ && inviteExpirationUtcMs_ == o.inviteExpirationUtcMs_ &&
         priority_ == o.priority_ && expirationDateUtcMs_ == o.expirationDateUtcMs_ &&
         viewedTimestampUtc_ == o.viewedTimestampUtc_;
}

std::string description(TavloSurveyError error) {
  switch (error) {
    case TavloSurveyError::featureDisabled:
      return "Insert Test Survey is not enabled";
    case TavloSurveyError::hasExceededDailyLimit:
      return "Daily limit has been exceeded.";
    case TavloSurveyError::brokenWebToken:
      return "Broken Web Token.";
    case TavloSurveyError::serverConnectivityIssue:
      return "Server connectivity issue.";
    case TavloSurveyError::noSurveyAvailable:
      return "No survey is available.";
  }
  // Reached only by a value outside the named enumerators, such as one cast from an integer. It
  // gets the same text as noSurveyAvailable.
  return "No survey is available.";
}

}  // namespace murro
