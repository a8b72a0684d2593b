// The survey service's answers decoded: both key spellings, required and
// optional members, wrong types, and the no-survey answer.
#include "surveys/SurveyCoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

// Every member is spelled in snake_case, optional ones included, and the expiration values need
// more than 32 bits.
const char* kSnake = R"({"survey_id":"S1","survey_available":true,"survey_description":"About you",
  "survey_url":"https://surveys.example/s/1","survey_title":"Title","project_id":"P9","length_of_interview":12,
  "third_party_user_id":"host-7","invite_expiration_utc_ms":1800000000123,"priority":2,
  "expiration_date_utc_ms":1800000999000,"viewed_timestamp_utc":"2027-01-15T08:00:00Z"})";

TEST(SurveyCodingTest, SnakeAndCamelCaseKeysFillTheSameSurvey) {
  auto snake = decodeSurvey(kSnake);
  ASSERT_TRUE(snake.ok()) << snake.error();
  const TavloSurvey& s = snake.value();
  EXPECT_EQ(s.surveyId(), "S1");
  EXPECT_EQ(s.surveyAvailable(), true);
  EXPECT_EQ(s.lengthOfInterview(), 12);
  EXPECT_EQ(s.inviteExpirationUtcMs(), 1800000000123);
  EXPECT_EQ(s.priority(), 2);
  EXPECT_EQ(s.viewedTimestampUtc(), "2027-01-15T08:00:00Z");
  // The record's own spelling, as the encoder writes it, reads back the same.
  auto camel = decodeSurvey(encodeSurvey(s));
  ASSERT_TRUE(camel.ok()) << camel.error();
  EXPECT_EQ(camel.value(), s);
  // Each underscore is dropped and the letter after it upper-cased. A key already in camelCase is
  // returned unchanged.
  EXPECT_EQ(camelCaseKey("invite_expiration_utc_ms"), "inviteExpirationUtcMs");
  EXPECT_EQ(camelCaseKey("surveyId"), "surveyId");
}

TEST(SurveyCodingTest, AbsentOrNullOptionalsLeaveTheirFieldsEmpty) {
  // Absent members (inviteExpirationUtcMs, viewedTimestampUtc) and explicit nulls (priority,
  // surveyAvailable) both end as nullopt.
  auto s = decodeSurvey(R"({"surveyId":"S","surveyDescription":"d","surveyUrl":"u","surveyTitle":"t",
    "projectId":"p","lengthOfInterview":1,"thirdPartyUserId":"x","priority":null,"surveyAvailable":null})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value().surveyAvailable(), std::nullopt);
  EXPECT_EQ(s.value().priority(), std::nullopt);
  EXPECT_EQ(s.value().inviteExpirationUtcMs(), std::nullopt);
  EXPECT_EQ(s.value().viewedTimestampUtc(), std::nullopt);
}

TEST(SurveyCodingTest, AMissingRequiredMemberOrAWrongTypeFailsTheWholeSurvey) {
  // Errors name one member, always in camelCase, even when the input was snake_case.
  // 18446744073709551615 fits no signed 64-bit integer and is rejected like 1.5. Empty text counts
  // as not JSON.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"survey_available":false})", "missing: surveyId"},
      {R"({"survey_id":7,"survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x"})",
       "not a string: surveyId"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1.5,"third_party_user_id":"x"})",
       "not a 64-bit integer: lengthOfInterview"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x","priority":18446744073709551615})",
       "not a 64-bit integer: priority"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x","survey_available":"yes"})",
       "not a boolean: surveyAvailable"},
      {R"(["not","an","object"])", "a survey is not a JSON object"},
      {"not json", "the answer is not JSON"},
      {"", "the answer is not JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto s = decodeSurvey(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error(), error) << text;
  }
}

// A survey of the list with this id and these members after the required ones.
std::string listed(const std::string& id, const std::string& extra = "") {
  // extra must start with a comma. A key in it that repeats a required one, such as survey_title,
  // appears twice, and the tests here expect the later value to be the one decoded.
  return R"({"survey_id":")" + id + R"(","survey_description":"d","survey_url":"u","survey_title":"t",
    "project_id":"p","length_of_interview":1,"third_party_user_id":"x")" +
         extra + "}";
}

std::string listOf(const std::vector<std::string>& surveys) {
  std::string out = "[";
  // out.size() > 1 once anything follows the bracket, so a comma precedes every survey but the
  // first.
  for (const auto& s : surveys) out += (out.size() > 1 ? "," : "") + s;
  return out + "]";
}

std::vector<std::string> ids(const std::vector<TavloSurvey>& surveys) {
  std::vector<std::string> out;
  for (const auto& s : surveys) out.push_back(s.surveyId());
  return out;
}

// A bad element is dropped and described by its index in the list, plus its id when it has one.
// The whole list fails only when it is not a list, is nested too deeply, or is non-empty with
// nothing decoding. "[]" succeeds, empty.
TEST(SurveyCodingTest, ABadSurveyOfAListIsLeftOutAndTheOthersKeptInOrder) {
  // One byte past the text limit.
  const std::string tooLong(kMaxSurveyTextBytes + 1, 't');
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> kept;  // empty with `fails`
    std::string leftOut;            // how the left-out surveys are told
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"all good", listOf({listed("A"), listed("B")}), {"A", "B"}, ""},
      {"empty", "[]", {}, ""},
      {"priority past 64 bits",
       listOf({listed("A"), listed("B", R"(,"priority":18446744073709551616)"), listed("C")}),
       {"A", "C"},
       R"(survey 1 (id "B"): not a 64-bit integer: priority)"},
      {"missing member and no object",
       listOf({"{}", listed("B"), "7"}),
       {"B"},
       "survey 0: missing: surveyId; survey 2: a survey is not a JSON object"},
      {"title too long",
       listOf({listed("A", R"(,"survey_title":")" + tooLong + "\""), listed("B")}),
       {"B"},
       R"(survey 0 (id "A"): longer than 65536 bytes: surveyTitle)"},
      {"nothing decodes", listOf({"{}", listed("B", R"(,"priority":1.5)")}), {}, "", true},
      {"not a list", listed("A"), {}, "", true},
      {"nested too deeply", std::string(100000, '['), {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeftOutElements leftOut;
    auto list = decodeSurveyList(c.json, &leftOut);
    ASSERT_EQ(list.ok(), !c.fails) << (list.ok() ? "" : list.error());
    if (c.fails) continue;
    EXPECT_EQ(ids(list.value()), c.kept);
    EXPECT_EQ(leftOut.describe(), c.leftOut);
  }
}

// Only the first 100 are read. Of indices 0 to 99, the 34 multiples of 3 are bad, leaving 66, from
// S1 to S98. That gives 184 left out: the 150 unread plus 34.
TEST(SurveyCodingTest, AFloodOfSurveysIsCutAtTheLimitAndToldInOneBoundedText) {
  // 250 surveys: every third one bad, and more than one answer may carry.
  std::vector<std::string> surveys;
  for (int i = 0; i < 250; ++i)
    surveys.push_back(i % 3 == 0 ? listed("S" + std::to_string(i), R"(,"priority":"x")")
                                 : listed("S" + std::to_string(i)));
  LeftOutElements leftOut;
  auto list = decodeSurveyList(listOf(surveys), &leftOut);
  ASSERT_TRUE(list.ok());
  // Of the first 100, the 34 bad ones are left out; the 150 past them are not read.
  EXPECT_EQ(list.value().size(), 66u);
  EXPECT_EQ(list.value().front().surveyId(), "S1");
  EXPECT_EQ(list.value().back().surveyId(), "S98");
  EXPECT_EQ(leftOut.count(), 150u + 34u);
  // The cut range comes first, then the first four bad surveys individually, and the other 30 of
  // the 34 summed up in one count.
  EXPECT_EQ(
      leftOut.describe(),
      "surveys 100 to 249: more than 100 in one answer; "
      R"(survey 0 (id "S0"): not a 64-bit integer: priority; survey 3 (id "S3"): not a 64-bit integer: priority; )"
      R"(survey 6 (id "S6"): not a 64-bit integer: priority; survey 9 (id "S9"): not a 64-bit integer: priority; )"
      "and 30 more");
}

TEST(SurveyCodingTest, ASingleSurveyWithATextPastTheLimitDoesNotDecode) {
  // Exactly at the limit decodes and keeps every byte. One more byte fails each text member,
  // optional viewed_timestamp_utc included.
  const std::string atLimit(kMaxSurveyTextBytes, 'd');
  auto fits = decodeSurvey(listed("A", R"(,"survey_description":")" + atLimit + "\""));
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits.value().surveyDescription().size(), kMaxSurveyTextBytes);
  for (const char* key : {"survey_id", "survey_description", "survey_url", "survey_title", "project_id",
                          "third_party_user_id", "viewed_timestamp_utc"}) {
    SCOPED_TRACE(key);
    auto s = decodeSurvey(listed("A", std::string(R"(,")") + key + R"(":")" + atLimit + "x\""));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "longer than 65536 bytes: " + camelCaseKey(key));
  }
}

TEST(SurveyCodingTest, TheNoSurveyAnswerNeedsItsAvailabilityFlag) {
  // A null survey_url gives nullopt. Without survey_available, or as an array, the answer does not
  // decode.
  auto none = decodeNoAvailableSurveyResponse(R"({"survey_available":false,"survey_url":null})");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().surveyAvailable);
  EXPECT_EQ(none.value().surveyUrl, std::nullopt);
  EXPECT_FALSE(decodeNoAvailableSurveyResponse(R"({"survey_url":"u"})").ok());
  EXPECT_FALSE(decodeNoAvailableSurveyResponse("[]").ok());
}

}  // namespace
}  // namespace murro
