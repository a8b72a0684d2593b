#pragma once
// The survey service's answers in and out of JSON. Keys are matched after
// snake case becomes camel case ("survey_id" and "surveyId" alike). A missing
// required key or a value of the wrong type fails the whole decode with a
// text saying which; absent or null optional keys leave the field empty.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "murropellik/TavloSurvey.h"
#include "surveys/ServiceJson.h"

namespace murro {

// Bounds on what one answer may make the SDK keep. A text of a survey is
// bounded as a configuration text is (64 KiB of UTF-8); a survey with a
// longer one does not decode. Of a list, only the first surveys are taken: a
// service offers a user a handful at a time, and every survey taken is stored
// and may be handed to the host.
inline constexpr std::size_t kMaxSurveyTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxSurveysPerAnswer = 100;

// The service's answer when nothing is waiting.
struct NoAvailableSurveyResponse {
  std::optional<std::string> surveyUrl;
  bool surveyAvailable = false;
};

Result<TavloSurvey> decodeSurvey(std::string_view json);
// A list in which one survey fails to decode keeps the others: each survey
// left out (and the surveys past kMaxSurveysPerAnswer) is told to `leftOut`
// when given. A list of which nothing decodes fails as a whole.
Result<std::vector<TavloSurvey>> decodeSurveyList(std::string_view json, LeftOutElements* leftOut = nullptr);
Result<NoAvailableSurveyResponse> decodeNoAvailableSurveyResponse(std::string_view json);
// The record with its own key names (camel case), as the decoder reads it back.
std::string encodeSurvey(const TavloSurvey& survey);

}  // namespace murro
