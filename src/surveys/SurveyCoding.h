#pragma once
// The survey service's answers in and out of JSON. Keys are matched after
// snake case becomes camel case ("survey_id" and "surveyId" alike). A missing
// required key or a value of the wrong type fails the whole decode with a
// text saying which; absent or null optional keys leave the field empty.
#include <string>
#include <string_view>
#include <vector>

#include "murropellik/TavloSurvey.h"
#include "platform/Result.h"
#include "surveys/ServiceJson.h"

namespace murro {

// The service's answer when nothing is waiting.
struct NoAvailableSurveyResponse {
  std::optional<std::string> surveyUrl;
  bool surveyAvailable = false;
};

Result<TavloSurvey> decodeSurvey(std::string_view json);
Result<std::vector<TavloSurvey>> decodeSurveyList(std::string_view json);
Result<NoAvailableSurveyResponse> decodeNoAvailableSurveyResponse(std::string_view json);
// The record with its own key names (camel case), as the decoder reads it back.
std::string encodeSurvey(const TavloSurvey& survey);

}  // namespace murro
