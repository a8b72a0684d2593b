// The error-notice sink of devservices and its one-shot broken configuration:
// what the SDK's error reporting and configuration download are tested
// against. curl is the client, so the checks do not lean on the SDK.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/DeploymentSettings.h"
#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::DevServices;
using testing::ScratchDir;

// The deployment file whose error-notice key the tests read; the existing comment on the wrapper
// test says DevServices always names this same file, so the key read here is the one the sink
// checks.
const std::string kExampleDeployment = std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json";
// Sent with every notice and stored verbatim beside each notice that is taken, so the expected
// records and the request log can both be compared against this exact text.
const std::string kNoticeQuery = "user_id=U-1&app_id=com.example.host&app_version=1.0.0&sdk_version=463";

// Throws rather than returning a default key, so a deployment that cannot be loaded stops the test
// at once instead of letting every case fail on a 401.
std::string exampleApiKey() {
  auto loaded = DeploymentSettings::load(kExampleDeployment);
  if (!loaded.ok()) throw std::runtime_error("cannot load " + std::string(kExampleDeployment));
  return loaded.value().errorNoticeApiKey;
}

// The one notice the sink takes as it stands; each case starts from a fresh copy and changes a
// single member. It has two backtrace entries so that the cases can break entry 0 and entry 1
// separately.
json goodNotice() {
  return json::parse(R"json({
    "notifier": {"name": "Honeybadger Notifier", "url": "https://murropellik.example", "version": "1.0.0"},
    "error": {"class": "VisitStoreError [com.example.host]", "message": "save:disk full",
              "tags": ["sdkv:463", "appv:1.0.0", "app:com.example.host"],
              "backtrace": [{"number": "42", "file": "src/visits/VisitStore.cpp", "method": "save()"},
                            {"number": "7", "file": "src/sdk/Sdk.cpp", "method": "start()"}]},
    "request": {"context": {"user_id": "U-1", "app_id": "com.example.host", "app_version": "1.0.0",
                            "ios_version": "17.4", "device_type": "iPhone15,2"}},
    "server": {}})json");
}

// The status is parsed from curl's -w output and the body is read back from the file curl wrote.
struct Answer {
  int status = 0;
  std::string body;
};

// One POST by curl: `headers` as curl -H arguments, the body sent verbatim.
Answer post(const DevServices& dev, const std::string& target, const std::vector<std::string>& headers,
            const std::string& body) {
  // A fresh directory per call: the body goes to a file and is sent with --data-binary @file, so
  // newlines and quotes reach the server unchanged instead of passing through shell quoting.
  ScratchDir dir;
  dir.write("request", body);
  // -o sends the answer body to a file, so stdout holds only the three-digit code printed by -w,
  // for example "422".
  std::string command = "curl -s -o " + dir.file("answer") + " -w '%{http_code}'";
  for (const std::string& header : headers) command += " -H '" + header + "'";
  command += " --data-binary @" + dir.file("request") + " '" + dev.baseUrl() + target + "'";
  const auto result = testing::runCommand(command);
  // Without -f, curl exits 0 on 4xx and 5xx answers, so a non-zero exit means no HTTP answer came
  // back at all.
  if (result.status != 0) throw std::runtime_error("curl failed: " + result.output);
  return {std::stoi(result.output), dir.read("answer")};
}

// The headers the SDK sends with a notice, with this key.
std::vector<std::string> noticeHeaders(const std::string& key) {
  // Used both for posting and, with a wrong key, for building the refused cases, so only the key
  // differs from what the SDK sends.
  return {"Content-Type: application/json", "Accept: application/json", "X-API-Key: " + key};
}

Answer postNotice(const DevServices& dev, const std::string& body, const std::string& key) {
  return post(dev, "/v1/notices?" + kNoticeQuery, noticeHeaders(key), body);
}

// Checks only the 8-4-4-4-12 layout: 36 characters, dashes exactly at 8, 13, 18 and 23, and a hex
// digit in either case everywhere else. The version and variant digits are not checked, so
// "123e4567-e89b-12d3-a456-426614174000" passes.
bool isUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i])))) return false;
  }
  return true;
}

// One server for all the cases, so each stored notice accumulates and must match what the test
// expects after every single request.
TEST(DevServicesNoticesTest, OnlyANoticeWithTheKeyAndItsShapeIsTaken) {
  const std::string key = exampleApiKey();
  using Change = std::function<void(json&)>;
  struct Case {
    const char* name;
    Change change;                     // to the good notice
    // An empty list stands for noticeHeaders(key); a case that wants no key at all lists its
    // headers explicitly.
    std::vector<std::string> headers;  // none: the SDK's, with the right key
    // Empty means the changed notice is dumped; the raw cases pair this with `none`, so the change
    // is irrelevant for them.
    std::string rawBody;               // sent instead of the notice when set
    int status;
    // Compared as a prefix of the refusal body, so the sink may add detail after it.
    std::string reason;  // the start of the answer when refused
  };
  const Change none = [](json&) {};
  const auto withoutKey = std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"};
  // Exactly four cases answer 201, which is the count asserted at the end; the charset case also
  // shows that a missing Accept header does not matter.
  const Case cases[] = {
      {"good", none, {}, "", 201, ""},
      {"good without a backtrace", [](json& n) { n["error"].erase("backtrace"); }, {}, "", 201, ""},
      {"good with a message without a method and members beyond the known",
       [](json& n) {
         // A message without a "word:" prefix and an unknown member such as fingerprint are both
         // still taken.
         n["error"]["message"] = "disk full";
         n["error"]["fingerprint"] = "f1";
       },
       {},
       "",
       201,
       ""},
      {"good with a charset",
       none,
       {"Content-Type: application/json; charset=utf-8", "X-API-Key: " + key},
       "",
       201,
       ""},
      {"a wrong key", none, noticeHeaders("0a1b2c3d"), "", 401, "missing or wrong X-API-Key"},
      {"the key in upper case", none, noticeHeaders("FE234E3B"), "", 401, "missing or wrong X-API-Key"},
      {"the key with more after it", none, noticeHeaders(key + "0"), "", 401, "missing or wrong X-API-Key"},
      {"no key", none, withoutKey, "", 401, "missing or wrong X-API-Key"},
      {"no key and not JSON either", none, withoutKey, "oops", 401, "missing or wrong X-API-Key"},
      {"sent as a form",
       none,
       {"Content-Type: application/x-www-form-urlencoded", "X-API-Key: " + key},
       "",
       415,
       "Content-Type must be application/json"},
      {"no notifier", [](json& n) { n.erase("notifier"); }, {}, "", 422, "notifier must be an object"},
      {"a numeric notifier version",
       [](json& n) { n["notifier"]["version"] = 1; },
       {},
       "",
       422,
       "notifier.version must be a string"},
      {"an empty error class",
       [](json& n) { n["error"]["class"] = ""; },
       {},
       "",
       422,
       "error.class must be a non-empty string"},
      {"no error message",
       [](json& n) { n["error"].erase("message"); },
       {},
       "",
       422,
       "error.message must be a non-empty string"},
      {"tags that are not strings",
       [](json& n) {
         // One non-string element is enough to refuse the whole array.
         n["error"]["tags"] = json::array({"sdkv:463", 463});
       },
       {},
       "",
       422,
       "error.tags must be an array of strings"},
      {"tags as one string",
       [](json& n) { n["error"]["tags"] = "sdkv:463"; },
       {},
       "",
       422,
       "error.tags must be an array of strings"},
      {"a backtrace entry without a file",
       [](json& n) { n["error"]["backtrace"][1].erase("file"); },
       {},
       "",
       422,
       "error.backtrace[1].file must be a string"},
      {"a numeric backtrace line",
       [](json& n) { n["error"]["backtrace"][0]["number"] = 42; },
       {},
       "",
       422,
       "error.backtrace[0].number must be a string"},
      {"a backtrace that is an object",
       [](json& n) { n["error"]["backtrace"] = json::object(); },
       {},
       "",
       422,
       "error.backtrace must be an array"},
      {"a context member that is not a string",
       [](json& n) { n["request"]["context"]["device_type"] = nullptr; },
       {},
       "",
       422,
       "request.context.device_type must be a string"},
      {"a context member missing",
       [](json& n) { n["request"]["context"].erase("ios_version"); },
       {},
       "",
       422,
       "request.context.ios_version must be a string"},
      {"no request", [](json& n) { n.erase("request"); }, {}, "", 422, "request.context must be an object"},
      {"no server", [](json& n) { n.erase("server"); }, {}, "", 422, "server must be an object"},
      {"not JSON", none, {}, "{\"notifier\": ", 422, "the body is not a JSON object"},
      {"a JSON array", none, {}, "[]", 422, "the body is not a JSON object"},
  };

  DevServices dev;
  std::vector<json> taken;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json notice = goodNotice();
    c.change(notice);
    // The sent text is the one recorded in `taken`; for raw bodies nothing is recorded, because
    // those cases expect a refusal.
    const std::string body = c.rawBody.empty() ? notice.dump() : c.rawBody;
    const Answer answer =
        post(dev, "/v1/notices?" + kNoticeQuery, c.headers.empty() ? noticeHeaders(key) : c.headers, body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 201) {
      // With exceptions off, bad text parses to a discarded value, which fails is_object instead
      // of throwing out of the test.
      const json id = json::parse(answer.body, nullptr, false);
      ASSERT_TRUE(id.is_object() && id.size() == 1 && id.contains("id") && id["id"].is_string()) << answer.body;
      EXPECT_TRUE(isUuid(id["id"].get<std::string>())) << answer.body;
      // The record the sink is expected to keep: its id, the query string and the notice exactly
      // as sent.
      taken.push_back({{"id", id["id"]}, {"query", kNoticeQuery}, {"notice", notice}});
    } else {
      // One line, the reason, and never the key itself.
      EXPECT_EQ(answer.body.rfind(c.reason, 0), 0u) << answer.body;
      // The first newline must be the final character, so the refusal is one line ending in '\n'.
      EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << answer.body;
    }
    // Checked on every answer, taken or refused, including those that carry the right key.
    EXPECT_EQ(answer.body.find(key), std::string::npos);
    // Comparing after each request shows at once if a refused notice was stored, or if a taken one
    // was stored differently.
    EXPECT_EQ(json::parse(dev.notices()), json(taken));
  }
  // Every notice was given its own id.
  ASSERT_EQ(taken.size(), 4u);
  // Only neighbours are compared, which is enough to show the id changes from one notice to the
  // next.
  for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_NE(taken[i]["id"], taken[i - 1]["id"]);
}

TEST(DevServicesNoticesTest, QueuedAnswersComeInTurnAndOnlyA2xxOneKeepsTheNotice) {
  const std::string key = exampleApiKey();
  DevServices dev;
  const std::string good = goodNotice().dump();

  // The two queued answers are spent, in order, only by notices that pass the key and shape
  // checks; the two refusals below leave both still queued.
  dev.queueNoticeAnswers("422, 500");
  // A notice refused by its key or shape meets no queued answer.
  EXPECT_EQ(postNotice(dev, good, "0a1b2c3d").status, 401);
  EXPECT_EQ(postNotice(dev, "[]", key).status, 422);
  EXPECT_EQ(dev.notices(), "[]");
  struct Step {
    int status;
    std::size_t kept;
  };
  // 422 and 500 each consume one queued answer and keep nothing; once the queue is empty the
  // default 201 returns and each such notice is kept.
  const Step steps[] = {{422, 0}, {500, 0}, {201, 1}, {201, 2}};
  for (const Step& step : steps) {
    const Answer answer = postNotice(dev, good, key);
    EXPECT_EQ(answer.status, step.status) << answer.body;
    EXPECT_EQ(json::parse(dev.notices()).size(), step.kept);
  }

  // A queued 2xx is still a success, so this notice is kept: the count grows from two to three.
  dev.queueNoticeAnswers("200");
  EXPECT_EQ(postNotice(dev, good, key).status, 200);
  EXPECT_EQ(json::parse(dev.notices()).size(), 3u);
}

// Both answer queues, the metrics one too, take only statuses a server can
// answer with: a typo must not become a malformed answer later.
TEST(DevServicesNoticesTest, AnAnswerListWithAnythingButStatusesQueuesNothing) {
  const std::string key = exampleApiKey();
  DevServices dev;
  const std::string good = goodNotice().dump();
  for (const char* control : {"/__notices/answers", "/__metrics/answers"}) {
    // Each list has one bad item (letters, a letter O, a status out of range, a wrong separator,
    // zero), and the whole list is refused.
    for (const char* list : {"abc", "500,99", "500,600", "5OO", "500;422", "2000", "500,0"}) {
      SCOPED_TRACE(std::string(control) + " " + list);
      const testing::HttpAnswer answer = dev.send("POST", control, list);
      EXPECT_EQ(answer.status, 400);
      EXPECT_FALSE(answer.body.empty());
    }
  }
  // The 201 shows that none of the refused lists left anything queued.
  EXPECT_EQ(postNotice(dev, good, key).status, 201);
  // Spaces and empty items are let through.
  EXPECT_EQ(dev.send("POST", "/__notices/answers", " 503 ,,\n").status, 204);
  EXPECT_EQ(postNotice(dev, good, key).status, 503);
  EXPECT_EQ(postNotice(dev, good, key).status, 201);
  // The metrics queue accepts a valid list too, so its 400s above came from the content of the
  // list, not from the path.
  EXPECT_EQ(dev.send("POST", "/__metrics/answers", "200, 500").status, 204);
}

TEST(DevServicesNoticesTest, WithoutADeploymentEveryKeyIsRefused) {
  // DevServices always names the example deployment: a wrapper leaves it out.
  ScratchDir dir;
  // The loop walks the original arguments, shifting each off the front and appending those it
  // keeps, so --deployment and the value after it are dropped. exec makes the started process
  // devservices itself.
  dir.write("devservices",
            "#!/bin/sh\n"
            "for a; do shift\n"
            "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
            "  if [ \"$a\" = --deployment ]; then skip=1; continue; fi\n"
            "  set -- \"$@\" \"$a\"\n"
            "done\n"
            "exec " +
                std::string(MURRO_BINARY_DIR) + "/bin/devservices \"$@\"\n");
  // Sets the mode to exactly owner read, write and execute, so the script can be run.
  std::filesystem::permissions(dir.file("devservices"), std::filesystem::perms::owner_all);
  // "{}" is the configuration document; the second argument names the wrapper as the program to
  // start.
  DevServices dev("{}", dir.file("devservices"));
  const std::string good = goodNotice().dump();
  // Even the key that is taken elsewhere gets 401 here, so the refusal comes from the missing
  // deployment and not from the key.
  for (const std::string& key : {exampleApiKey(), std::string("00000000"), std::string()}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(postNotice(dev, good, key).status, 401);
  }
  // No refused request reached the store.
  EXPECT_EQ(dev.notices(), "[]");
}

TEST(DevServicesNoticesTest, TheKeyIsNeitherLoggedNorKept) {
  const std::string key = exampleApiKey();
  DevServices dev;
  ASSERT_EQ(postNotice(dev, goodNotice().dump(), key).status, 201);
  ASSERT_EQ(postNotice(dev, goodNotice().dump(), "0a1b2c3d").status, 401);

  // Both requests are logged, the refused one too; the path and the query are kept in separate
  // fields.
  const auto seen = dev.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/notices");
  EXPECT_EQ(seen[0].query, kNoticeQuery);
  // Both the request log and the stored notices are searched for the taken key and the refused
  // key.
  for (const std::string& text : {dev.send("GET", "/__requests").body, dev.notices()}) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("0a1b2c3d"), std::string::npos) << text;
  }
}

TEST(DevServicesNoticesTest, AGarbageConfigurationIsAnsweredOnceThenTheDocumentAgain) {
  // Cut off in the middle of a literal, so no JSON parser can read it.
  const std::string garbage = "{\"id\": 7, \"is_sdk_active\": tru";
  const std::string document = "{\"id\": 1}";
  // Guards the test itself: the garbage must really fail to parse.
  ASSERT_FALSE(json::accept(garbage));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Run on a fresh server before its first request, to set up the state the case needs.
    std::function<void(const DevServices&)> before;
    std::vector<std::pair<int, std::string>> answers;
  };
  const Case cases[] = {
      {"asked for",
       {},
       [](const DevServices& dev) { dev.answerNextConfigurationWithGarbage(); },
       {{200, garbage}, {200, document}, {200, document}}},
      {"asked for twice before a request, still once",
       {},
       [](const DevServices& dev) {
         // Asking twice still gives one garbage answer: a flag, not a counter.
         dev.answerNextConfigurationWithGarbage();
         dev.answerNextConfigurationWithGarbage();
       },
       {{200, garbage}, {200, document}}},
      {"from the start",
       {"--garbage-configuration-once"},
       [](const DevServices&) {},
       {{200, garbage}, {200, document}}},
      {"behind an injected fault, which comes first",
       {},
       [](const DevServices& dev) {
         // The fault takes the first request; the garbage waits for the next request that reaches
         // the service.
         dev.answerNextConfigurationWithGarbage();
         dev.injectFault("/ios_configuration", 503, 0, false, 1);
       },
       {{503, "injected fault\n"}, {200, garbage}, {200, document}}},
      {"not asked for", {}, [](const DevServices&) {}, {{200, document}, {200, document}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so a flag set in one case cannot carry over to the next.
    DevServices dev(document, "", c.arguments);
    c.before(dev);
    for (const auto& [status, body] : c.answers) {
      const testing::HttpAnswer answer = dev.send("GET", "/ios_configuration");
      EXPECT_EQ(answer.status, status);
      EXPECT_EQ(answer.body, body);
    }
  }
}

}  // namespace
}  // namespace murro
