// The metrics uploader's own rhythm and what it leaves alone, without the
// metrics service: its eight-hour alarm, and a stored record that lacks its
// timestamp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/ConfigurationManager.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"
#include "support/AlarmTestSupport.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ServiceTestSupport.h"
#include "surveys/SurveyMetricsUploader.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::SimAlarmRig;

// Where the alarm keeps its last firing: its key plus ":lastFired".
constexpr const char* kLastFired = "tavlo:notification_uploader:alarm:lastFired";

// Takes every metrics request with 201.
struct MetricsService final : testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  // Each request body is kept in arrival order. The tests count these bodies to see how many
  // uploads reached the service, and parse them to see which surveys were sent.
  std::vector<std::string> bodies;
  // The callback runs at once, inside sendRequest, with status 201 and the body "{}". So an upload
  // is finished within the same drain of the rig that started it.
  void sendRequest(HttpRequest request, std::optional<QueryParameters>, ResponseCallback callback) override {
    bodies.push_back(request.body);
    callback(std::string("{}"), HttpResponseInfo{201, {}, request.url}, std::nullopt);
  }
};

// Members are built in declaration order. The rig comes first, so its scheduler and queues exist
// before the uploader takes them. The data controller comes before the recorder, which is built on
// its managed object context.
struct SurveyMetricsUploaderTest : ::testing::Test {
  SimAlarmRig rig;
  testing::ScopedExampleDeployment deployment;
  DataController data{"VisitModel"};
  std::shared_ptr<SurveyNotificationEventRecorder> recorder =
      std::make_shared<SurveyNotificationEventRecorder>(data.managedObjectContext());
  std::shared_ptr<MetricsService> service = std::make_shared<MetricsService>();
  // The uploader gets the rig's scheduler and SDK dispatcher. That lets rig.advanceBy and
  // rig.drain drive both its alarm and its upload work.
  std::shared_ptr<SurveyMetricsUploader> uploader = std::make_shared<SurveyMetricsUploader>(
      rig.scheduler, AlarmFactory::instance(), service, rig.queues.sdkDispatcher, recorder,
      ConfigurationManager::instance(), std::make_shared<testing::FixedToken>());
};

TEST_F(SurveyMetricsUploaderTest, StartUploadsEveryEightHoursOnItsOwnAlarmKey) {
  // The start time is taken before start(), so the stored last-fired time can be compared with it
  // exactly.
  const Date started = rig.now();
  uploader->start();
  rig.drain();
  // The alarm keeps its rhythm under its key, so it survives a restart.
  EXPECT_EQ(platform().defaults->getObjectMurro(kLastFired), PlistValue(started));
  // The only trace these runs leave is "No events to send.". So this lambda counts the runs that
  // found nothing, not every run.
  const auto runs = [&] { return rig.traces("batchNotificationEvents(callback:)").size(); };
  // 28,799 s is one second short of eight hours (8 × 3600 = 28,800). No run may have happened yet.
  rig.advanceBy(28799);
  EXPECT_EQ(runs(), 0u);
  // The event is written only after the quiet wait, so the first run has exactly one event to
  // send.
  recorder->write(SurveyNotificationEvent(EventType::notificationSent, rig.now(), "S1"));
  rig.advanceBy(1);
  EXPECT_EQ(service->bodies.size(), 1u) << "the first run, 28,800 s after the start";
  // After the 201 answer, the events that were sent are gone from the store.
  EXPECT_TRUE(recorder->getEvents(std::nullopt).empty());
  // Another 28,800 s reaches the second firing, at 57,600 s after the start.
  rig.advanceBy(28800);
  EXPECT_EQ(runs(), 1u) << "the second run finds nothing to send";
  EXPECT_EQ(rig.traces("batchNotificationEvents(callback:)"), std::vector<std::string>{"No events to send."});
  // The stored time moves to start + 2 × 28,800 s. It follows each firing rather than staying at
  // the first one.
  EXPECT_EQ(platform().defaults->getObjectMurro(kLastFired), PlistValue(started + std::chrono::seconds(2 * 28800)));
}

TEST_F(SurveyMetricsUploaderTest, AStoredRecordWithoutATimestampIsNeverReadSentOrDeleted) {
  auto moc = data.managedObjectContext();
  // The record is inserted through the context directly, not through the recorder. It gets an
  // action id and a survey id but no timestamp.
  moc->performBlockAndWait([&] {
    auto incomplete = moc->insertNewObject(SurveyNotificationEventRecorder::kEntity);
    ASSERT_TRUE(incomplete);
    incomplete->setValue("actionId", AttributeValue(std::int64_t{1}));
    incomplete->setValue("surveyId", AttributeValue(std::string("S-no-time")));
    ASSERT_TRUE(moc->save().ok());
  });
  recorder->write(SurveyNotificationEvent(EventType::notificationSent, rig.now(), "S1"));
  // getEvents returns only the timestamped event, so the incomplete record is skipped when
  // reading.
  const auto read = recorder->getEvents(std::nullopt);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].surveyId, "S1");

  uploader->queueUpload();
  rig.drain();
  ASSERT_EQ(service->bodies.size(), 1u);
  // The body is a JSON object with exactly one key, S1. The survey id of the record without a
  // timestamp is not in it.
  EXPECT_EQ(json::parse(service->bodies[0]).size(), 1u);
  EXPECT_TRUE(json::parse(service->bodies[0]).contains("S1"));
  EXPECT_TRUE(recorder->getEvents(std::nullopt).empty());
  std::size_t stored = 0;
  // A fetch with no predicate counts every stored record, including ones getEvents skips. The one
  // left is the incomplete record, so deleting after an upload removed only what was sent.
  moc->performBlockAndWait(
      [&] { stored = moc->fetch(SurveyNotificationEventRecorder::kEntity, std::nullopt).value().size(); });
  EXPECT_EQ(stored, 1u) << "the record without a timestamp stays";

  // With only the incomplete record stored, a second upload makes no request at all.
  uploader->queueUpload();
  rig.drain();
  EXPECT_EQ(service->bodies.size(), 1u) << "and is not sent later either";
}

}  // namespace
}  // namespace murro
