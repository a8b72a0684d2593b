#pragma once
// Reading the survey service's JSON answers: keys are matched after snake
// case becomes camel case ("survey_id" and "surveyId" alike), a missing
// required member or one of the wrong type is remembered as the first error
// (naming the member), and absent or null optional members stay empty.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Result.h"

namespace murro {

// "survey_id" -> "surveyId": each underscore dropped, the letter after it capitalised.
std::string camelCaseKey(std::string_view key);

// The answer parsed, or why not (not JSON, nested too deeply to parse safely).
Result<nlohmann::json> parseServiceAnswer(std::string_view text);

// The object's members under their camel-case names. When two keys map to
// the same name ("survey_id" and "surveyId"), the later one wins, as a
// decoder reading the members in order would have it.
std::map<std::string, const nlohmann::json*> camelCased(const nlohmann::json& object);

struct ServiceJsonReader {
  const std::map<std::string, const nlohmann::json*>& members;
  std::string error;  // the first problem; empty while there is none

  const nlohmann::json* find(const char* key) const;
  std::string text(const char* key);
  std::optional<std::string> optionalText(const char* key);
  // Whole numbers only, within 64 bits.
  std::optional<std::int64_t> optionalInteger(const char* key);
  std::int64_t integer(const char* key);
  // Any finite JSON number.
  std::optional<double> optionalNumber(const char* key);
  double number(const char* key);
  std::optional<bool> optionalBool(const char* key);
};

// "survey 3 (id \"S9\")": an element of an answer's list by its place and,
// where it has a text under `idKey` (camel case), its id, cut short as it
// comes from outside.
std::string listElementName(const char* kind, std::size_t index, const nlohmann::json& element, const char* idKey);

// The elements of an answer's list that were left out one by one, for one
// error per answer: the first few are named, the rest only counted, so that
// an answer of thousands of bad elements neither makes thousands of stored
// errors nor one error as large as itself.
class LeftOutElements {
 public:
  static constexpr std::size_t kNamed = 5;

  // `why` names the element ("survey 3 (id ...)") and what was wrong with
  // it, or a run of `elements` left out for one reason.
  void add(std::string why, std::size_t elements = 1);
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // "survey 3 (id \"a\"): missing: surveyUrl; ...; and 12 more".
  std::string describe() const;

 private:
  std::vector<std::string> named_;
  std::size_t namedElements_ = 0;
  std::size_t count_ = 0;
};

}  // namespace murro
