/*
 * Converts survey service answers to TavloSurvey values and back. surveyFrom reads one object
 * through ServiceJsonReader. decodeSurvey applies it to a whole answer, and decodeSurveyList
 * applies it to each element of an array answer, collecting the rejected ones in a
 * LeftOutElements. decodeNoAvailableSurveyResponse reads an object that holds only availability
 * and an optional URL, and encodeSurvey writes camel-case keys that camelCased reads back.
 */
#include "surveys/SurveyCoding.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "surveys/ServiceJson.h"

namespace murro {
namespace {

using json = nlohmann::json;
using Reader = ServiceJsonReader;

Result<TavloSurvey> surveyFrom(const json& value) {
  if (!value.is_object()) return fail(std::string("a survey is not a JSON object"));
  const auto members = camelCased(value);
  Reader r{members, {}};
  // Read in declaration order, so the error names the first bad member.
  auto surveyId = r.text("surveyId");
  auto surveyAvailable = r.optionalBool("surveyAvailable");
  auto surveyDescription = r.text("surveyDescription");
  auto surveyUrl = r.text("surveyUrl");
  auto surveyTitle = r.text("surveyTitle");
  auto projectId = r.text("projectId");
  // lengthOfInterview is required: a missing or non-integer value is an error, and a float such as
  // 12.5 is rejected rather than truncated.
  auto lengthOfInterview = r.integer("lengthOfInterview");
  auto thirdPartyUserId = r.text("thirdPartyUserId");
  auto inviteExpirationUtcMs = r.optionalInteger("inviteExpirationUtcMs");
  auto priority = r.optionalInteger("priority");
  auto expirationDateUtcMs = r.optionalInteger("expirationDateUtcMs");
  auto viewedTimestampUtc = r.optionalText("viewedTimestampUtc");
  // Lengths are checked only when every member read well, so a type error always takes precedence
  // over a length error.
  if (r.error.empty()) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"surveyId", &surveyId},
        {"surveyDescription", &surveyDescription},
        {"surveyUrl", &surveyUrl},
        {"surveyTitle", &surveyTitle},
        {"projectId", &projectId},
        {"thirdPartyUserId", &thirdPartyUserId},
        {"viewedTimestampUtc", viewedTimestampUtc ? &*viewedTimestampUtc : nullptr}};
    for (const auto& [key, text] : texts) {
      // The limit counts std::string bytes, not characters; the first over-long member in this
      // order is the one named.
      if (text && text->size() > kMaxSurveyTextBytes) {
        r.error = "longer than " + std::to_string(kMaxSurveyTextBytes) + " bytes: " + key;
        break;
      }
    }
  }
  TavloSurvey survey(std::move(surveyId), surveyAvailable, std::move(surveyDescription), std::move(surveyUrl),
                     std::move(surveyTitle), std::move(projectId), lengthOfInterview, std::move(thirdPartyUserId),
                     inviteExpirationUtcMs, priority, expirationDateUtcMs, std::move(viewedTimestampUtc));
  if (!r.error.empty()) return fail(std::move(r.error));
  return survey;
}

}  // namespace

Result<TavloSurvey> decodeSurvey(std::string_view text) {
  auto parsed = parseServiceAnswer(text);
  if (!parsed) return fail(parsed.error());
  return surveyFrom(parsed.value());
}

Result<std::vector<TavloSurvey>> decodeSurveyList(std::string_view text, LeftOutElements* leftOut) {
  auto parsed = parseServiceAnswer(text);
  if (!parsed) return fail(parsed.error());
  const json& list = parsed.value();
  if (!list.is_array()) return fail(std::string("the answer is not a JSON array"));
  LeftOutElements problems;
  // Only the first kMaxSurveysPerAnswer elements are decoded; the rest are recorded as a single
  // run.
  const std::size_t taken = std::min(list.size(), kMaxSurveysPerAnswer);
  // For example, with three elements past the cap, one reason covers those three elements and
  // names them "surveys K to K+2", where K is kMaxSurveysPerAnswer.
  if (list.size() > taken)
    problems.add("surveys " + std::to_string(taken) + " to " + std::to_string(list.size() - 1) + ": more than " +
                     std::to_string(kMaxSurveysPerAnswer) + " in one answer",
                 list.size() - taken);
  std::vector<TavloSurvey> out;
  for (std::size_t i = 0; i < taken; ++i) {
    auto survey = surveyFrom(list[i]);
    if (survey) {
      out.push_back(std::move(survey).value());
      continue;
    }
    // The id, when there is one, tells the service which survey it sent wrong.
    problems.add(listElementName("survey", i, list[i], "surveyId") + ": " + survey.error());
  }
  // The list fails only when nothing was kept and something was wrong; an empty array succeeds
  // with no surveys, and a partly bad one succeeds with its good surveys.
  if (out.empty() && !problems.empty()) return fail(problems.describe());
  // leftOut may be null; when it is given, it receives the problems even if there were none.
  if (leftOut) *leftOut = std::move(problems);
  return out;
}

Result<NoAvailableSurveyResponse> decodeNoAvailableSurveyResponse(std::string_view text) {
  auto parsed = parseServiceAnswer(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_object()) return fail(std::string("the answer is not a JSON object"));
  const auto members = camelCased(parsed.value());
  Reader r{members, {}};
  NoAvailableSurveyResponse response;
  response.surveyUrl = r.optionalText("surveyUrl");
  const auto available = r.optionalBool("surveyAvailable");
  // surveyAvailable is the one required member: absent or null gives "missing", while a wrong type
  // keeps optionalBool's message.
  if (!available && r.error.empty()) r.error = "missing: surveyAvailable";
  if (!r.error.empty()) return fail(std::move(r.error));
  response.surveyAvailable = *available;
  return response;
}

std::string encodeSurvey(const TavloSurvey& s) {
  json out = json::object();
  out["surveyId"] = s.surveyId();
  // Optional members are written only when set; absent ones are left out of the object.
  if (s.surveyAvailable()) out["surveyAvailable"] = *s.surveyAvailable();
  out["surveyDescription"] = s.surveyDescription();
  out["surveyUrl"] = s.surveyUrl();
  out["surveyTitle"] = s.surveyTitle();
  out["projectId"] = s.projectId();
  out["lengthOfInterview"] = s.lengthOfInterview();
  out["thirdPartyUserId"] = s.thirdPartyUserId();
  if (s.inviteExpirationUtcMs()) out["inviteExpirationUtcMs"] = *s.inviteExpirationUtcMs();
  if (s.priority()) out["priority"] = *s.priority();
  if (s.expirationDateUtcMs()) out["expirationDateUtcMs"] = *s.expirationDateUtcMs();
  if (s.viewedTimestampUtc()) out["viewedTimestampUtc"] = *s.viewedTimestampUtc();
  // Output is compact, and with the replace handler any invalid UTF-8 in a text becomes U+FFFD
  // instead of making dump throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace murro
