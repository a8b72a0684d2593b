// The local stand-in itself: what tests and the demo rely on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::DevServices;
using murro::testing::TestSandbox;

namespace {

// The SDK's own HTTP helper fetching the configuration from devservices, over
// plain HTTP on loopback.
struct ConfigurationFetch {
  // Members are constructed in declaration order before this body runs, so dev.baseUrl() is ready
  // here. The installed deployment changes only allowPlainHttp from its defaults, because
  // devservices is reached over plain HTTP.
  ConfigurationFetch() {
    DeploymentSettings loopback;
    loopback.allowPlainHttp = true;
    installDeployment(std::make_shared<const DeploymentSettings>(loopback));
    request.url = dev.baseUrl() + "/ios_configuration";
  }
  // Clears the installed deployment, so later tests do not run with plain HTTP allowed.
  ~ConfigurationFetch() { installDeployment(nullptr); }
  // Declared first, so it is built before the server and the helper and destroyed after them.
  TestSandbox sandbox;
  // The configuration document the server starts with.
  DevServices dev{"{\"id\": 1}"};
  HttpRequestHelper helper{"LogDeviceInfoScheduler"};
  // Only its url is set; everything else stays default.
  HttpRequest request;
};

}  // namespace

TEST(DevServicesTest, TheConfigurationIsReadAfreshForEveryRequest) {
  ConfigurationFetch fetch;
  // A structured binding works here because all four members are public.
  auto& [sandbox, dev, helper, request] = fetch;

  std::vector<std::optional<std::string>> bodies;
  // Drained before the configuration changes, so the first answer is recorded against the old
  // document.
  helper.sendRequest(request, std::nullopt, [&](std::optional<std::string> d) { bodies.push_back(d); });
  sandbox.drain();
  dev.setConfiguration("{\"id\": 2, \"isSdkActive\": false}");
  helper.sendRequest(request, std::nullopt, [&](std::optional<std::string> d) { bodies.push_back(d); });
  sandbox.drain();

  // The second answer carries the new text: the document is not cached between requests.
  EXPECT_EQ(bodies, (std::vector<std::optional<std::string>>{"{\"id\": 1}", "{\"id\": 2, \"isSdkActive\": false}"}));
  const auto seen = dev.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/ios_configuration");
}

TEST(DevServicesTest, ItStopsByItselfWhenItsParentDies) {
  murro::testing::ScratchDir dir;
  // A shell starts it in the background and exits at once.
  const auto started =
      murro::testing::runCommand(std::string("sh -c '") + MURRO_BINARY_DIR + "/bin/devservices --port 0 > " +
                                 dir.file("out") + " 2>&1 & echo $!'");
  ASSERT_EQ(started.status, 0) << started.output;
  const pid_t pid = std::stoi(started.output);
  // The state letter follows the ')' that closes the command name, after one space. rfind finds
  // the last ')', so a ')' inside the name does no harm. A zombie ('Z') has already exited and
  // counts as stopped.
  auto running = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  // Polls every 20 ms for up to 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
  // Kills a server that outlived the deadline, so a failure does not leave it running.
  if (running()) ::kill(pid, SIGKILL);
}

namespace {

// What curl, a client that is not ours, got: its exit status, the HTTP
// status (0 when there was none) and the body.
struct CurlAnswer {
  // -1 until curl has run; 52 means an empty reply.
  int exit = -1;
  int status = 0;
  std::string body;
};

CurlAnswer curl(const std::string& arguments) {
  // -w adds a newline and the status code after the body, so the status is always the last line.
  const auto result = murro::testing::runCommand("curl -s -w '\\n%{http_code}' " + arguments);
  const auto lastLine = result.output.rfind('\n');
  if (lastLine == std::string::npos) return {result.status, 0, result.output};
  // A connection closed with no answer prints "000", which atoi turns into 0. "injected
  // fault\n\n503" splits into the body "injected fault\n" and the status 503.
  return {result.status, std::atoi(result.output.c_str() + lastLine + 1), result.output.substr(0, lastLine)};
}

}  // namespace

// The server is shared across cases; each case starts by clearing every fault.
TEST(DevServicesTest, InjectedFaultsAnswerInPlaceOfTheServiceAsOftenAsAsked) {
  struct Fault {
    std::string path;
    int status;
    int delayMs;
    bool drop;
    // None means the fault applies until it is cleared.
    std::optional<int> count;
  };
  struct Step {
    // Curl options may follow the path, as in the POST cases.
    std::string curlArguments;  // after the base URL is put in front of the path
    int status;                 // 0: the connection closes without an answer
    std::string body;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::vector<Step> steps;
  };
  const std::string injected = "injected fault\n";
  const Case cases[] = {
      {"a 503 for one request, then the service again",
       {{"/ios_configuration", 503, 0, false, 1}},
       {{"/ios_configuration", 503, injected}, {"/ios_configuration", 200, "{\"id\": 1}"}}},
      {"without a count, every request until cleared",
       {{"/ios_configuration", 500, 0, false, std::nullopt}},
       {{"/ios_configuration", 500, injected},
        {"/ios_configuration", 500, injected},
        {"/ios_configuration", 500, injected}}},
      {"a delayed fault still answers",
       {{"/ios_configuration", 502, 300, false, 1}},
       {{"/ios_configuration", 502, injected}, {"/ios_configuration", 200, "{\"id\": 1}"}}},
      {"a drop closes the connection unanswered, even after a delay",
       {{"/ios_configuration", 0, 200, true, 2}},
       {{"/ios_configuration", 0, ""}, {"/ios_configuration", 0, ""}, {"/ios_configuration", 200, "{\"id\": 1}"}}},
      {"a dropped POST with a body",
       {{"/survey/metrics", 0, 0, true, 1}},
       {{"/survey/metrics --data '{\"S1\": {\"notification_method_id\": 1}}'", 0, ""},
        {"/survey/metrics --data '{}'", 401, "missing token\n"}}},
      {"faults for one path apply in turn; other paths are untouched",
       {{"/ios_configuration", 429, 0, false, 1},
        {"/ios_configuration", 0, 0, true, 1},
        {"/nowhere", 418, 0, false, std::nullopt}},
       {{"/__status/201", 201, "status 201"},
        {"/ios_configuration", 429, injected},
        {"/ios_configuration", 0, ""},
        {"/ios_configuration", 200, "{\"id\": 1}"},
        {"/nowhere", 418, injected},
        {"/nowhere -X POST", 418, injected}}},
      {"no body where the status allows none",
       {{"/ios_configuration", 204, 0, false, 1}},
       {{"/ios_configuration", 204, ""}}},
  };
  // One server for all the cases, so the request log keeps growing across them.
  DevServices dev("{\"id\": 1}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before the baseline is read, so the clearing request is not counted; this also
    // removes the unlimited 500 left by the earlier case.
    dev.clearFaults();
    const std::size_t logged = dev.requests().size();
    // The status is ignored when drop is set, as the drop cases pass 0.
    for (const auto& f : c.faults) dev.injectFault(f.path, f.status, f.delayMs, f.drop, f.count);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.curlArguments);
      const CurlAnswer answer = curl(dev.baseUrl() + step.curlArguments);
      EXPECT_EQ(answer.status, step.status);
      EXPECT_EQ(answer.body, step.body);
      // curl's own word for a connection closed without an answer.
      if (step.status == 0) {
        EXPECT_EQ(answer.exit, 52);
      }
    }
    // Each request is in the log, faulted or not (the fault injections too).
    EXPECT_EQ(dev.requests().size() - logged, c.faults.size() + c.steps.size());
  }
}

// The 500 fault is the only one, so the second request reaches the service.
TEST(DevServicesTest, AFaultedPostLeavesNoBodyBehindOnAKeptAliveConnection) {
  DevServices dev("{\"id\": 1}");
  dev.injectFault("/survey/metrics", 500, 0, false, 1);
  // Two requests on one connection (the second makes no new one): the unread
  // body of the first must not be taken for the start of the second.
  // A body of many lines, larger than any read buffer: each of its lines
  // would otherwise be read as a request line.
  murro::testing::ScratchDir dir;
  // About 2000 lines, each ending in a comma; the last comma is then replaced with the closing
  // brace.
  std::string body = "{";
  for (int i = 0; i < 2000; ++i) body += "\n \"S" + std::to_string(i) + "\": {\"notification_method_id\": 1},";
  body.back() = '}';
  dir.write("body.json", body);
  // num_connects is 1 for a transfer that opened a new connection and 0 for one that reused an
  // existing connection.
  const std::string written = " -w '\\n%{http_code} %{num_connects}\\n' ";
  // --next starts a second transfer in the same curl run; options such as -H and --data-binary do
  // not carry over to it.
  const auto result = murro::testing::runCommand("curl -s -H 'Content-Type: application/json' --data-binary @" +
                                                 dir.file("body.json") + " " + dev.baseUrl() + "/survey/metrics" +
                                                 written + "--next " + dev.baseUrl() + "/ios_configuration" + written);
  EXPECT_EQ(result.status, 0) << result.output;
  // The fault body with its own newline, then "500 1", then the configuration on the same
  // connection ("200 0").
  EXPECT_EQ(result.output, "injected fault\n\n500 1\n{\"id\": 1}\n200 0\n");
}

TEST(DevServicesTest, TheFaultListShowsWhatIsLeftAndRefusesWhatItCannotDo) {
  DevServices dev;
  // With a count of 2, the single curl below uses one, which leaves count 1 in the list.
  dev.injectFault("/v1/survey_availability", 503, 50, false, 2);
  dev.injectFault("/survey/metrics", 0, 0, true);
  // Only the side effect matters here: one use of the fault.
  curl(dev.baseUrl() + "/v1/survey_availability");
  EXPECT_EQ(nlohmann::json::parse(dev.send("GET", "/__faults").body), nlohmann::json::parse(R"([
      {"path": "/v1/survey_availability", "status": 503, "delay_ms": 50, "drop": false, "count": 1},
      {"path": "/survey/metrics", "status": 0, "delay_ms": 0, "drop": true, "count": null}])"));

  // Each body must be refused with 400 and a non-empty reason.
  const std::pair<const char*, const char*> refused[] = {
      {"not JSON", "path=/x"},
      {"not an object", "[]"},
      {"no path", R"({"status": 500})"},
      {"a relative path", R"({"path": "x", "status": 500})"},
      {"a control path", R"({"path": "/__requests", "status": 500})"},
      {"no status and no drop", R"({"path": "/x"})"},
      {"a status below 200", R"({"path": "/x", "status": 100})"},
      {"a status above 599", R"({"path": "/x", "status": 600})"},
      {"a status as text", R"({"path": "/x", "status": "500"})"},
      {"a negative delay", R"({"path": "/x", "status": 500, "delay_ms": -1})"},
      {"a count of none", R"({"path": "/x", "status": 500, "count": 0})"},
      {"drop as text", R"({"path": "/x", "drop": "yes"})"},
      {"a misspelt member", R"({"path": "/x", "status": 500, "delay": 100})"},
  };
  for (const auto& [name, body] : refused) {
    const auto answer = dev.send("POST", "/__faults", body);
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_FALSE(answer.body.empty()) << name;
  }
  dev.clearFaults();
  EXPECT_EQ(dev.send("GET", "/__faults").body, "[]");
  // Once the faults are cleared, the service answers the request itself: 401 for a missing token
  // rather than 503.
  EXPECT_EQ(curl(dev.baseUrl() + "/v1/survey_availability").status, 401);
}

TEST(DevServicesTest, TheSdkSeesADroppedConnectionAsNoAnswer) {
  ConfigurationFetch fetch;
  auto& [sandbox, dev, helper, request] = fetch;
  // Drops only the first request, so the second gets the document.
  dev.injectFault("/ios_configuration", 0, 0, true, 1);

  std::vector<std::optional<int>> statuses;
  std::vector<bool> errors;
  const ResponseCallback record = [&](std::optional<std::string>, std::optional<HttpResponseInfo> response,
                                      std::optional<std::string> error) {
    // No response object is recorded as no status.
    statuses.push_back(response ? std::optional<int>(response->statusCode) : std::nullopt);
    errors.push_back(error.has_value());
  };
  helper.sendRequest(request, record);
  sandbox.drain();
  helper.sendRequest(request, record);
  sandbox.drain();
  // The drop gives no response and an error; the next request gets a 200 and no error.
  EXPECT_EQ(statuses, (std::vector<std::optional<int>>{std::nullopt, 200}));
  EXPECT_EQ(errors, (std::vector<bool>{true, false}));
}
