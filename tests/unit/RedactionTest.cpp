#include <gtest/gtest.h>

#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/Redaction.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::RecordingEventRecorder;
using murro::testing::TestSandbox;

namespace {

const std::string kToken = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJ1c2VyX2lkIjoiNDIifQ.kV0iYS1nbmF0dXJl";
const std::string kSecretUrl =
    "https://surveys.example/v1/survey_availability?access_id=5b1f0c7e-0000-4d6b-8e41-2c9f7a0d3b58&jwt=" + kToken +
    "&user_id=U1";
const std::string kRedactedUrl =
    "https://surveys.example/v1/survey_availability?access_id=<redacted>&jwt=<redacted>&user_id=U1";

}  // namespace

TEST(RedactionTest, SecretValuesAreReplacedAndEverythingElseKept) {
  const std::pair<std::string, std::string> cases[] = {
      {kSecretUrl, kRedactedUrl},
      {"access_id=abc&jwt=" + kToken + "&user_id=u", "access_id=<redacted>&jwt=<redacted>&user_id=u"},
      {"Sending request to https://m.example/survey/metrics?jwt=t1#frag", "Sending request to https://m.example/survey/metrics?jwt=<redacted>#frag"},
      {"{\"a_key\": \"AKIAEXAMPLE\", \"s_key\":\"wJalrXUtnFEMI\", \"id\": 3}",
       "{\"a_key\": \"<redacted>\", \"s_key\":\"<redacted>\", \"id\": 3}"},
      {"{\n  \"aKey\" : \"AKIA1\",\n  \"sKey\" : \"a\\\"b\",\n  \"x\" : 1\n}",
       "{\n  \"aKey\" : \"<redacted>\",\n  \"sKey\" : \"<redacted>\",\n  \"x\" : 1\n}"},
      {"[\"aKey\": AKIA123, \"id\": 3]", "[\"aKey\": <redacted>, \"id\": 3]"},
      {"<key>sKey</key>\n\t<string>wJalr/XUtn+FEMI</string>", "<key>sKey</key>\n\t<string><redacted></string>"},
      {"X-API-Key: 0a1b2c3d", "X-API-Key: <redacted>"},
      {"x-api-key=0a1b2c3d&p=1", "x-api-key=<redacted>&p=1"},
      {"{\"api_key\":\"0a1b2c3d\",\"apiKey\":\"9f8e7d6c\"}", "{\"api_key\":\"<redacted>\",\"apiKey\":\"<redacted>\"}"},
      {"Authorization: Bearer " + kToken, "Authorization: Bearer <redacted>"},
      // Names inside other words, mentions without a value, and harmless texts stay.
      {"Error signing JWT: key too short", "Error signing JWT: key too short"},
      {"jwtHelper built; monkey=1; the sKey is missing", "jwtHelper built; monkey=1; the sKey is missing"},
      {"user_id=5&app_id=com.example", "user_id=5&app_id=com.example"},
      {"Wifi ON", "Wifi ON"},
      {"jwt=", "jwt="},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redactSecrets(input), expected) << input;
}

TEST(RedactionTest, EveryTracerSinkGetsTheRedactedText) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);

  Tracer::logMessageToFile("Sending request to " + kSecretUrl, "src/net/HttpRequestHelper.cpp", "f()", 1);
  Tracer::logErrorToFile("failed: " + kSecretUrl, "src/net/HttpRequestHelper.cpp", "g()", 2);
  Tracer::fatalLogError("ConfigurationController", "parse", "{\"a_key\": \"AKIAEXAMPLE\"}");
  Tracer::unRecordableError("lost " + kSecretUrl);

  EXPECT_EQ(sandbox.console().consoleLines(),
            (std::vector<std::string>{
                "HttpRequestHelper.f():Sending request to " + kRedactedUrl,
                "!!!ERROR LOGGING!!!: HttpRequestHelper.g():failed: " + kRedactedUrl,
                "----------!!!FATAL ERROR LOGGING!!!----------: ConfigurationController.parse:{\"a_key\": \"<redacted>\"}",
            }));
  EXPECT_EQ(sandbox.console().stdoutLines(),
            std::vector<std::string>{"-----------UNRECOVERABLE ERROR--------------: lost " + kRedactedUrl});
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[0].details.at("msg").asString(), "Sending request to " + kRedactedUrl);
  EXPECT_EQ(*events[1].details.at("msg").asString(), "{\"a_key\": \"<redacted>\"}");
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "failed: " + kRedactedUrl);
  setSharedEventRecorder(nullptr);
}
