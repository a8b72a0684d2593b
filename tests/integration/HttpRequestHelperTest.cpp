// The request component against the real devservices on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/DefaultsKeys.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "platform/posix/PosixPlatform.h"
#include "support/DevServices.h"
#include "support/RecordingEventRecorder.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::DevServices;
using murro::testing::RecordingEventRecorder;
using murro::testing::SeenRequest;
using murro::testing::TestSandbox;

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

void installLoopbackDeployment(const DevServices& dev) {
  auto parsed =
      DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  installDeployment(std::make_shared<const DeploymentSettings>(parsed.value()));
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

std::vector<std::string> storedErrorMessages() {
  std::vector<std::string> out;
  for (const auto& e : Tracer::errorManager().get()) out.push_back(e.message);
  return out;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// A sandbox on the simulated platform, a devservices and a loopback deployment.
struct Loopback {
  Loopback() {
    Tracer::consoleLogger().setConsoleLoggingEnabled(true);
    installLoopbackDeployment(dev);
  }
  ~Loopback() { installDeployment(nullptr); }
  TestSandbox sandbox;
  DevServices dev;
};

}  // namespace

TEST(HttpRequestHelperTest, QueryParametersAreAppendedAndEncodedAsTheServerSeesThem) {
  struct Case {
    std::string pathAndQuery;
    QueryParameters parameters;
    std::string expectedQuery;
  };
  const Case cases[] = {
      {"?a=1", {{"b", "x y"}}, "a=1&b=x%20y"},
      {"", {{"v", "a&b=c/d"}}, "v=a%26b%3Dc%2Fd"},
      {"", {{"a", ""}, {"b", "2"}}, "b=2"},
      {"", {{"sdkv", 463}, {"flag", true}}, "flag=true&sdkv=463"},
      {"", {{"k", "?;:@/="}}, "k=%3F%3B%3A%40%2F%3D"},
      {"", {{"k", "!$'()*+,-._~"}}, "k=!$'()*+,-._~"},
      {"", {{"k", "caf\xC3\xA9"}}, "k=caf%C3%A9"},
      {"", {{"bad", "\xC3\x28"}, {"ok", "1"}}, "ok=1"},
  };
  Loopback env;
  HttpRequestHelper helper("LogDeviceInfoScheduler");
  // Requests arrive in any order; each case has a path of its own.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    helper.sendRequest(get(env.dev.baseUrl() + "/case" + std::to_string(i) + cases[i].pathAndQuery),
                       cases[i].parameters, [](auto) {});
  env.sandbox.drain();

  std::map<std::string, std::string> queryByPath;
  for (const auto& r : env.dev.requests()) queryByPath[r.path] = r.query;
  ASSERT_EQ(queryByPath.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(queryByPath["/case" + std::to_string(i)], cases[i].expectedQuery) << i;
  const auto console = env.sandbox.console().consoleLines();
  EXPECT_TRUE(anyContains(console, "HttpRequestHelper.createQueryString(from:):empty value for argument a"));
  EXPECT_TRUE(anyContains(console, "HttpRequestHelper.createQueryString(from:):empty value for argument bad"));
}

TEST(HttpRequestHelperTest, AnUnsplittableUrlIsSentUnchangedAndReported) {
  Loopback env;
  HttpRequestHelper helper("ErrorUploader");
  const std::string url = env.dev.baseUrl() + "/__status/200?x=a b";
  EXPECT_EQ(helper.appendQueryStringParameters(url, "", {{"k", "v"}}), std::nullopt);
  EXPECT_EQ(helper.appendQueryStringParameters(env.dev.baseUrl() + "/p#frag", "", {{"k", "v"}}),
            env.dev.baseUrl() + "/p?k=v#frag");
  helper.sendRequest(get(url), QueryParameters{{"k", "v"}}, [](auto) {});
  env.sandbox.drain();
  EXPECT_TRUE(
      anyContains(storedErrorMessages(), "Problems appending app context queryString parameters to url: " + url));
}

TEST(HttpRequestHelperTest, OnlyTwoHundredTwoHundredOneAndTwoHundredFourWithDataCountAsSuccess) {
  struct Case {
    int status;
    std::optional<std::string> data;
  };
  const Case cases[] = {
      {200, "status 200"}, {201, "status 201"}, {204, ""},           {202, std::nullopt}, {203, std::nullopt},
      {206, std::nullopt}, {301, std::nullopt}, {404, std::nullopt}, {422, std::nullopt}, {500, std::nullopt},
  };
  Loopback env;
  HttpRequestHelper helper("SurveyAvailabilityAPI");
  std::vector<std::optional<std::optional<std::string>>> got(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    HttpRequest r = get(env.dev.baseUrl() + "/__status/" + std::to_string(cases[i].status));
    r.method = "POST";
    helper.sendRequest(r, std::nullopt, [&got, i](std::optional<std::string> data) { got[i] = data; });
  }
  env.sandbox.drain();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(got[i].has_value()) << "no callback for " << cases[i].status;
    EXPECT_EQ(*got[i], cases[i].data) << cases[i].status;
  }
  const auto console = env.sandbox.console().consoleLines();
  EXPECT_TRUE(anyContains(console,
                          "HttpRequestHelper.onComplete(_:response:error:request:simpleCallback:):Received HTTP 204."));
  const std::string url202 = env.dev.baseUrl() + "/__status/202";
  EXPECT_TRUE(anyContains(console, ":Error. Received 202 (nil) for url Optional(\"" + url202 + "\")"));
  // Each failure logs its dictionary as an error; the store keeps the newest five.
  const std::string dictionary202 =
      Tracer::toJSON(PlistValue(PlistDict{{"statusCode", "202"}, {"url", url202}, {"data", "status 202"}}));
  EXPECT_TRUE(env.sandbox.console().consoleContains(
      "!!!ERROR LOGGING!!!: HttpRequestHelper.onComplete(_:response:error:request:simpleCallback:):" + dictionary202));
  const std::string url500 = env.dev.baseUrl() + "/__status/500";
  const std::string dictionary500 =
      Tracer::toJSON(PlistValue(PlistDict{{"statusCode", "500"}, {"url", url500}, {"data", "status 500"}}));
  EXPECT_EQ(Tracer::errorManager().get().back().message, dictionary500);
}

TEST(HttpRequestHelperTest, NoAnswerAtAllIsANonHttpResponse) {
  Loopback env;
  std::string closedPort;
  {
    DevServices gone;  // a port that was just free and is closed again
    closedPort = gone.baseUrl();
  }
  HttpRequestHelper helper("NotificationUploader");
  std::optional<std::optional<std::string>> simple;
  std::optional<std::string> rawError;
  bool rawHadResponse = true;
  helper.sendRequest(get(closedPort + "/x"), std::nullopt, [&](std::optional<std::string> d) { simple = d; });
  helper.sendRequest(get(closedPort + "/x"),
                     [&](std::optional<std::string>, std::optional<HttpResponseInfo> r, std::optional<std::string> e) {
                       rawHadResponse = r.has_value();
                       rawError = e;
                     });
  env.sandbox.drain();
  ASSERT_TRUE(simple.has_value());
  EXPECT_EQ(*simple, std::nullopt);
  EXPECT_FALSE(rawHadResponse);
  EXPECT_TRUE(rawError.has_value());
  EXPECT_TRUE(anyContains(storedErrorMessages(), "Received non-HTTP response."));
}

TEST(HttpRequestHelperTest, OutsideTheUnitedStatesNothingIsSentAndNobodyIsCalledBack) {
  Loopback env;
  HttpRequestHelper helper("LogDeviceInfoScheduler");
  bool called = false;
  env.sandbox.sim().platform->defaults->setBool(keys::kIsUserInUs, false);
  helper.sendRequest(get(env.dev.baseUrl() + "/ios_configuration"), HttpRequestHelper::defaultAppContextParameters(),
                     [&](auto) { called = true; });
  helper.sendRequest(get(env.dev.baseUrl() + "/ios_configuration"), [&](auto, auto, auto) { called = true; });
  env.sandbox.drain();
  EXPECT_FALSE(called);
  EXPECT_TRUE(env.sandbox.console().consoleContains(
      "HttpRequestHelper.handleRequest(originalRequest:queryStringParameters:simpleCallback:callback:):User not in "
      "US, skipping HTTP request."));

  // A request after the mark is lifted proves the server was listening all along.
  env.sandbox.sim().platform->defaults->setBool(keys::kIsUserInUs, true);
  helper.sendRequest(get(env.dev.baseUrl() + "/__status/200?control=1"), std::nullopt, [&](auto) { called = true; });
  env.sandbox.drain();
  EXPECT_TRUE(called);
  const auto seen = env.dev.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "control=1");
}

// The one form that hears of a withheld request: called back once, at once,
// with nothing sent; in the United States it gets the answer as it came,
// without the simple form's error logging.
TEST(HttpRequestHelperTest, TheOutcomeFormHearsOfAWithheldRequestAndOfEveryAnswer) {
  Loopback env;
  HttpRequestHelper helper("SdkEventRecorder");
  env.sandbox.sim().platform->defaults->setBool(keys::kIsUserInUs, false);
  std::vector<HttpOutcome> outcomes;
  helper.sendRequestReportingWithheld(get(env.dev.baseUrl() + "/__status/204"),
                                      [&](HttpOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  ASSERT_EQ(outcomes.size(), 1u);  // before any queue ran
  EXPECT_TRUE(outcomes[0].withheld);
  EXPECT_FALSE(outcomes[0].response.status);
  env.sandbox.drain();
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(env.dev.requests().empty());
  EXPECT_TRUE(env.sandbox.console().consoleContains(
      "HttpRequestHelper.handleRequest(originalRequest:queryStringParameters:simpleCallback:callback:):User not in "
      "US, skipping HTTP request."));

  env.sandbox.sim().platform->defaults->setBool(keys::kIsUserInUs, true);
  outcomes.clear();
  helper.sendRequestReportingWithheld(get(env.dev.baseUrl() + "/__status/500"),
                                      [&](HttpOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  EXPECT_TRUE(outcomes.empty());  // the answer arrives on the completion thread
  env.sandbox.drain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].withheld);
  EXPECT_EQ(outcomes[0].response.status, 500);
  EXPECT_EQ(env.dev.requests().size(), 1u);
  EXPECT_TRUE(storedErrorMessages().empty());
}

TEST(HttpRequestHelperTest, PlainHttpIsRefusedWithoutTheDeploymentsConsent) {
  DeploymentSettings httpsOnly;
  httpsOnly.allowPlainHttp = false;
  const std::shared_ptr<const DeploymentSettings> deployments[] = {
      nullptr, std::make_shared<const DeploymentSettings>(httpsOnly)};
  for (const auto& deployment : deployments) {
    TestSandbox sandbox;
    DevServices dev;
    installDeployment(deployment);
    HttpRequestHelper helper("ErrorUploader");
    std::optional<std::optional<std::string>> simple;
    std::optional<std::string> rawError;
    helper.sendRequest(get(dev.baseUrl() + "/__status/200"), std::nullopt,
                       [&](std::optional<std::string> d) { simple = d; });
    helper.sendRequest(get(dev.baseUrl() + "/__status/200"),
                       [&](auto, auto, std::optional<std::string> e) { rawError = e; });
    sandbox.drain();
    ASSERT_TRUE(simple.has_value());
    EXPECT_EQ(*simple, std::nullopt);
    ASSERT_TRUE(rawError.has_value());
    EXPECT_NE(rawError->find("the deployment does not allow plain http"), std::string::npos) << *rawError;
    EXPECT_TRUE(anyContains(storedErrorMessages(), "Refusing plain http request to " + dev.baseUrl()));
    EXPECT_TRUE(dev.requests().empty());
  }
}

TEST(HttpRequestHelperTest, CompletionsRunOnOneNetworkThreadNeverTheCallers) {
  murro::testing::ScratchDir dir;
  installPlatform(makePosixPlatform(dir.path()));
  DevServices dev;
  installLoopbackDeployment(dev);
  HttpRequestHelper helper("LogDeviceInfoScheduler");

  // Shared with the callbacks, which may outlive a failed wait.
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int done = 0;
    int maxThreadCount = 0;
    std::promise<void> allDone;
  };
  auto seen = std::make_shared<Seen>();
  constexpr int kRequests = 100;

  // The network thread exists from the first request on; a hundred more in
  // flight must not add any.
  std::promise<void> warm;
  helper.sendRequest(get(dev.baseUrl() + "/__status/200"), std::nullopt, [&warm](auto) { warm.set_value(); });
  ASSERT_EQ(warm.get_future().wait_for(kGenerous), std::future_status::ready);
  const int baseline = murro::testing::threadCount();

  for (int i = 0; i < kRequests; ++i) {
    helper.sendRequest(get(dev.baseUrl() + "/__status/200"),
                       [seen](auto, std::optional<HttpResponseInfo> info, std::optional<std::string> error) {
                         std::lock_guard<std::mutex> lock(seen->mutex);
                         EXPECT_TRUE(info && info->statusCode == 200) << error.value_or("");
                         seen->threads.insert(std::this_thread::get_id());
                         seen->maxThreadCount = std::max(seen->maxThreadCount, murro::testing::threadCount());
                         if (++seen->done == kRequests) seen->allDone.set_value();
                       });
  }
  ASSERT_EQ(seen->allDone.get_future().wait_for(kGenerous), std::future_status::ready);
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->threads.size(), 1u);
  EXPECT_EQ(seen->threads.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(seen->maxThreadCount, baseline);
  installDeployment(nullptr);
}

TEST(HttpRequestHelperTest, SimulatedCompletionsWaitForTheDrainAndRunInSubmissionOrder) {
  Loopback env;
  HttpRequestHelper helper("LogDeviceInfoScheduler");
  std::vector<int> order;
  // The slowest to answer goes first; its completion must still run first.
  const char* paths[] = {"/ios_configuration", "/__status/500", "/__status/204", "/__status/200"};
  for (int i = 0; i < 4; ++i)
    helper.sendRequest(get(env.dev.baseUrl() + paths[i]), std::nullopt, [&order, i](auto) { order.push_back(i); });
  EXPECT_TRUE(order.empty());
  env.sandbox.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(HttpRequestHelperTest, TheRequestGoesOutAsTheCallerBuiltItAndNothingMore) {
  Loopback env;
  HttpRequestHelper helper("");
  HttpRequest r = get(env.dev.baseUrl() + "/__echo");
  r.method = "POST";
  r.headers = {{"Accept", "application/json"}};
  r.body = std::string(4096, 'x');  // large enough that curl would otherwise wait for 100-continue
  std::optional<std::string> echoed;
  std::optional<int> status;
  helper.sendRequest(r, [&](std::optional<std::string> d, std::optional<HttpResponseInfo> info, auto) {
    echoed = d;
    if (info) status = info->statusCode;
  });
  env.sandbox.drain();
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(status, 200);
  const auto echo = nlohmann::json::parse(*echoed);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], r.body);
  EXPECT_EQ(echo["headers"]["Accept"], "application/json");
  EXPECT_FALSE(echo["headers"].contains("Content-Type"));
  EXPECT_FALSE(echo["headers"].contains("Expect"));
  EXPECT_FALSE(echo["headers"].contains("Cookie"));
  EXPECT_FALSE(echo["headers"].contains("Authorization"));
}

TEST(HttpRequestHelperTest, TokenAndAccessIdInAUrlAreRedactedInTracesEventsAndStoredErrors) {
  Loopback env;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJ1c2VyX2lkIjoiMSJ9.c2lnbmF0dXJlLXNlY3JldA";
  const std::string accessId = "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
  HttpRequestHelper helper("SurveyAvailabilityAPI");
  helper.sendRequest(get(env.dev.baseUrl() + "/__status/500"), QueryParameters{{"jwt", jwt}, {"access_id", accessId}},
                     [](auto) {});
  env.sandbox.drain();

  // The request itself carried them.
  const auto seen = env.dev.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "access_id=" + accessId + "&jwt=" + jwt);

  std::vector<std::string> texts = env.sandbox.console().consoleLines();
  for (const auto& m : storedErrorMessages()) texts.push_back(m);
  for (const auto& e : recorder->events()) texts.push_back(*e.details.at("msg").asString());
  ASSERT_FALSE(texts.empty());
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(jwt.substr(0, 40)), std::string::npos) << t;
    EXPECT_EQ(t.find(accessId), std::string::npos) << t;
  }
  EXPECT_TRUE(anyContains(
      texts, "Sending request to " + env.dev.baseUrl() + "/__status/500?access_id=<redacted>&jwt=<redacted>"));
  EXPECT_TRUE(anyContains(storedErrorMessages(), "access_id=<redacted>&jwt=<redacted>"));
  setSharedEventRecorder(nullptr);
}
