// Survey metrics end to end: notification events in the real VisitModel
// database, folded per survey, posted in batches of 50 with a token that
// devservices verifies, deleted on 201 only, resent once otherwise.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/AlarmScheduler.h"
#include "scheduling/OperationDispatcher.h"
#include "support/DevServices.h"
#include "support/TestSandbox.h"
#include "surveys/SurveyMetricsUploader.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::DevServices;

struct SurveyMetricsTest : ::testing::Test {
  SurveyMetricsTest() {
    platform().defaults->setObject(keys::kUserId, "3F2B7C1E-USER");
    auto settings =
        DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    EXPECT_TRUE(settings.ok());
    installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
    uploader = std::make_shared<SurveyMetricsUploader>(
        std::make_shared<AlarmScheduler>(nullptr, false), AlarmFactory::instance(),
        std::make_shared<HttpRequestHelper>("NotificationUploader"),
        std::make_shared<ProductionOperationDispatcher>(
            sandbox.sim().dispatch->makeSerialQueue("tavlo:EventDispatcher")),
        recorder, ConfigurationManager::instance(), std::make_shared<JWTHelper>(&AppClock::now));
  }
  ~SurveyMetricsTest() override { installDeployment(nullptr); }

  // One upload run, until every request it makes (a resend included) is answered.
  void uploadAndSettle(std::size_t expectedRequests) {
    uploader->queueUpload();
    for (int i = 0; i < 2000; ++i) {
      sandbox.drain();
      if (metricsRequests() >= expectedRequests && i > 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sandbox.drain();
  }
  // What the metrics stand-in accepted (a JSON array), and the statuses it
  // answers next ("200,500"; 201 after them), through its control endpoints.
  std::string metricsReceived() const { return testing::runCommand("curl -sf " + dev.baseUrl() + "/__metrics").output; }
  void queueMetricsAnswers(const std::string& statuses) const {
    testing::runCommand("curl -sf -X POST --data '" + statuses + "' " + dev.baseUrl() + "/__metrics/answers");
  }
  std::size_t metricsRequests() const {
    std::size_t n = 0;
    for (const auto& r : dev.requests()) n += r.path == "/survey/metrics";
    return n;
  }
  testing::TestSandbox sandbox{testing::sandboxAheadOfRealTime()};
  const Date t0 = AppClock::now();
  DevServices dev;
  DataController data{"VisitModel"};
  std::shared_ptr<SurveyNotificationEventRecorder> recorder =
      std::make_shared<SurveyNotificationEventRecorder>(data.managedObjectContext());
  std::shared_ptr<SurveyMetricsUploader> uploader;
};

TEST_F(SurveyMetricsTest, ASentAndAClickedEventMakeOneMemberAndA201DeletesThem) {
  recorder->write(SurveyNotificationEvent(EventType::notificationSent, dateFromUnixSeconds(1800000000), "S1"));
  recorder->write(SurveyNotificationEvent(EventType::notificationReceived, dateFromUnixSeconds(1800000062), "S1"));
  recorder->write(SurveyNotificationEvent(EventType::notificationRefreshed, dateFromUnixSeconds(1800000100), "S2"));
  recorder->write(
      SurveyNotificationEvent(EventType::notificationBlockedOptedOut, dateFromUnixSeconds(1800000100), std::nullopt));
  ASSERT_EQ(recorder->getEvents(std::nullopt).size(), 3u) << "an event without a survey id is not stored";
  uploadAndSettle(1);
  const json received = json::parse(metricsReceived());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], json::parse(R"({
    "S1": {"notification_method_id": 1, "partner_notification_sent_utc": "2027-01-15 08:00:00",
           "notification_clicked_utc": "2027-01-15 08:01:02"},
    "S2": {"notification_method_id": 1}})"));
  EXPECT_EQ(recorder->getEvents(std::nullopt).size(), 0u);
}

TEST_F(SurveyMetricsTest, ManyEventsGoInBatchesOfFiftyInTheOrderTheyWereStored) {
  for (int i = 0; i < 120; ++i)
    recorder->write(SurveyNotificationEvent(EventType::notificationSent, t0, "S" + std::to_string(i)));
  uploadAndSettle(3);
  const json received = json::parse(metricsReceived());
  // The requests go out together and may arrive in any order; each must
  // carry one run of the stored order: S0 to S49, S50 to S99, S100 to S119.
  const auto run = [](int from, int to) {
    std::set<std::string> ids;
    for (int i = from; i < to; ++i) ids.insert("S" + std::to_string(i));
    return ids;
  };
  std::set<std::set<std::string>> batches;
  for (const auto& body : received) {
    std::set<std::string> ids;
    for (const auto& [id, member] : body.items()) ids.insert(id);
    batches.insert(ids);
  }
  EXPECT_EQ(received.size(), 3u);
  EXPECT_EQ(batches, (std::set<std::set<std::string>>{run(0, 50), run(50, 100), run(100, 120)}));
  EXPECT_EQ(recorder->getEvents(std::nullopt).size(), 0u);
}

TEST_F(SurveyMetricsTest, AnAnswerOtherThan201IsResentOnceAndThenTheEventsWait) {
  recorder->write(SurveyNotificationEvent(EventType::notificationSent, t0, "S1"));
  queueMetricsAnswers("200,500");
  uploadAndSettle(2);
  EXPECT_EQ(metricsRequests(), 2u);
  EXPECT_EQ(recorder->getEvents(std::nullopt).size(), 1u);
  // The next run delivers them.
  uploadAndSettle(3);
  EXPECT_EQ(recorder->getEvents(std::nullopt).size(), 0u);
}

TEST_F(SurveyMetricsTest, AnAppRedirectHandlerMakesMethodTwoAndNothingStoredSendsNothing) {
  uploadAndSettle(0);
  EXPECT_EQ(metricsRequests(), 0u);
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.notificationRedirectHandler = "app";
  PropertyListHelper::write(config);
  const std::vector<SurveyNotificationEvent> events{
      SurveyNotificationEvent(EventType::notificationCanceled, dateFromUnixSeconds(1800000000), "S1")};
  EXPECT_EQ(
      json::parse(uploader->payloadBodyFor(events)),
      json::parse(R"({"S1": {"notification_method_id": 2, "notification_canceled_utc": "2027-01-15 08:00:00"}})"));
  config.notificationRedirectHandler = "App";
  PropertyListHelper::write(config);
  EXPECT_EQ(json::parse(uploader->payloadBodyFor(events))["S1"]["notification_method_id"], 1);
}

}  // namespace
}  // namespace murro
