// The desktop notification center under traffic from several host threads
// and the notification service at once, and going away with timers pending.
// Waits are bounded only to turn a hang into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/posix/DbusNotificationCenter.h"
#include "platform/posix/PosixDispatch.h"
#include "support/Eventually.h"
#include "support/FakeNotificationServer.h"
#include "support/ScopedEnv.h"

namespace murro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

LocalNotificationRequest request(const std::string& id, seconds after) {
  return {id, {"Survey " + id, "body", "tavlo_survey_notification", {{"survey_id", id}}}, after};
}

TEST(DbusNotificationCenterConcurrencyTest, CallersAndTheServiceAtOnceThenTheCenterGoesAwayWithTimersPending) {
  testing::PrivateSessionBus bus;
  testing::FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.running());
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto clock = std::make_shared<PosixClock>();
  auto dispatch = std::make_shared<PosixDispatch>(clock);
  auto center = std::make_unique<DbusNotificationCenter>(clock, dispatch);

  // Completions may run after this frame's center is gone; they hold their own state.
  auto completions = std::make_shared<std::atomic<int>>(0);
  auto responses = std::make_shared<std::atomic<int>>(0);
  constexpr int kCallers = 3;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "T" + std::to_string(t) + "-" + std::to_string(i % 4);
        center->add(request(id, seconds(i % 2)), [completions](auto) { ++*completions; });
        center->getDeliveredNotifications([completions](auto) { ++*completions; });
        center->getAuthorizationStatus([completions](auto) { ++*completions; });
        if (i % 3 == 0) center->removeDeliveredNotifications({id});
        center->setResponseHandler([responses](const NotificationResponse&) { ++*responses; });
      }
    });
  }
  threads.emplace_back([&] {
    for (std::uint32_t id = 1; id <= kCallers * kRounds; ++id) {
      server.invokeAction(id, "default");
      if (id % 2 == 0) server.closeNotification(id, 2);
    }
  });
  for (auto& thread : threads) thread.join();
  const int expected = kCallers * kRounds * 3;
  EXPECT_TRUE(testing::eventually([&] { return completions->load() == expected; }, seconds(30)))
      << completions->load() << " of " << expected << " completions ran";
  std::this_thread::sleep_for(milliseconds(1500));  // the storm's own timers have fired

  // Which clicks of the storm found their notification shown is a race; none
  // may be heard twice.
  const int heardInStorm = responses->load();
  EXPECT_LE(heardInStorm, kCallers * kRounds);
  // The handler the callers left in place still hears each click once.
  for (const char* id : {"after-1", "after-2"}) {
    SCOPED_TRACE(id);
    center->add(request(id, seconds(0)), [completions](auto) { ++*completions; });
    std::optional<std::uint32_t> shownAs;
    ASSERT_TRUE(testing::eventually(
        [&] {
          for (const auto& call : server.notifyCalls())
            if (call.summary == std::string("Survey ") + id) shownAs = call.id;
          return shownAs.has_value();
        },
        seconds(30)));
    // Heard only once the center knows it is shown.
    ASSERT_TRUE(testing::eventually(
        [&] {
          auto shown = std::make_shared<std::promise<bool>>();
          center->getDeliveredNotifications([shown, id = std::string(id)](std::vector<DeliveredNotification> d) {
            shown->set_value(std::any_of(d.begin(), d.end(), [&](const auto& n) { return n.identifier == id; }));
          });
          auto answer = shown->get_future();
          return answer.wait_for(seconds(10)) == std::future_status::ready && answer.get();
        },
        seconds(30)));
    const int before = responses->load();
    server.invokeAction(*shownAs, "default");
    EXPECT_TRUE(testing::eventually([&] { return responses->load() == before + 1; }, seconds(30)));
  }
  EXPECT_EQ(responses->load(), heardInStorm + 2);

  for (int i = 0; i < 5; ++i)
    center->add(request("late" + std::to_string(i), seconds(1)), [completions](auto) { ++*completions; });
  EXPECT_TRUE(testing::eventually([&] { return completions->load() == expected + 7; }, seconds(30)));
  const auto shownBefore = server.notifyCalls().size();
  center.reset();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(server.notifyCalls().size(), shownBefore) << "a center that is gone still showed what was pending";
}

}  // namespace
}  // namespace murro
