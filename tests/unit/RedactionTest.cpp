#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/ConfigurationManager.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Redaction.h"
#include "diagnostics/Tracer.h"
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

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RedactionTest, SecretValuesAreReplacedAndEverythingElseKept) {
  const std::pair<std::string, std::string> cases[] = {
      {kSecretUrl, kRedactedUrl},
      {"access_id=abc&jwt=" + kToken + "&user_id=u", "access_id=<redacted>&jwt=<redacted>&user_id=u"},
      {"Sending request to https://m.example/survey/metrics?jwt=t1#frag",
       "Sending request to https://m.example/survey/metrics?jwt=<redacted>#frag"},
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

  EXPECT_EQ(
      sandbox.console().consoleLines(),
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

// Every JSON reader (and so whoever reads the log later) decodes escapes in a
// member name; so must the redaction, or an escaped name walks a key through.
TEST(RedactionTest, NamesWrittenWithEscapesAreFoundAsTheirReadersDecodeThem) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"s\u005fkey": "wJalrXUtnFEMI"})", R"({"s\u005fkey": "<redacted>"})"},
      {R"({"a\u005Fkey":"AKIAEXAMPLE"})", R"({"a\u005Fkey":"<redacted>"})"},
      // No "key" left in the text at all, and every character escaped.
      {R"({"s_k\u0065y" : "wJalr"})", R"({"s_k\u0065y" : "<redacted>"})"},
      {R"({"\u0073\u005f\u006b\u0065\u0079":"wJalr"})", R"({"\u0073\u005f\u006b\u0065\u0079":"<redacted>"})"},
      // Names split by several escapes, and every kind of secret name.
      {R"({"s\u005f\u006bey":"wJalr", "\u0061Key":"AKIA1", "\u0073K\u0065y":"wJ2"})",
       R"({"s\u005f\u006bey":"<redacted>", "\u0061Key":"<redacted>", "\u0073K\u0065y":"<redacted>"})"},
      {R"({"jw\u0074":"opaque-token", "acc\u0065ss_id":"5b1f0c7e"})",
       R"({"jw\u0074":"<redacted>", "acc\u0065ss_id":"<redacted>"})"},
      {R"({"api\u005fkey":"0a1b","api\u004bey":"9f8e"})",
       R"({"api\u005fkey":"<redacted>","api\u004bey":"<redacted>"})"},
      // A header name is matched in any case, escaped or not.
      {R"({"x\u002dapi\u002DKEY": "0a1b2c3d"})", R"({"x\u002dapi\u002DKEY": "<redacted>"})"},
      // Values with escapes of their own go whole, "\/" included.
      {R"({"s\u005fkey":"wJalr\/XUtn+FEMI\"x"})", R"({"s\u005fkey":"<redacted>"})"},
      // A JSON document inside a JSON string (a response body in an error's
      // details): its quotes are escaped, its names may be too.
      {R"({"data" : "{\"security\":{\"s_key\":\"wJalrXUtnFEMI\",\"id\":3}}"})",
       R"({"data" : "{\"security\":{\"s_key\":\"<redacted>\",\"id\":3}}"})"},
      {R"({"data":"{\"s\\u005fkey\":\"wJalr\\\/XUtn\"}"})", R"({"data":"{\"s\\u005fkey\":\"<redacted>\"}"})"},
      {R"("{\"d\":\"{\\\"sKey\\\":\\\"wJalr\\\"}\"}")", R"("{\"d\":\"{\\\"sKey\\\":\\\"<redacted>\\\"}\"}")"},
      // Property-list keys written with character references.
      {"<key>s&#95;key</key>\n\t<string>wJalr/XUtn</string>", "<key>s&#95;key</key>\n\t<string><redacted></string>"},
      {"<key>a&#x5F;key</key><string>AKIA1</string>", "<key>a&#x5F;key</key><string><redacted></string>"},
      // Other names, malformed escapes and escapes without a secret stay as they were.
      {R"({"s\u005fkeys": "x", "t\u0065xt": "caf\u00e9 \/ \"q\""})",
       R"({"s\u005fkeys": "x", "t\u0065xt": "caf\u00e9 \/ \"q\""})"},
      {R"({"s\u005gkey": "x", "s\u005": "y"})", R"({"s\u005gkey": "x", "s\u005": "y"})"},
      {R"(path C:\temp\"quoted\" and "a\nb")", R"(path C:\temp\"quoted\" and "a\nb")"},
      {"<key>s&#95;keys</key><string>x</string>&#", "<key>s&#95;keys</key><string>x</string>&#"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redactSecrets(input), expected) << input;
}

// What the fault looked like in the field: a configuration document whose
// key names were escaped fails to decode and is traced raw, and an error
// response carrying the same document is traced inside its details. Neither
// may leave a key in the file log.
TEST(RedactionTest, AConfigurationWithEscapedKeyNamesLeavesNoSecretInTheFileLog) {
  TestSandbox sandbox;
  const std::string document =
      R"({"id": "not a number", "security": {"a\u005fkey": "AKIAESCAPEDACCESS", "s\u005f\u006bey": "wJalrESCAPEDSECRET"}})";
  EXPECT_FALSE(ConfigurationManager::instance()->parse(document).has_value());
  Tracer::logErrorToFile(Tracer::toJSON(PlistValue(PlistDict{{"statusCode", "500"}, {"data", document}})),
                         "src/net/HttpRequestHelper.cpp", "onComplete(_:request:simpleCallback:)", 1);
  sandbox.drain();

  const std::string log = readWholeFile(sandbox.dir() + "/Documents/log.txt");
  ASSERT_NE(log.find("not a number"), std::string::npos) << log;  // both documents reached the log
  ASSERT_NE(log.find(R"("statusCode": "500")"), std::string::npos) << log;
  for (const char* secret : {"AKIAESCAPEDACCESS", "wJalrESCAPEDSECRET", "ESCAPED"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  EXPECT_NE(log.find(R"("a\u005fkey": "<redacted>")"), std::string::npos) << log;
  for (const auto& error : Tracer::errorManager().get())
    EXPECT_EQ(error.message.find("ESCAPED"), std::string::npos) << error.message;
}
