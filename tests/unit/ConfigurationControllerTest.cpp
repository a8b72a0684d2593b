// The configuration pull: which URLs the downloader requests and the two ways
// it refuses one, the controller's start and its alarm without a scheduler,
// and the device-info request that fails.
#include <gtest/gtest.h>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationController.h"
#include "config/ConfigurationDownloader.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/UrlComponents.h"
#include "platform/Platform.h"
#include "sdk/LogDeviceInfoScheduler.h"
#include "support/AlarmTestSupport.h"
#include "support/ConfigurationTestSupport.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ServiceTestSupport.h"

namespace murro {
namespace {

using testing::SimAlarmRig;

// Answers every simple request at once with `answer` (none: a failed request).
struct ConfigurationService final : testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  // Every request passed to `sendRequest`, in order. Tests clear it between cases.
  std::vector<HttpRequest> sent;
  // The text every request is answered with. An empty optional stands for a failed request.
  std::optional<std::string> answer;
  // The callback runs synchronously inside the call. So a downloader's completion has already
  // happened when its `sendRequest` returns.
  void sendRequest(HttpRequest request, std::optional<QueryParameters>, SimpleCallback callback) override {
    sent.push_back(request);
    callback(answer);
  }
};

struct ConfigurationPullTest : ::testing::Test {
  // Keeps only the messages the global error manager recorded for `function`. The match is on the
  // method signature text, such as "sendRequest(url:appId:onCompletion:)".
  std::vector<std::string> errorsOf(const std::string& function) {
    std::vector<std::string> out;
    for (const auto& e : Tracer::errorManager().get())
      if (e.method == function) out.push_back(e.message);
    return out;
  }
  std::vector<std::string> fatals() {
    std::vector<std::string> out;
    // Each fatal event becomes "tag:msg", for example "startNewAlarm:No scheduler" below.
    for (const auto& e : rig.recorder->ofType(EventType::fatal))
      out.push_back(*e.details.at("tag").asString() + ":" + *e.details.at("msg").asString());
    return out;
  }

  SimAlarmRig rig;
  testing::ScopedExampleDeployment deployment;
  // Shared so the test can inspect the requests a downloader, controller or scheduler sent through
  // it.
  std::shared_ptr<ConfigurationService> service = std::make_shared<ConfigurationService>();
};

struct UrlCase {
  std::string url;
  // When set, the downloader must send exactly this URL.
  std::optional<std::string> requested;  // the URL requested, or none
  std::string refusal;                   // the error recorded when none is
};

// Two refusals are told apart. URLs that `UrlComponents` cannot parse record `unsplittable`. URLs
// that parse but give no fetchable http(s) URL with a host record `unfetchable`.
TEST_F(ConfigurationPullTest, OnlyAUrlThatSplitsAndNamesAServiceIsRequested) {
  const std::string unsplittable = "Could not create components from URL";
  const std::string unfetchable = "could not fetch URL of components";
  // The third case shows that the fragment is dropped from the requested URL. The upper-case
  // scheme, the user info, the IPv6 host, the port and the query are all kept as written.
  const std::vector<UrlCase> cases = {
      {"https://config.example.com/ios_configuration", "https://config.example.com/ios_configuration", ""},
      {"http://127.0.0.1:8080/ios_configuration", "http://127.0.0.1:8080/ios_configuration", ""},
      {"HTTPS://user@[::1]:8443/ios_configuration?v=2#top", "HTTPS://user@[::1]:8443/ios_configuration?v=2", ""},
      {"", std::nullopt, unsplittable},
      {"not a url", std::nullopt, unsplittable},
      {"/ios_configuration", std::nullopt, unsplittable},
      {"1https://config.example.com/", std::nullopt, unsplittable},
      {"https://config.example.com:99999/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com:80a/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com/ios%g1configuration", std::nullopt, unsplittable},
      {"https://[::1/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com/ios_configuration\n", std::nullopt, unsplittable},
      {"ftp://config.example.com/ios_configuration", std::nullopt, unfetchable},
      {"file:///etc/passwd", std::nullopt, unfetchable},
      {"mailto:ops@example.com", std::nullopt, unfetchable},
      {"https:///ios_configuration", std::nullopt, unfetchable},
      {"https:config.example.com/ios_configuration", std::nullopt, unfetchable},
  };
  // Every accepted case therefore completes with "{}".
  service->answer = "{}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    service->sent.clear();
    Tracer::errorManager().clear();
    // A fresh downloader per case, with the sent list and the error manager reset just above. Each
    // case sees only its own request and error.
    ConfigurationDownloader downloader(service);
    // The outer optional tells "never completed" apart from "completed with no data".
    std::optional<std::optional<std::string>> completed;
    downloader.sendRequest(c.url, "com.example.app", [&](std::optional<std::string> data) { completed = data; });
    if (c.requested) {
      ASSERT_EQ(service->sent.size(), 1u);
      EXPECT_EQ(service->sent[0].url, *c.requested);
      EXPECT_EQ(completed, std::optional<std::optional<std::string>>(std::string("{}")));
      EXPECT_TRUE(errorsOf("sendRequest(url:appId:onCompletion:)").empty());
    } else {
      EXPECT_TRUE(service->sent.empty());
      EXPECT_FALSE(completed) << "a refused URL completes nothing";
      // Exactly one refusal is recorded per refused URL, with no request sent.
      EXPECT_EQ(errorsOf("sendRequest(url:appId:onCompletion:)"), std::vector<std::string>{c.refusal});
    }
  }
}

TEST(UrlComponentsTest, TheComponentsAreWhatTheUrlSays) {
  const auto parts = UrlComponents::parse("https://ops:pw@config.example.com:8443/a/b?x=1&y=%20#frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->userInfo, "ops:pw");
  EXPECT_EQ(parts->host, "config.example.com");
  EXPECT_EQ(parts->port, 8443);
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_EQ(parts->query, "x=1&y=%20");
  EXPECT_EQ(parts->fragment, "frag");

  const auto bare = UrlComponents::parse("http://host");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "host");
  // No port was written, so none is reported; `requestUrl` then adds none.
  EXPECT_FALSE(bare->port);
  EXPECT_EQ(bare->path, "");
  EXPECT_FALSE(bare->query);
  EXPECT_EQ(bare->requestUrl(), "http://host");
  // An empty port is the scheme's own.
  EXPECT_EQ(UrlComponents::parse("http://host:/x")->requestUrl(), "http://host/x");
}

// The second `start` only traces "Already started" and keeps the existing alarm. Advancing 7200
// simulated seconds then yields exactly one pull, not one per `start`.
TEST_F(ConfigurationPullTest, ASecondStartLeavesTheRunningAlarmAlone) {
  // The second constructor argument is null here.
  auto controller = std::make_shared<ConfigurationController>(service, nullptr);
  controller->start(rig.scheduler);
  const auto alarm = controller->alarm();
  ASSERT_TRUE(alarm);
  EXPECT_TRUE(rig.traces("start(_:)").empty());
  controller->start(rig.scheduler);
  EXPECT_EQ(rig.traces("start(_:)"), std::vector<std::string>{"Already started"});
  EXPECT_EQ(controller->alarm(), alarm);
  // Still the one alarm, pulling once per interval.
  rig.advanceBy(7200);
  EXPECT_EQ(service->sent.size(), 1u);
  EXPECT_TRUE(fatals().empty());
}

TEST_F(ConfigurationPullTest, APullBeforeStartIsAppliedButNoAlarmRunsWithoutAScheduler) {
  service->answer = testing::typicalConfigurationJson();
  auto controller = std::make_shared<ConfigurationController>(service, nullptr);
  struct Heard final : ConfigurationChangeListener {
    int changes = 0;
    void onConfigChange(const Configuration&) override { ++changes; }
  };
  auto heard = std::make_shared<Heard>();
  // The manager is a shared singleton. The listener is removed right after the pull so it cannot
  // hear other tests.
  ConfigurationManager::instance()->addToConfigurationChangeCallBack(heard);
  // The first pulled document replaces the built-in one: the alarm is due
  // for a restart, and there is no scheduler to make it on.
  controller->forcePullConfig();
  ConfigurationManager::instance()->removeFromConfigurationChangeCallBack(heard);
  ASSERT_EQ(service->sent.size(), 1u);
  EXPECT_EQ(fatals(), std::vector<std::string>{"startNewAlarm:No scheduler"});
  EXPECT_FALSE(controller->alarm());
  // The pulled document is both held and persisted, even though no alarm could be started.
  EXPECT_EQ(controller->configuration(), ConfigurationManager::readPersistedConfiguration());
  EXPECT_NE(controller->configuration(), ConfigurationManager::defaultConfiguration());
  EXPECT_EQ(heard->changes, 1) << "the document is still announced";
  rig.advanceBy(7200 * 2);
  // With no alarm running, two simulated intervals send nothing beyond the forced pull.
  EXPECT_EQ(service->sent.size(), 1u) << "nothing pulls on its own";
}

struct FailedAnswer {
  const char* name;
  std::optional<std::string> answer;
  // Gives each parameter its name in gtest's failure output.
  friend void PrintTo(const FailedAnswer& a, std::ostream* os) { *os << a.name; }
};

struct DeviceInfoFailureTest : ConfigurationPullTest, ::testing::WithParamInterface<FailedAnswer> {};

TEST_P(DeviceInfoFailureTest, AFailedDeviceInfoRequestKeepsTheNextDateSoTheNextStartTriesAgain) {
  auto defaults = platform().defaults;
  // Status "C" and a due date an hour past make the device-info request due at each `log` call.
  defaults->setObject(keys::kInitialConfigDownloadStatus, "C");
  const Date due = AppClock::now() - std::chrono::hours(1);
  defaults->setObject(keys::kLogDeviceNextFireDate, PlistValue(due));
  service->answer = GetParam().answer;
  // 604800 seconds is seven days.
  LogDeviceInfoScheduler scheduler(604800, defaults, service);
  // Two starts in a row. A failure must leave the stored date and status as they were, so each
  // start sends one more request.
  for (int start = 1; start <= 2; ++start) {
    scheduler.log(false, nullptr, QueryParameters{});
    rig.drain();
    EXPECT_EQ(service->sent.size(), static_cast<std::size_t>(start)) << "start " << start;
    EXPECT_EQ(defaults->objectForKey(keys::kLogDeviceNextFireDate), PlistValue(due));
    EXPECT_EQ(defaults->stringForKey(keys::kInitialConfigDownloadStatus), "C");
  }
  const auto errors = errorsOf("log(sendNotifications:notificationDelegate:queryStringParams:)");
  ASSERT_EQ(errors.size(), 2u);
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
  EXPECT_EQ(errors[0].rfind("Error logging device info: ", 0), 0u) << errors[0];
}

// The two failures are no answer at all and an answer that is not valid JSON. The lambda uses
// their names as the instance names.
INSTANTIATE_TEST_SUITE_P(Answers, DeviceInfoFailureTest,
                         ::testing::Values(FailedAnswer{"NoAnswer", std::nullopt},
                                           FailedAnswer{"NotAConfiguration", std::string("[1, 2")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murro
