// The survey service's answers decoded: both key spellings, required and
// optional members, wrong types, and the no-survey answer.
#include "surveys/SurveyCoding.h"

#include <gtest/gtest.h>

namespace murro {
namespace {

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
  EXPECT_EQ(camelCaseKey("invite_expiration_utc_ms"), "inviteExpirationUtcMs");
  EXPECT_EQ(camelCaseKey("surveyId"), "surveyId");
}

TEST(SurveyCodingTest, AbsentOrNullOptionalsLeaveTheirFieldsEmpty) {
  auto s = decodeSurvey(R"({"surveyId":"S","surveyDescription":"d","surveyUrl":"u","surveyTitle":"t",
    "projectId":"p","lengthOfInterview":1,"thirdPartyUserId":"x","priority":null,"surveyAvailable":null})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value().surveyAvailable(), std::nullopt);
  EXPECT_EQ(s.value().priority(), std::nullopt);
  EXPECT_EQ(s.value().inviteExpirationUtcMs(), std::nullopt);
  EXPECT_EQ(s.value().viewedTimestampUtc(), std::nullopt);
}

TEST(SurveyCodingTest, AMissingRequiredMemberOrAWrongTypeFailsTheWholeSurvey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"survey_available":false})", "missing: surveyId"},
      {R"({"survey_id":7,"survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x"})", "not a string: surveyId"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1.5,"third_party_user_id":"x"})", "not a 64-bit integer: lengthOfInterview"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x","priority":18446744073709551615})",
       "not a 64-bit integer: priority"},
      {R"({"survey_id":"S","survey_description":"d","survey_url":"u","survey_title":"t","project_id":"p",
          "length_of_interview":1,"third_party_user_id":"x","survey_available":"yes"})", "not a boolean: surveyAvailable"},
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

TEST(SurveyCodingTest, AListDecodesInOrderAndOneBadSurveyFailsIt) {
  auto list = decodeSurveyList(std::string("[") + kSnake + "," + kSnake + "]");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value().size(), 2u);
  EXPECT_TRUE(decodeSurveyList("[]").ok());
  EXPECT_FALSE(decodeSurveyList(std::string("[") + kSnake + ",{}]").ok());
  EXPECT_FALSE(decodeSurveyList(kSnake).ok());
  EXPECT_FALSE(decodeSurveyList(std::string(100000, '[')).ok());
}

TEST(SurveyCodingTest, TheNoSurveyAnswerNeedsItsAvailabilityFlag) {
  auto none = decodeNoAvailableSurveyResponse(R"({"survey_available":false,"survey_url":null})");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().surveyAvailable);
  EXPECT_EQ(none.value().surveyUrl, std::nullopt);
  EXPECT_FALSE(decodeNoAvailableSurveyResponse(R"({"survey_url":"u"})").ok());
  EXPECT_FALSE(decodeNoAvailableSurveyResponse("[]").ok());
}

}  // namespace
}  // namespace murro
