// The notification centers behind the platform seam: the simulated device's
// (shown in virtual time, replaced by identifier, taken off, tapped, scripted
// permission) and the one of a host without a notification service.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using std::chrono::seconds;

LocalNotificationRequest request(const std::string& id, const std::string& title, seconds after = seconds(5)) {
  return {id, {title, "body", "tavlo_survey_notification", {{"survey_id", id}}}, after};
}

std::vector<std::string> shown(SimNotificationCenter& center) {
  std::vector<std::string> out;
  for (const auto& d : center.delivered()) out.push_back(d.identifier + ":" + d.content.title);
  return out;
}

struct SimNotificationCenterTest : ::testing::Test {
  testing::TestSandbox sandbox;
  SimNotificationCenter& center = *sandbox.sim().notifications;
  void after(seconds s) { sandbox.sim().dispatch->advanceBy(s); }
};

TEST_F(SimNotificationCenterTest, ARequestIsShownOnceItsTriggerHasPassedInVirtualTime) {
  std::optional<std::optional<std::string>> added;
  center.add(request("S1", "first"), [&](std::optional<std::string> error) { added = error; });
  sandbox.drain();
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, std::nullopt);
  after(seconds(4));
  EXPECT_EQ(shown(center), std::vector<std::string>{});
  EXPECT_EQ(center.pendingCount(), 1u);
  after(seconds(1));
  EXPECT_EQ(shown(center), std::vector<std::string>{"S1:first"});
  EXPECT_EQ(center.delivered()[0].deliveredAt, sandbox.sim().clock->now());
}

TEST_F(SimNotificationCenterTest, TheSameIdentifierReplacesAndRemovalTakesOnlyWhatIsShown) {
  center.add(request("S1", "first"), [](auto) {});
  after(seconds(5));
  center.add(request("S1", "refreshed"), [](auto) {});
  // The refresh takes the old one off at once and shows itself after its trigger.
  EXPECT_EQ(shown(center), std::vector<std::string>{});
  center.add(request("S2", "other", seconds(60)), [](auto) {});
  after(seconds(5));
  EXPECT_EQ(shown(center), std::vector<std::string>{"S1:refreshed"});
  center.removeDeliveredNotifications({"S1", "S2"});
  EXPECT_EQ(shown(center), std::vector<std::string>{});
  EXPECT_EQ(center.pendingCount(), 1u) << "a pending request stays";
  after(seconds(60));
  EXPECT_EQ(shown(center), std::vector<std::string>{"S2:other"});
  EXPECT_EQ(center.deliveredCount(), 3u);  // the first S1, its refresh and S2
}

TEST_F(SimNotificationCenterTest, ATapTakesTheNotificationOffAndReachesTheHandlerOnTheMainQueue) {
  std::vector<NotificationResponse> responses;
  center.setResponseHandler([&](const NotificationResponse& r) { responses.push_back(r); });
  EXPECT_FALSE(center.tap("S1")) << "nothing is shown yet";
  center.add(request("S1", "first"), [](auto) {});
  after(seconds(5));
  ASSERT_TRUE(center.tap("S1"));
  EXPECT_TRUE(responses.empty()) << "the handler runs on the main queue, not in the tap";
  sandbox.drain();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].identifier, "S1");
  EXPECT_EQ(responses[0].actionIdentifier, NotificationResponse::kDefaultAction);
  EXPECT_EQ(responses[0].content.userInfo.at("survey_id"), "S1");
  EXPECT_EQ(shown(center), std::vector<std::string>{});
}

TEST_F(SimNotificationCenterTest, PermissionAnswersAsScriptedAndIsAskedOnlyOnce) {
  std::vector<std::string> answers;
  auto status = [&] {
    center.getAuthorizationStatus([&](NotificationAuthorization a) {
      answers.push_back(a == NotificationAuthorization::authorized ? "authorized"
                        : a == NotificationAuthorization::denied   ? "denied"
                                                                   : "other");
    });
    sandbox.drain();
  };
  status();
  center.setAnswerToRequest(false);
  center.requestAuthorization([&](bool granted, auto) { answers.push_back(granted ? "granted" : "refused"); });
  sandbox.drain();
  status();
  center.setAnswerToRequest(true);
  center.requestAuthorization([&](bool granted, auto) { answers.push_back(granted ? "granted" : "refused"); });
  sandbox.drain();
  center.setAuthorization(NotificationAuthorization::authorized);
  status();
  EXPECT_EQ(answers, (std::vector<std::string>{"other", "refused", "denied", "refused", "authorized"}));
}

TEST(UnavailableNotificationCenterTest, NothingIsShownAndPermissionStaysUndetermined) {
  testing::TestSandbox sandbox;
  UnavailableNotificationCenter center(sandbox.sim().dispatch->makeSerialQueue("tavlo:test"));
  std::optional<std::string> error;
  std::optional<NotificationAuthorization> status;
  std::optional<bool> granted;
  std::optional<std::size_t> delivered;
  center.add(request("S1", "first"), [&](std::optional<std::string> e) { error = e; });
  center.getAuthorizationStatus([&](NotificationAuthorization a) { status = a; });
  center.requestAuthorization([&](bool g, auto) { granted = g; });
  center.getDeliveredNotifications([&](std::vector<DeliveredNotification> d) { delivered = d.size(); });
  sandbox.drain();
  EXPECT_TRUE(error.has_value());
  EXPECT_EQ(status, NotificationAuthorization::notDetermined);
  EXPECT_EQ(granted, false);
  EXPECT_EQ(delivered, 0u);
}

}  // namespace
}  // namespace murro
