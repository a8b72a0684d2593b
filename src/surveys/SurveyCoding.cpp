#include "surveys/SurveyCoding.h"

#include <cctype>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/JsonDepth.h"

namespace murro {
namespace {

using json = nlohmann::json;

// Deeper answers are refused before nlohmann's recursive parser sees them.
constexpr int kMaxDepth = 32;

Result<json> parse(std::string_view text) {
  if (jsonNestsDeeperThan(text, kMaxDepth)) return fail(std::string("the answer is nested too deeply"));
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail(std::string("the answer is not JSON"));
  return parsed;
}

// The object's members under their camel-case names. When two keys map to
// the same name ("survey_id" and "surveyId"), the later one wins, as a
// decoder reading the members in order would have it.
std::map<std::string, const json*> camelCased(const json& object) {
  std::map<std::string, const json*> out;
  for (auto it = object.begin(); it != object.end(); ++it) out[camelCaseKey(it.key())] = &it.value();
  return out;
}

struct Reader {
  const std::map<std::string, const json*>& members;
  std::string error;

  const json* find(const char* key) const {
    auto it = members.find(key);
    return it == members.end() || it->second->is_null() ? nullptr : it->second;
  }
  std::string text(const char* key) {
    const json* v = find(key);
    if (!v || !v->is_string()) {
      if (error.empty()) error = std::string(v ? "not a string: " : "missing: ") + key;
      return {};
    }
    return v->get<std::string>();
  }
  std::optional<std::string> optionalText(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      if (error.empty()) error = std::string("not a string: ") + key;
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<std::int64_t> optionalInteger(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Whole numbers only, within 64 bits: 1.5 or 1e30 is no count of milliseconds.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() >
                                                                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
      return v->get<std::int64_t>();
    if (error.empty()) error = std::string("not a 64-bit integer: ") + key;
    return std::nullopt;
  }
  std::int64_t integer(const char* key) {
    if (!find(key)) {
      if (error.empty()) error = std::string("missing: ") + key;
      return 0;
    }
    return optionalInteger(key).value_or(0);
  }
  std::optional<bool> optionalBool(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
      if (error.empty()) error = std::string("not a boolean: ") + key;
      return std::nullopt;
    }
    return v->get<bool>();
  }
};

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
  auto lengthOfInterview = r.integer("lengthOfInterview");
  auto thirdPartyUserId = r.text("thirdPartyUserId");
  auto inviteExpirationUtcMs = r.optionalInteger("inviteExpirationUtcMs");
  auto priority = r.optionalInteger("priority");
  auto expirationDateUtcMs = r.optionalInteger("expirationDateUtcMs");
  auto viewedTimestampUtc = r.optionalText("viewedTimestampUtc");
  TavloSurvey survey(std::move(surveyId), surveyAvailable, std::move(surveyDescription), std::move(surveyUrl),
                     std::move(surveyTitle), std::move(projectId), lengthOfInterview, std::move(thirdPartyUserId),
                     inviteExpirationUtcMs, priority, expirationDateUtcMs, std::move(viewedTimestampUtc));
  if (!r.error.empty()) return fail(std::move(r.error));
  return survey;
}

}  // namespace

std::string camelCaseKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  for (const char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

Result<TavloSurvey> decodeSurvey(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(parsed.error());
  return surveyFrom(parsed.value());
}

Result<std::vector<TavloSurvey>> decodeSurveyList(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_array()) return fail(std::string("the answer is not a JSON array"));
  std::vector<TavloSurvey> out;
  for (const auto& element : parsed.value()) {
    auto survey = surveyFrom(element);
    if (!survey) return fail("survey " + std::to_string(out.size()) + ": " + survey.error());
    out.push_back(std::move(survey).value());
  }
  return out;
}

Result<NoAvailableSurveyResponse> decodeNoAvailableSurveyResponse(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_object()) return fail(std::string("the answer is not a JSON object"));
  const auto members = camelCased(parsed.value());
  Reader r{members, {}};
  NoAvailableSurveyResponse response;
  response.surveyUrl = r.optionalText("surveyUrl");
  const auto available = r.optionalBool("surveyAvailable");
  if (!available && r.error.empty()) r.error = "missing: surveyAvailable";
  if (!r.error.empty()) return fail(std::move(r.error));
  response.surveyAvailable = *available;
  return response;
}

std::string encodeSurvey(const TavloSurvey& s) {
  json out = json::object();
  out["surveyId"] = s.surveyId();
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
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace murro
