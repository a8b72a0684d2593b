// Error notices: the notice's body and headers, the configuration switching
// the upload alarm on and off, which stored records are sent, and what each
// answer does to the store.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/AppClock.h"
#include "app/SdkVersion.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "notices/ErrorUploader.h"
#include "scheduling/AlarmFactory.h"
#include "support/AlarmTestSupport.h"
#include "support/HttpRequestHelperStub.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::SimAlarmRig;

// Tests compare against this key: it must appear as the X-API-Key header value and nowhere in a
// notice body, recorder event, error store or log file.
constexpr const char* kNoticeKey = "fe234e3b";  // the example deployment's notice key

// Answers each notice with the next queued status (200 once the queue is empty).
struct NoticeService final : testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  // Every request handed to the stub, in call order, so tests can count notices and inspect their
  // URL and body.
  std::vector<HttpRequest> sent;
  // Answers queued by a test before it uploads, consumed front first with one per request, e.g.
  // {422, 200, 500} for three stored records.
  std::vector<int> statuses;
  void sendRequest(HttpRequest request, std::optional<QueryParameters>, ResponseCallback callback) override {
    sent.push_back(request);
    // The front is popped only when present, so once a script runs out every further request is
    // answered 200.
    const int status = statuses.empty() ? 200 : statuses.front();
    if (!statuses.empty()) statuses.erase(statuses.begin());
    // The callback runs synchronously inside sendRequest with an empty JSON object and no
    // transport error, so only the status decides each outcome.
    callback(std::string("{}"), HttpResponseInfo{status, {}, request.url}, std::nullopt);
  }
};

MurroError error(const std::string& message, Date date, std::string file = "src/x/Thing.cpp",
                 std::int64_t version = SdkVersion::number()) {
  return MurroError{"Thing", message, 42, std::move(file), "doIt()", version, date};
}

// Each test parses the example deployment settings from the source tree and installs them, so
// requests can be built with their key; the destructor uninstalls them again.
struct ErrorUploaderTest : ::testing::Test {
  ErrorUploaderTest() {
    std::ifstream in(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
    auto settings = DeploymentSettings::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(settings.ok());
    installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
  }
  ~ErrorUploaderTest() override { installDeployment(nullptr); }

  // Each uploader shares this fixture's scheduler, scripted service, store and simulated platform
  // defaults, so records saved to the store are the ones it uploads.
  std::shared_ptr<ErrorUploader> make() {
    auto uploader = std::make_shared<ErrorUploader>(rig.scheduler, AlarmFactory::instance(), service, store,
                                                    std::make_shared<HoneybadgerRequestBuilder>(),
                                                    rig.queues.sdkDispatcher, rig.sandbox.sim().platform->defaults);
    return uploader;
  }
  // The default configuration with only the upload section replaced; passing nullopt or 0 for one
  // of level, interval or URL shows which of them stops the alarm.
  static Configuration uploading(std::optional<std::string> level, std::optional<double> interval = 3600,
                                 std::optional<std::string> url = "http://127.0.0.1:1/v1/notices") {
    Configuration c = ConfigurationManager::defaultConfiguration();
    c.errorUploading = ErrorUploadingConfig{interval, std::move(url), std::move(level)};
    return c;
  }
  // Reads the store back in its own order, so tests see which records an upload removed and which
  // it kept.
  std::vector<std::string> storedMessages() {
    std::vector<std::string> out;
    for (const auto& e : store.get()) out.push_back(e.message);
    return out;
  }
  // Returns one entry per callback in callback order: the success value text, such as Success, or
  // the error's description; nothing stored means an empty vector.
  std::vector<std::string> upload(const std::string& url = "http://127.0.0.1:1/v1/notices") {
    std::vector<std::string> outcomes;
    auto uploader = make();  // the queued upload holds it weakly
    uploader->uploadErrors(url, [&](Result<std::optional<std::string>, ErrorUploaderError> r) {
      outcomes.push_back(r.ok() ? r.value().value_or("") : describe(r.error()));
    });
    // The callbacks are delivered through the rig's queues; without draining them outcomes would
    // still be empty on return.
    rig.drain();
    return outcomes;
  }

  SimAlarmRig rig;
  std::shared_ptr<NoticeService> service = std::make_shared<NoticeService>();
  DefaultsManager<MurroError> store{5, "tavlo:murroerrors", rig.sandbox.sim().platform->defaults};
};

// One notice for one error: the message gets the method as a prefix, the SDK version becomes the
// first tag, file, line and method form a single backtrace frame, and the key is carried in the
// header only.
TEST_F(ErrorUploaderTest, TheNoticeCarriesTheErrorItsVersionsAndTheDeviceAndTheKeyInAHeader) {
  auto request = HoneybadgerRequestBuilder().build(error("disk full", rig.now()), "http://127.0.0.1:1/v1/notices");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(
      request->headers,
      (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-API-Key", kNoticeKey}}));
  const json body = json::parse(request->body);
  EXPECT_EQ(body["notifier"]["name"], "Honeybadger Notifier");
  EXPECT_EQ(body["notifier"]["version"], "1.0.0");
  // Method and message are joined by a colon: doIt() and disk full give doIt():disk full.
  EXPECT_EQ(body["error"]["message"], "doIt():disk full");
  EXPECT_EQ(body["error"]["tags"][0], "sdkv:" + std::to_string(SdkVersion::number()));
  EXPECT_EQ(body["error"]["backtrace"],
            json::array({{{"number", "42"}, {"file", "src/x/Thing.cpp"}, {"method", "doIt()"}}}));
  // Only the type of each context member is checked, not its value.
  for (const char* member : {"user_id", "app_id", "app_version", "ios_version", "device_type"})
    EXPECT_TRUE(body["request"]["context"][member].is_string()) << member;
  EXPECT_EQ(body["server"], json::object());
  EXPECT_EQ(request->body.find(kNoticeKey), std::string::npos) << "the key travels in its header only";

  // With an empty file the message stays unprefixed and the backtrace member is left out, as the
  // next two checks show.
  const json bare = json::parse(HoneybadgerRequestBuilder::payload(error("no file", rig.now(), ""), "https://x"));
  EXPECT_EQ(bare["error"]["message"], "no file");
  EXPECT_FALSE(bare["error"].contains("backtrace"));
}

// No request is built for an empty URL, one without an http scheme, one without a host or one
// containing a space; a valid URL fails too once no deployment is installed.
TEST_F(ErrorUploaderTest, AUrlThatIsNoneOrNoKeyBuildsNothing) {
  for (const char* url : {"", "not a url", "ftp://host/x", "http://", "http://host/a b"})
    EXPECT_FALSE(HoneybadgerRequestBuilder().build(error("e", rig.now()), url)) << url;
  installDeployment(nullptr);
  EXPECT_FALSE(HoneybadgerRequestBuilder().build(error("e", rig.now()), "http://127.0.0.1:1/v1/notices"));
}

// The alarm runs only while the level equals error in any letter case and the interval is nonzero
// and the URL is present; warning, 0, a missing URL or a missing level each stop it.
TEST_F(ErrorUploaderTest, TheLevelIntervalAndUrlSwitchTheAlarm) {
  auto uploader = make();
  const std::vector<std::pair<Configuration, bool>> steps = {
      {uploading("ERROR"), true},
      {uploading("warning"), false},
      {uploading("error"), true},
      {uploading("error", 0), false},
      {uploading("error", 3600, std::nullopt), false},
      {uploading(std::nullopt), false},
      {uploading("Error", 7200), true},
  };
  for (const auto& [config, running] : steps) {
    uploader->onConfigChange(config);
    // The level is streamed so a failing step can be identified.
    EXPECT_EQ(uploader->alarm() != nullptr, running) << config.errorUploading->level.value_or("(none)");
  }
  // The previous step left the alarm running at 7200; changing only the interval to 600 keeps it
  // running with the new interval.
  uploader->onConfigChange(uploading("error", 600));
  EXPECT_EQ(uploader->alarm()->interval(), 600) << "a running alarm takes the new interval";
}

// Of a one-day-old record, a 31-day-old record and a record from the previous SDK version, only
// the first is sent.
TEST_F(ErrorUploaderTest, OnlyRecordsOfThisVersionYoungerThanThirtyDaysAreSent) {
  const Date now = rig.now();
  store.save(error("fresh", now - std::chrono::hours(24)));
  store.save(error("old", now - std::chrono::hours(24 * 31)));
  store.save(error("other version", now, "f", SdkVersion::number() - 1));
  // A 500 refuses the one notice and maps to ExceptionOccurred, so nothing is removed and the
  // check below can compare all three records.
  service->statuses = {500};
  EXPECT_EQ(upload(), std::vector<std::string>{describe(ErrorUploaderError::ExceptionOccurred)});
  ASSERT_EQ(service->sent.size(), 1u);
  EXPECT_NE(service->sent[0].body.find("fresh"), std::string::npos);
  EXPECT_EQ(storedMessages(), (std::vector<std::string>{"fresh", "old", "other version"})) << "a refusal keeps all";
}

// In store order, 422 maps to MalformedPayload, 200 to Success and 500 to ExceptionOccurred; only
// the record answered 200 leaves the store.
TEST_F(ErrorUploaderTest, AnAcceptedNoticeRemovesOnlyItsOwnRecord) {
  const Date now = rig.now();
  for (const char* m : {"one", "two", "three"}) store.save(error(m, now));
  service->statuses = {422, 200, 500};
  EXPECT_EQ(upload(), (std::vector<std::string>{describe(ErrorUploaderError::MalformedPayload), "Success",
                                                describe(ErrorUploaderError::ExceptionOccurred)}));
  EXPECT_EQ(storedMessages(), (std::vector<std::string>{"one", "three"}))
      << "the records the service did not take stay for the next run";
  // The second run sends the two survivors, one and three, and both acceptances empty the store.
  service->statuses = {201, 201};
  EXPECT_EQ(upload(), (std::vector<std::string>{"Success", "Success"})) << "201 Created is an acceptance too";
  EXPECT_TRUE(storedMessages().empty());
  EXPECT_TRUE(upload().empty()) << "nothing stored, nothing sent, no callback";
}

// The second change differs only in its URL, and the alarm built by the first one keeps sending to
// the first URL.
TEST_F(ErrorUploaderTest, TheAlarmSendsWithTheUrlItWasMadeWith) {
  store.save(error("e", rig.now()));
  auto uploader = make();
  uploader->onConfigChange(uploading("error", 3600, "http://127.0.0.1:1/first"));
  uploader->onConfigChange(uploading("error", 3600, "http://127.0.0.1:1/second"));
  // The 500 keeps the record, so the single fire shows up as exactly one request.
  service->statuses = {500};
  // One interval of simulated time, 3600 seconds, so the alarm fires once.
  rig.advanceBy(3600);
  ASSERT_EQ(service->sent.size(), 1u);
  EXPECT_EQ(service->sent[0].url, "http://127.0.0.1:1/first");
}

// The real HTTP helper fails asynchronously against port 1 of the local host; afterwards recorder
// events, the tracer's error store, the notice store and the log file are all searched for the
// key.
TEST_F(ErrorUploaderTest, TheKeyNeverReachesALogAnEventOrTheStore) {
  store.save(error("e", rig.now()));
  auto real = std::make_shared<ErrorUploader>(
      rig.scheduler, AlarmFactory::instance(), std::make_shared<HttpRequestHelper>("ErrorUploader"), store,
      std::make_shared<HoneybadgerRequestBuilder>(), rig.queues.sdkDispatcher, rig.sandbox.sim().platform->defaults);
  std::optional<std::string> outcome;
  real->uploadErrors("http://127.0.0.1:1/v1/notices", [&](auto r) { outcome = r.ok() ? "ok" : describe(r.error()); });
  // Polls up to 400 times with 5 ms sleeps, about two seconds, draining each time, until the
  // callback has delivered its outcome.
  for (int i = 0; i < 400 && !outcome; ++i) {
    rig.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(outcome, std::string(describe(ErrorUploaderError::Unknown))) << "nothing listens on port 1";
  for (const auto& e : rig.recorder->events())
    for (const auto& [k, v] : e.details)
      if (const auto* text = v.asString()) {
        EXPECT_EQ(text->find(kNoticeKey), std::string::npos) << k << ": " << *text;
      }
  for (const auto& stored : Tracer::errorManager().get())
    EXPECT_EQ(stored.description().find(kNoticeKey), std::string::npos);
  for (const auto& stored : store.get()) EXPECT_EQ(stored.description().find(kNoticeKey), std::string::npos);
  std::ifstream log(rig.sandbox.sim().files->documentsDirectory() + "/log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text.find(kNoticeKey), std::string::npos);
}

// One launch scenario: the URL written into the configuration, how many errors are stored first,
// and how many notices should go out.
struct LaunchCase {
  const char* name;
  std::optional<std::string> url;
  int storedErrors;
  std::size_t notices;
  // Lets gtest print a case by its name in failure messages.
  friend void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }
};

// Reuses the fixture, so each case gets its own rig, scripted service and store.
struct ErrorUploaderLaunchTest : ErrorUploaderTest, ::testing::WithParamInterface<LaunchCase> {};

// Errors a process stored before it ended go out at the next launch, whether
// or not the configuration runs an upload alarm.
TEST_P(ErrorUploaderLaunchTest, ALaunchOffersTheStoredErrorsOnceWhenTheConfigurationNamesAUrl) {
  const auto c = GetParam();
  for (int i = 0; i < c.storedErrors; ++i) store.save(error("e" + std::to_string(i), rig.now()));
  // A level that runs no alarm: only the launch sends.
  PropertyListHelper::write(uploading("warning", 3600, c.url));
  auto uploader = make();
  uploader->begin();
  rig.drain();
  EXPECT_FALSE(uploader->alarm());
  EXPECT_EQ(service->sent.size(), c.notices);
  // rfind with position 0 checks each URL starts with the configured one; with no URL nothing is
  // sent, so the dash is never compared.
  for (const auto& sent : service->sent) EXPECT_EQ(sent.url.rfind(c.url.value_or("-"), 0), 0u);
  auto traces = rig.traces("checkPendingErrors(errorManager:)");
  ASSERT_FALSE(traces.empty());
  // The count trace comes first even when nothing is sent: the NoUrl case traces a count of 2 and
  // no outcomes.
  EXPECT_EQ(traces.front(), "HoneyBadger Error Log Count: " + std::to_string(c.storedErrors));
  traces.erase(traces.begin());
  EXPECT_EQ(traces, std::vector<std::string>(c.notices, "Success")) << "each outcome traced";
  // Each sent notice is answered 200 and removes its record: 2 stored minus 2 sent leaves 0, while
  // a missing or empty URL leaves both.
  EXPECT_EQ(store.get().size(), static_cast<std::size_t>(c.storedErrors) - c.notices);
}

// Four cases: a URL with two errors sends both, a URL with none sends nothing, and a missing or
// empty URL sends nothing although two are stored; the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Launch, ErrorUploaderLaunchTest,
    ::testing::Values(LaunchCase{"UrlAndErrors", std::string("http://127.0.0.1:1/v1/notices"), 2, 2},
                      LaunchCase{"UrlAndNoErrors", std::string("http://127.0.0.1:1/v1/notices"), 0, 0},
                      LaunchCase{"NoUrl", std::nullopt, 2, 0}, LaunchCase{"EmptyUrl", std::string(), 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murro
