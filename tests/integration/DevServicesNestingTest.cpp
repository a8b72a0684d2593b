// devservices is handed hostile documents on purpose: answer files a test
// wants the SDK to meet, and request bodies that probe the checks. A
// document nested 100,000 deep, wherever it comes in, must leave the
// stand-in serving: answer files it cannot use are served as they are,
// request bodies it cannot use are refused like other garbage. (A token
// cannot carry such a document: the server refuses a query or form past
// 8 KB before any token is read.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/DevServices.h"
#include "support/DevServicesSigner.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::DevServices;
using testing::DevServicesSigner;

constexpr int kLevels = 100000;

std::string nestedArrays() { return std::string(kLevels, '[') + std::string(kLevels, ']'); }

std::string nestedObjects() {
  std::string text;
  for (int i = 0; i < kLevels; ++i) text += "{\"a\":";
  return text + "1" + std::string(kLevels, '}');
}

// A notice the service takes, but for one member nested deep.
std::string noticeWithDeepMember() {
  const json notice = {
      {"notifier", {{"name", "Honeybadger Notifier"}, {"url", "https://murropellik.example"}, {"version", "1"}}},
      {"error", {{"class", "VisitStoreError"}, {"message", "save:disk full"}, {"tags", json::array()}}},
      {"request",
       {{"context",
         {{"user_id", "U-1"},
          {"app_id", "com.example.host"},
          {"app_version", "1.0.0"},
          {"ios_version", "17.4"},
          {"device_type", "iPhone15,2"}}}}},
      {"server", json::object()}};
  std::string text = notice.dump();
  return text.substr(0, text.size() - 1) + ",\"extra\":" + nestedObjects() + "}";
}

TEST(DevServicesNestingTest, ADocumentNestedAHundredThousandDeepLeavesTheStandInServing) {
  testing::ScratchDir files;
  files.write("triggers.json", nestedObjects());
  files.write("places.json", R"([{"lat": 41.88, "lng": -87.63}])");
  DevServices dev("{}", "",
                  {"--triggers", files.file("triggers.json"), "--triggers-around", files.file("places.json")});
  DevServicesSigner signer;
  const std::string deepArrays = nestedArrays();
  const std::string deepObjects = nestedObjects();
  const std::string noticeQuery = "/v1/notices?user_id=U-1&app_id=com.example.host&app_version=1.0.0";
  const std::string apiKey = "X-API-Key: " + signer.deployment.errorNoticeApiKey;
  struct Case {
    const char* name;
    std::optional<std::string> surveys;  // the survey file's text before the request
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::string> headers;
    int status;
    std::optional<std::string> answer;  // the whole answer's body, where it is fixed
  };
  const Case cases[] = {
      {"survey file of nested arrays, single format",
       deepArrays,
       "GET",
       "/v1/survey_availability" + signer.signedQuery("&multi=false"),
       "",
       {},
       200,
       deepArrays},
      {"survey file of nested arrays, multiple format",
       deepArrays,
       "GET",
       "/v1/survey_availability" + signer.signedQuery("&multi=true"),
       "",
       {},
       200,
       deepArrays},
      {"survey file of nested objects",
       deepObjects,
       "GET",
       "/v1/survey_availability" + signer.signedQuery("&multi=true"),
       "",
       {},
       200,
       deepObjects},
      {"a test survey added to a survey file of nested arrays",
       deepArrays,
       "POST",
       "/api/v1/test_survey" + signer.signedQuery(""),
       "",
       {},
       200,
       R"({"created":"test-1"})"},
      {"trigger file of nested objects, with places around it",
       std::nullopt,
       "GET",
       "/api/v1/triggers/active" + signer.signedQuery("&lat=41.88&lng=-87.63&platform=1"),
       "",
       {},
       200,
       deepObjects},
      {"a notice with a member nested deep",
       std::nullopt,
       "POST",
       noticeQuery,
       noticeWithDeepMember(),
       {apiKey, "Content-Type: application/json"},
       422,
       "the body is not a JSON object\n"},
      {"a fault whose path is nested deep",
       std::nullopt,
       "POST",
       "/__faults",
       "{\"path\":" + deepArrays + ",\"status\":500}",
       {},
       400,
       "the body is not a JSON object\n"},
      {"survey metrics nested deep",
       std::nullopt,
       "POST",
       "/survey/metrics" + signer.signedQuery(""),
       deepObjects,
       {"Content-Type: application/json"},
       422,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.surveys) dev.setSurveys(*c.surveys);
    testing::HttpAnswer answer;
    ASSERT_NO_THROW(answer = dev.send(c.method, c.target, c.body, c.headers));
    EXPECT_EQ(answer.status, c.status);
    if (c.answer) {
      EXPECT_TRUE(answer.body == *c.answer) << answer.body.substr(0, 200);
    }
    // Still serving: a crash would refuse this connection.
    ASSERT_NO_THROW(answer = dev.send("GET", "/__status/204"));
    EXPECT_EQ(answer.status, 204);
  }
  EXPECT_EQ(dev.send("GET", "/__faults").body, "[]");
  EXPECT_EQ(dev.notices(), "[]");
}

}  // namespace
}  // namespace murro
