// The daily place upload with every collaborator replaced: what it prunes,
// what it sends, when it refuses, and how it reports.
#include "visits/PersonalizedPlaceUploader.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/AppClock.h"
#include "config/Configuration.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::RecordingEventRecorder;
using testing::TestSandbox;

class FakeVisitRecorder final : public IVisitRecorder {
 public:
  // Completion callbacks are dropped and never called, so the uploader must not wait on them for
  // the save to finish.
  void saveVisit(const Visit&, std::function<void(bool)>) override {}
  // Each call appends its cutoff instead of deleting anything. The size of prunedBefore counts how
  // often the uploader pruned, and each entry lets a test compare the exact cutoff date.
  void removeVisitsOlderThan(Date date, std::function<void(bool)>) override { prunedBefore.push_back(date); }
  std::vector<Visit> getVisits() override { return visits; }
  std::vector<Visit> visits;
  std::vector<Date> prunedBefore;
};

// Captures each request sent through the simple-callback overload, along with its query parameters
// and callback. A test can then inspect what went out and answer it later by calling the stored
// callback with text or nullopt. Reaching any other send overload records a test failure.
class FakeRequestHelper final : public IHttpRequestHelper {
 public:
  void sendRequest(HttpRequest request, std::optional<QueryParameters> parameters, SimpleCallback callback) override {
    requests.push_back(request);
    // A missing parameter set is stored as an empty map. This keeps parameterSets aligned, index
    // for index, with requests and callbacks.
    parameterSets.push_back(parameters.value_or(QueryParameters{}));
    callbacks.push_back(std::move(callback));
  }
  void sendRequest(HttpRequest, std::optional<QueryParameters>, ResponseCallback) override { ADD_FAILURE(); }
  void sendRequest(HttpRequest, ResponseCallback) override { ADD_FAILURE(); }
  void sendRequestReportingWithheld(HttpRequest, OutcomeCallback) override { ADD_FAILURE(); }
  std::optional<std::string> appendQueryStringParameters(const std::string&, const std::string&,
                                                         const QueryParameters&) override {
    return std::nullopt;
  }
  std::string createQueryString(const QueryParameters&) override { return ""; }

  std::vector<HttpRequest> requests;
  std::vector<QueryParameters> parameterSets;
  std::vector<SimpleCallback> callbacks;
};

// isConnectedToWifi reports whatever wifi holds. It starts true, so only tests that clear it see a
// network without Wi-Fi.
class FakeNetworkHelper final : public INetworkHelper {
 public:
  bool isConnectedToWifi() override { return wifi; }
  bool wifi = true;
};

// Keeps every answer text handed over for storing, in call order. getPlaces always returns
// nothing, so the uploader never finds stored places through this fake.
class FakeRepository final : public IPersonalizedPlacesRepository {
 public:
  std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType) override { return {}; }
  void updatePersonalizedPlaces(const std::string& data) override { answers.push_back(data); }
  std::vector<std::string> answers;
};

// buildJWT ignores its claims and returns token. Setting token to nullopt makes signing fail for
// every request.
class FakeJWTHelper final : public IJWTHelper {
 public:
  const std::string& accessId() const override { return id; }
  std::optional<std::string> buildJWT(const JWTClaims&) override { return token; }
  std::string id = "access-1";
  std::optional<std::string> token = "header.claims.signature";
};

// config is returned by value on each call. A change a test makes before forcing an upload is what
// that upload reads.
class FixedConfigurationManager final : public IConfigurationManager {
 public:
  Configuration getConfiguration() override { return config; }
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}
  Configuration config;
};

// Counts start and stop calls, so a test can tell whether an alarm ran and whether it was stopped
// when replaced. The dates and interval are fixed dummies.
class PlaceUploadAlarm final : public IRepeatableAlarm {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  std::optional<Date> fireDate() const override { return std::nullopt; }
  std::optional<Date> lastFireDate() const override { return std::nullopt; }
  double interval() const override { return 0; }
  void updateInterval(double) override {}
  int starts = 0, stops = 0;
};

// Each createRepeatable call records its key, interval and callback and returns a new counting
// alarm. The entries at equal indexes belong to the same request. The one-time alarm factories
// return null.
class PlaceUploadAlarmFactory final : public IAlarmFactory {
 public:
  std::shared_ptr<IOneTimeAlarm> createWithDate(Date) override { return nullptr; }
  std::shared_ptr<IOneTimeAlarm> createWithInterval(double) override { return nullptr; }
  std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore>, const std::string& key,
                                                     double interval, std::shared_ptr<IScheduler>,
                                                     std::function<void()> callback) override {
    keys.push_back(key);
    intervals.push_back(interval);
    callbacks.push_back(std::move(callback));
    alarms.push_back(std::make_shared<PlaceUploadAlarm>());
    return alarms.back();
  }
  std::vector<std::string> keys;
  std::vector<double> intervals;
  std::vector<std::function<void()>> callbacks;
  std::vector<std::shared_ptr<PlaceUploadAlarm>> alarms;
};

// Keeps dispatched blocks until the test runs them.
class HeldDispatcher final : public IOperationDispatcher {
 public:
  using IOperationDispatcher::dispatch;
  // The block is only queued, so nothing dispatched happens until a test calls runAll.
  void dispatch(std::function<void()> block) override { blocks.push_back(std::move(block)); }
  // Synchronous dispatch runs the block at once on the caller's thread.
  void dispatchSync(const std::function<void()>& block) override { block(); }
  bool isCurrent() const override { return false; }
  // Runs queued blocks in FIFO order until the queue is empty, including blocks enqueued while
  // others run. Each block is moved out and popped before it is called, so it can enqueue more
  // work without being invalidated.
  void runAll() {
    while (!blocks.empty()) {
      auto block = std::move(blocks.front());
      blocks.pop_front();
      block();
    }
  }
  std::deque<std::function<void()>> blocks;
};

// Builds a visit at fixed coordinates that begins two hours before eventDate. The id also yields
// the correlation and parent ids. TheBodyHasOneVisitEventLinePerStoredVisitInStoreOrder expects
// such a visit to upload as a Departure record carrying its id.
Visit departedVisit(const std::string& id, Date eventDate) {
  return Visit(37.77, -122.42, 20, eventDate - std::chrono::hours(2), eventDate, "corr-" + id, id, "parent-" + id,
               false, true, eventDate, false);
}

// Wires a real uploader to every fake, with separate held queues for uploads and for outcome
// reports. Each test therefore decides when an attempt runs and when its callers hear back.
struct UploaderRig {
  TestSandbox sandbox;
  std::shared_ptr<RecordingEventRecorder> events = std::make_shared<RecordingEventRecorder>();
  std::shared_ptr<FakeVisitRecorder> visits = std::make_shared<FakeVisitRecorder>();
  std::shared_ptr<FakeRequestHelper> http = std::make_shared<FakeRequestHelper>();
  std::shared_ptr<FakeNetworkHelper> network = std::make_shared<FakeNetworkHelper>();
  std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
  std::shared_ptr<FakeJWTHelper> jwt = std::make_shared<FakeJWTHelper>();
  std::shared_ptr<FixedConfigurationManager> config = std::make_shared<FixedConfigurationManager>();
  std::shared_ptr<PlaceUploadAlarmFactory> alarms = std::make_shared<PlaceUploadAlarmFactory>();
  std::shared_ptr<HeldDispatcher> uploadQueue = std::make_shared<HeldDispatcher>();
  std::shared_ptr<HeldDispatcher> sdkQueue = std::make_shared<HeldDispatcher>();
  std::shared_ptr<PersonalizedPlaceUploader> uploader;
  std::vector<UploadEventArgs> outcomes;

  UploaderRig() {
    setSharedEventRecorder(events);
    // The deployment must be installed before an upload runs. Without one, no request is built, as
    // WithoutADeploymentOrATokenNothingIsSent shows.
    auto settings = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
    EXPECT_TRUE(settings.ok());
    installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
    // The rig passes 86400 and personalizedlogs.
    // TheDailyAlarmIsKeyedByTheDirectoryAndKeepsItsInterval expects the alarm to be created with
    // that interval and with a key containing that name.
    uploader = std::make_shared<PersonalizedPlaceUploader>(visits, 86400, "personalizedlogs", uploadQueue, http,
                                                           repository, network, EventToJsonConverter::instance(),
                                                           nullptr, alarms, config, jwt, sdkQueue);
  }
  // Clears the process-wide deployment and event recorder, so the next rig starts without them.
  ~UploaderRig() {
    installDeployment(nullptr);
    setSharedEventRecorder(nullptr);
  }

  // Forces an upload whose outcome is appended to outcomes, then drains the upload queue so the
  // attempt runs. Outcome reports stay queued on sdkQueue until a test runs it.
  void force(bool checkWifi) {
    uploader->forceUpload([this](const UploadEventArgs& args) { outcomes.push_back(args); }, checkWifi);
    uploadQueue->runAll();
  }
  // Returns the msg text of every debug event recorded so far, in recording order.
  std::vector<std::string> traces() const {
    std::vector<std::string> out;
    for (const auto& e : events->ofType(EventType::debug)) out.push_back(*e.details.at("msg").asString());
    return out;
  }
  bool traced(const std::string& message) const {
    const auto t = traces();
    return std::find(t.begin(), t.end(), message) != t.end();
  }
  // Reads the tracer's shared error list. Tests compare its last entry with the error the current
  // upload should have logged.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : Tracer::errorManager().get()) out.push_back(e.message);
    return out;
  }
};

// Even with no stored visits, a forced upload still posts, with an empty body, plain HTTP allowed,
// no headers and a 60-second timeout.
TEST(PersonalizedPlaceUploaderTest, WithoutVisitsAnEmptySignedPostGoesToTheIdentifyPath) {
  UploaderRig rig;
  rig.force(false);
  ASSERT_EQ(rig.http->requests.size(), 1u);
  const HttpRequest& request = rig.http->requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:18480/personalized_places/identify");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.allowPlainHttp);
  // The query is the default app-context set plus the fake's token under jwt and its id under
  // access_id.
  QueryParameters expected = HttpRequestHelper::defaultAppContextParameters();
  expected["jwt"] = "header.claims.signature";
  expected["access_id"] = "access-1";
  EXPECT_EQ(rig.http->parameterSets[0], expected);
  EXPECT_TRUE(rig.outcomes.empty());  // nothing heard until the service answers
}

// The visits are listed older first, ids 2 then 1, and the body keeps that store order.
TEST(PersonalizedPlaceUploaderTest, TheBodyHasOneVisitEventLinePerStoredVisitInStoreOrder) {
  UploaderRig rig;
  const Date now = AppClock::now();
  rig.visits->visits = {departedVisit("2", now - std::chrono::hours(30)),
                        departedVisit("1", now - std::chrono::hours(5))};
  rig.force(false);
  ASSERT_EQ(rig.http->requests.size(), 1u);
  std::istringstream body(rig.http->requests[0].body);
  std::vector<std::string> ids;
  // Every newline-terminated line of the body must parse on its own as a JSON record.
  for (std::string line; std::getline(body, line);) {
    const auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["event_type"], 535);
    EXPECT_EQ(record["details"]["type"], "Departure");
    ids.push_back(record["details"]["visit_id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "1"}));
  // The body ends with a newline after the last record, not just between records.
  EXPECT_EQ(rig.http->requests[0].body.back(), '\n');
}

TEST(PersonalizedPlaceUploaderTest, VisitsOlderThanTheLookBackWindowArePrunedFirst) {
  struct Case {
    std::optional<std::int64_t> lookBackDays;
    std::optional<double> expectedWindowDays;  // none: nothing pruned, error logged
  };
  // An unset look-back falls back to 12 days, and 3 or 1 days prune at exactly that many days
  // before now. For 3 days, the cutoff is now minus 259200 seconds. Zero and negative values prune
  // nothing and log an invalidLookBackDays error.
  const Case cases[] = {
      {std::nullopt, 12.0}, {3, 3.0}, {1, 1.0}, {0, std::nullopt}, {-4, std::nullopt},
  };
  for (const auto& c : cases) {
    UploaderRig rig;
    rig.config->config.lookBackDays = c.lookBackDays;
    const Date now = AppClock::now();
    rig.force(false);
    if (c.expectedWindowDays) {
      ASSERT_EQ(rig.visits->prunedBefore.size(), 1u);
      EXPECT_EQ(rig.visits->prunedBefore[0], now - secondsDuration(*c.expectedWindowDays * 86400));
    } else {
      EXPECT_TRUE(rig.visits->prunedBefore.empty());
      const auto errors = rig.errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back(), "Unable to remove old visits due to error: invalidLookBackDays");
    }
    // The upload goes on either way.
    EXPECT_EQ(rig.http->requests.size(), 1u);
  }
}

// With the largest int64 day count, a cutoff is still computed and passed to the prune. It only
// needs to lie more than a century in the past, so no recent visit is removed.
TEST(PersonalizedPlaceUploaderTest, AHugeLookBackPrunesNothingRecentAndDoesNotOverflow) {
  UploaderRig rig;
  rig.config->config.lookBackDays = std::numeric_limits<std::int64_t>::max();
  rig.force(false);
  ASSERT_EQ(rig.visits->prunedBefore.size(), 1u);
  EXPECT_LT(rig.visits->prunedBefore[0], AppClock::now() - std::chrono::hours(24 * 365 * 100));
}

// The Wi-Fi check happens after pruning and before any request is made. The failure is traced as
// "No Wifi".
TEST(PersonalizedPlaceUploaderTest, AForcedUploadThatNeedsWifiFailsAtOnceWithoutIt) {
  UploaderRig rig;
  rig.network->wifi = false;
  rig.force(true);
  EXPECT_TRUE(rig.http->requests.empty());
  EXPECT_TRUE(rig.traced("No Wifi"));
  EXPECT_EQ(rig.visits->prunedBefore.size(), 1u);  // pruned before the Wi-Fi test
  // The outcome is told on the SDK queue, not the upload queue.
  EXPECT_TRUE(rig.outcomes.empty());
  // Only after the SDK queue runs does the failed outcome, with no uploaded files, reach the
  // caller.
  rig.sdkQueue->runAll();
  ASSERT_EQ(rig.outcomes.size(), 1u);
  EXPECT_FALSE(rig.outcomes[0].success);
  EXPECT_TRUE(rig.outcomes[0].filesUploaded.empty());
}

// With wifi false, an upload started by the alarm still sends its request, unlike forceUpload with
// checkWifi true.
TEST(PersonalizedPlaceUploaderTest, TheAlarmDrivenUploadIgnoresWifi) {
  UploaderRig rig;
  rig.network->wifi = false;
  rig.uploader->uploadAlarmFired();
  rig.uploadQueue->runAll();
  EXPECT_EQ(rig.http->requests.size(), 1u);
}

// Any text answer counts as success, even one naming no place. The text is passed unchanged to the
// repository before the outcome is reported on the SDK queue.
TEST(PersonalizedPlaceUploaderTest, AnAnswerIsSuccessWhateverItHoldsAndGoesToTheRepository) {
  UploaderRig rig;
  rig.force(false);
  ASSERT_EQ(rig.http->callbacks.size(), 1u);
  rig.http->callbacks[0](std::string(R"({"home": null})"));
  EXPECT_EQ(rig.repository->answers, (std::vector<std::string>{R"({"home": null})"}));
  rig.sdkQueue->runAll();
  ASSERT_EQ(rig.outcomes.size(), 1u);
  EXPECT_TRUE(rig.outcomes[0].success);
}

// A nullopt answer fails the outcome, leaves the repository untouched and traces "no data received
// from server".
TEST(PersonalizedPlaceUploaderTest, NoAnswerIsAFailureAndLeavesThePlacesAlone) {
  UploaderRig rig;
  rig.force(false);
  rig.http->callbacks.at(0)(std::nullopt);
  rig.sdkQueue->runAll();
  ASSERT_EQ(rig.outcomes.size(), 1u);
  EXPECT_FALSE(rig.outcomes[0].success);
  EXPECT_TRUE(rig.repository->answers.empty());
  EXPECT_TRUE(rig.traced("no data received from server"));
}

// The two cases are no deployment at all, and a deployment whose token cannot be built. Both log
// "Couldn't create request", send nothing, and still report one failed outcome.
TEST(PersonalizedPlaceUploaderTest, WithoutADeploymentOrATokenNothingIsSent) {
  for (bool withDeployment : {false, true}) {
    UploaderRig rig;
    // The deployment was installed when the uploader was made. Removing it afterwards still stops
    // the request, so it is looked up when the attempt runs.
    if (!withDeployment) installDeployment(nullptr);
    if (withDeployment) rig.jwt->token = std::nullopt;
    rig.force(false);
    rig.sdkQueue->runAll();
    EXPECT_TRUE(rig.http->requests.empty());
    ASSERT_EQ(rig.outcomes.size(), 1u);
    EXPECT_FALSE(rig.outcomes[0].success);
    const auto errors = rig.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Couldn't create request");
  }
}

TEST(PersonalizedPlaceUploaderTest, TheDailyAlarmIsKeyedByTheDirectoryAndKeepsItsInterval) {
  UploaderRig rig;
  rig.uploader->startAlarm();
  ASSERT_EQ(rig.alarms->keys.size(), 1u);
  // The key is the prefix tavlo:uploader:, then the directory name given to the uploader, then
  // :alarm.
  EXPECT_EQ(rig.alarms->keys[0], "tavlo:uploader:personalizedlogs:alarm");
  EXPECT_EQ(rig.alarms->intervals[0], 86400);
  EXPECT_EQ(rig.alarms->alarms[0]->starts, 1);

  // updateAlarmWith neither creates nor stops an alarm here. The next startAlarm still asks for
  // 86400, not 3600.
  rig.uploader->updateAlarmWith(3600);
  EXPECT_EQ(rig.alarms->keys.size(), 1u);
  EXPECT_EQ(rig.alarms->alarms[0]->stops, 0);

  // Starting again replaces the alarm, stopping the old one.
  rig.uploader->startAlarm();
  ASSERT_EQ(rig.alarms->alarms.size(), 2u);
  EXPECT_EQ(rig.alarms->alarms[0]->stops, 1);
  EXPECT_EQ(rig.alarms->intervals[1], 86400);
  EXPECT_EQ(rig.uploader->uploadAlarm(), rig.alarms->alarms[1]);

  // Its firing is an upload.
  rig.alarms->callbacks[1]();
  rig.uploadQueue->runAll();
  EXPECT_EQ(rig.http->requests.size(), 1u);
}

// A second request while an answer is awaited would send the same visits
// again and race the first answer into the repository: it waits, and the
// requests that waited together with the same Wi-Fi need share one attempt.
TEST(PersonalizedPlaceUploaderTest, AttemptsRunOneAtATimeAndWaitingRequestsShareOne) {
  // Order traced: request 0 is sent. Two forced calls and one alarm firing without a Wi-Fi need
  // then wait, along with one forced call that needs Wi-Fi.
  UploaderRig rig;
  rig.force(false);
  ASSERT_EQ(rig.http->requests.size(), 1u);
  rig.force(false);
  rig.uploader->uploadAlarmFired();
  rig.force(false);
  rig.force(true);
  rig.uploadQueue->runAll();
  EXPECT_EQ(rig.http->requests.size(), 1u) << "nothing more goes while the first answer is awaited";

  rig.http->callbacks.at(0)(std::string("first"));
  rig.uploadQueue->runAll();
  ASSERT_EQ(rig.http->requests.size(), 2u) << "the three that waited without a Wi-Fi need go as one";
  // Failing the shared attempt puts nothing in the repository and fails the two forced callers
  // that shared it.
  rig.http->callbacks.at(1)(std::nullopt);
  rig.uploadQueue->runAll();
  ASSERT_EQ(rig.http->requests.size(), 3u) << "then the one that needs Wi-Fi";
  rig.http->callbacks.at(2)(std::string("third"));
  rig.uploadQueue->runAll();
  EXPECT_EQ(rig.http->requests.size(), 3u);

  EXPECT_EQ(rig.repository->answers, (std::vector<std::string>{"first", "third"}));
  rig.sdkQueue->runAll();
  std::vector<bool> successes;
  for (const auto& outcome : rig.outcomes) successes.push_back(outcome.success);
  // One outcome per forceUpload call, four in all, because an alarm firing reports to no caller.
  EXPECT_EQ(successes, (std::vector<bool>{true, false, false, true}));
}

// The test's reference is the only shared owner shown. Once it is released, the queued attempt
// sends nothing, and the callback is never called on either queue.
TEST(PersonalizedPlaceUploaderTest, AnUploaderGoneBeforeItsTurnDoesNothing) {
  UploaderRig rig;
  bool called = false;
  rig.uploader->forceUpload([&called](const UploadEventArgs&) { called = true; }, false);
  rig.uploader.reset();
  rig.uploadQueue->runAll();
  rig.sdkQueue->runAll();
  EXPECT_TRUE(rig.http->requests.empty());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace murro
