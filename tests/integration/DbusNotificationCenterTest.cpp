// The Linux host's notification center against a session bus of the test's
// own and a notification service that records what it is asked: what is
// shown and when, replacing, taking off, the user's click and dismissal,
// permission, and a host with no bus (or no service) at all.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "platform/posix/DbusNotificationCenter.h"
#include "platform/posix/PosixDispatch.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/XdgUrlOpener.h"
#include "support/FakeNotificationServer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::eventually;
using testing::FakeNotificationServer;
using testing::NotifyCall;
using testing::PrivateSessionBus;
using testing::ScopedEnv;

// Long enough for a loaded machine, short of anything a caller would wait for.
constexpr auto kPrompt = seconds(5);

// Builds a request whose body and category are the same for every test and whose userInfo is
// derived from the id, so "S2" carries {"survey_id", "S2-survey"}. The click test checks for
// exactly that value. The default zero delay matters because tests read notifies() as soon as add
// returns, so they rely on a due request reaching the service before add's completion runs.
LocalNotificationRequest request(const std::string& id, const std::string& title, seconds after = seconds(0)) {
  return {id,
          {title, "Five questions about your visit", "tavlo_survey_notification", {{"survey_id", id + "-survey"}}},
          after};
}

// A center on real threads and the real clock, on whatever session bus the
// environment names when it is built.
struct Host {
  // Members are initialized in declaration order, so the clock must come before the dispatch and
  // the dispatch before the center; reordering them would hand the later constructors an empty
  // pointer.
  std::shared_ptr<PosixClock> clock = std::make_shared<PosixClock>();
  std::shared_ptr<PosixDispatch> dispatch = std::make_shared<PosixDispatch>(clock);
  std::unique_ptr<DbusNotificationCenter> center = std::make_unique<DbusNotificationCenter>(clock, dispatch);

  std::optional<std::string> add(LocalNotificationRequest r) {
    std::promise<std::optional<std::string>> done;
    // The completion captures the promise by reference, so wait must not return before it has run.
    center->add(std::move(r), [&](std::optional<std::string> error) { done.set_value(error); });
    return wait(done, "add");
  }
  std::vector<DeliveredNotification> delivered() {
    std::promise<std::vector<DeliveredNotification>> done;
    center->getDeliveredNotifications([&](std::vector<DeliveredNotification> d) { done.set_value(std::move(d)); });
    return wait(done, "getDeliveredNotifications");
  }
  // Keeps the order that delivered() reports, which the replacement test compares against {"S1",
  // "S2"}.
  std::vector<std::string> deliveredIdentifiers() {
    std::vector<std::string> out;
    for (const auto& d : delivered()) out.push_back(d.identifier);
    return out;
  }
  NotificationAuthorization status() {
    std::promise<NotificationAuthorization> done;
    center->getAuthorizationStatus([&](NotificationAuthorization s) { done.set_value(s); });
    return wait(done, "getAuthorizationStatus");
  }
  std::pair<bool, std::optional<std::string>> requestAuthorization() {
    std::promise<std::pair<bool, std::optional<std::string>>> done;
    center->requestAuthorization([&](bool granted, std::optional<std::string> error) {
      done.set_value({granted, error});
    });
    return wait(done, "requestAuthorization");
  }

  // Templated over each completion's result type and static so every helper above shares one
  // timeout, kPrompt, and one failure path.
  template <class T>
  static T wait(std::promise<T>& done, const char* what) {
    auto answer = done.get_future();
    if (answer.wait_for(kPrompt) != std::future_status::ready) {
      ADD_FAILURE() << what << " never completed";
      std::abort();  // the completion still refers to this frame's promise
    }
    return answer.get();
  }
};

struct DbusNotificationCenterTest : ::testing::Test {
  // Fixture members are built top to bottom: the bus first, then the fake service on that bus's
  // address, then the environment variable, and only then the host, so the center finds the
  // private bus. Teardown runs in reverse, so the center goes before the bus it talks to.
  PrivateSessionBus bus;
  FakeNotificationServer server{bus.address()};
  ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  Host host;

  // Each call returns a fresh snapshot of the service's record, so an index taken after an
  // eventually() sees the calls made so far.
  std::vector<NotifyCall> notifies() const { return server.notifyCalls(); }
};

TEST_F(DbusNotificationCenterTest, ARequestIsShownOnceItsTriggerHasPassedWithItsTextCategoryAndAction) {
  ASSERT_TRUE(server.running());
  const auto added = std::chrono::steady_clock::now();
  EXPECT_EQ(host.add(request("S1", "How was Café Nord?", seconds(1))), std::nullopt);
  EXPECT_TRUE(notifies().empty()) << "shown before its trigger";
  ASSERT_TRUE(eventually([&] { return notifies().size() == 1; }));
  // The clock started just before add, so an elapsed time of at least one second shows the trigger
  // is counted from the add.
  EXPECT_GE(std::chrono::steady_clock::now() - added, seconds(1));

  const NotifyCall call = notifies()[0];
  EXPECT_EQ(call.appName, "MurroPellik");
  // A replacesId of 0 asks the service for a new notification, and an expireTimeout of -1 leaves
  // expiry to the service, as the desktop notification specification defines them.
  EXPECT_EQ(call.replacesId, 0u);
  EXPECT_EQ(call.appIcon, "");
  EXPECT_EQ(call.summary, "How was Café Nord?");
  EXPECT_EQ(call.body, "Five questions about your visit");
  // Actions come as key/label pairs: the key "default" with the label "Open survey".
  EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open survey"}));
  EXPECT_EQ(call.hints.at("category"), "tavlo_survey_notification");
  EXPECT_EQ(call.expireTimeout, -1);

  ASSERT_TRUE(eventually([&] { return host.delivered().size() == 1; }));
  const auto shown = host.delivered()[0];
  EXPECT_EQ(shown.identifier, "S1");
  // The comparison is against a freshly built request, so the delivered record must carry the
  // content exactly as it was given. deliveredAt is read from the host's own clock, not the steady
  // clock, hence the ten-second window.
  EXPECT_EQ(shown.content, request("S1", "How was Café Nord?").content);
  EXPECT_LE(shown.deliveredAt, host.clock->now());
  EXPECT_GE(shown.deliveredAt, host.clock->now() - seconds(10));
}

TEST_F(DbusNotificationCenterTest, TheBodyIsShownAsWrittenWhetherOrNotTheServiceRendersMarkup) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string sent;
  };
  const std::string body = "Win <b>10 €</b> & tell us: 3 > 2";
  // When the service advertises body-markup, <, > and & are sent as entities, so "3 > 2" goes out
  // as "3 &gt; 2". Without it the text is sent unchanged.
  const std::vector<Case> cases{
      {{"actions", "body", "body-markup"}, "Win &lt;b&gt;10 €&lt;/b&gt; &amp; tell us: 3 &gt; 2"},
      {{"actions", "body"}, body},
  };
  for (const auto& c : cases) {
    // The capabilities change between adds, so the center must look at them no earlier than each
    // add. Both cases reuse the id "M", so the second Notify replaces the first, and back() is the
    // latest.
    server.setCapabilities(c.capabilities);
    auto r = request("M", "Survey");
    r.content.body = body;
    ASSERT_EQ(host.add(r), std::nullopt);
    EXPECT_EQ(notifies().back().body, c.sent) << ::testing::PrintToString(c.capabilities);
  }
  // Bytes that are not UTF-8 would make the bus refuse the whole message.
  auto broken = request("U", "Caf\xE9");
  EXPECT_EQ(host.add(broken), std::nullopt);
  // "\xE9" starts a multi-byte UTF-8 sequence that never continues. The expected bytes are the
  // UTF-8 encoding of U+FFFD, the replacement character.
  EXPECT_EQ(notifies().back().summary, "Caf\xEF\xBF\xBD");
}

TEST_F(DbusNotificationCenterTest, TheSameIdentifierReplacesWhatIsShownInPlaceAndWhatIsPendingOutright) {
  ASSERT_EQ(host.add(request("S1", "first")), std::nullopt);
  ASSERT_EQ(notifies().size(), 1u);
  const std::uint32_t shownId = notifies()[0].id;
  ASSERT_EQ(host.add(request("S1", "refreshed")), std::nullopt);
  ASSERT_EQ(notifies().size(), 2u);
  // Replacing a shown notification reuses the id the service assigned to it, so the text changes
  // in place and delivered() still holds a single entry.
  EXPECT_EQ(notifies()[1].replacesId, shownId);
  EXPECT_EQ(notifies()[1].summary, "refreshed");
  ASSERT_EQ(host.delivered().size(), 1u);
  EXPECT_EQ(host.delivered()[0].content.title, "refreshed");

  // Both S2 requests are pending with the same one-second delay. The second was added later, so
  // its trigger falls later, and the sleep below takes the test past the first one's trigger.
  ASSERT_EQ(host.add(request("S2", "stale", seconds(1))), std::nullopt);
  ASSERT_EQ(host.add(request("S2", "current", seconds(1))), std::nullopt);
  ASSERT_TRUE(eventually([&] { return notifies().size() == 3; }));
  std::this_thread::sleep_for(seconds(1));  // past the first S2's trigger as well
  ASSERT_EQ(notifies().size(), 3u) << "the replaced request was shown too";
  EXPECT_EQ(notifies()[2].summary, "current");
  // Nothing of S2 was ever on screen, so its Notify is a new notification rather than a
  // replacement.
  EXPECT_EQ(notifies()[2].replacesId, 0u);
  EXPECT_EQ(host.deliveredIdentifiers(), (std::vector<std::string>{"S1", "S2"}));
}

TEST_F(DbusNotificationCenterTest, RemovingClosesWhatIsShownAndLeavesWhatIsPending) {
  ASSERT_EQ(host.add(request("S1", "one")), std::nullopt);
  ASSERT_EQ(host.add(request("S2", "two")), std::nullopt);
  ASSERT_EQ(host.add(request("S3", "later", seconds(1))), std::nullopt);
  const std::uint32_t firstId = notifies()[0].id;
  // Only S1 is shown, so only its service id is closed. S3 is pending and stays scheduled, and an
  // identifier that was never added is ignored.
  host.center->removeDeliveredNotifications({"S1", "S3", "never-added"});
  EXPECT_EQ(host.deliveredIdentifiers(), std::vector<std::string>{"S2"});
  EXPECT_EQ(server.closeCalls(), std::vector<std::uint32_t>{firstId});
  ASSERT_TRUE(eventually([&] { return notifies().size() == 3; })) << "the pending one was removed";
  EXPECT_EQ(notifies()[2].summary, "later");
  EXPECT_EQ(host.deliveredIdentifiers(), (std::vector<std::string>{"S2", "S3"}));
}

TEST_F(DbusNotificationCenterTest, AClickReachesTheResponseHandlerOnTheMainQueueOnlyFromTheService) {
  std::mutex mutex;
  std::vector<NotificationResponse> responses;
  bool allOnMain = true;
  // The main queue is captured when the handler is set, and isCurrent() is checked inside the
  // handler, so every response is recorded together with whether it arrived on that queue.
  host.center->setResponseHandler([&, main = host.dispatch->mainQueue()](const NotificationResponse& r) {
    std::lock_guard<std::mutex> lock(mutex);
    responses.push_back(r);
    allOnMain = allOnMain && main->isCurrent();
  });
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return responses.size();
  };
  ASSERT_EQ(host.add(request("S1", "one")), std::nullopt);
  ASSERT_EQ(host.add(request("S2", "two")), std::nullopt);
  const std::uint32_t secondId = notifies()[1].id;

  // Another program on the bus, and the service about someone else's notification.
  testing::invokeActionAsImpostor(bus.address(), secondId, "forged");
  // 9999 is an id the center never received from the service.
  server.invokeAction(9999, "default");
  server.invokeAction(secondId, "default");
  // Sent after the others, so heard after them: once it is here, a forged
  // click that got through would be here too.
  server.invokeAction(notifies()[0].id, "default");
  ASSERT_TRUE(eventually([&] { return count() >= 2; }));
  std::lock_guard<std::mutex> lock(mutex);
  // Waiting for at least two responses and then requiring exactly two catches a third one from a
  // forged click that got through.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].identifier, "S1");
  EXPECT_EQ(responses[0].identifier, "S2");
  // The service's "default" key reaches the handler as kDefaultAction, and the response carries
  // the original content, userInfo included.
  EXPECT_EQ(responses[0].actionIdentifier, NotificationResponse::kDefaultAction);
  EXPECT_EQ(responses[0].content.userInfo, (std::map<std::string, std::string>{{"survey_id", "S2-survey"}}));
  EXPECT_EQ(responses[0].content.title, "two");
  EXPECT_TRUE(allOnMain);
}

TEST_F(DbusNotificationCenterTest, ANotificationTheServiceClosedIsNoLongerDeliveredNorClickable) {
  std::vector<std::string> clicked;
  std::mutex mutex;
  host.center->setResponseHandler([&](const NotificationResponse& r) {
    std::lock_guard<std::mutex> lock(mutex);
    clicked.push_back(r.identifier);
  });
  ASSERT_EQ(host.add(request("S1", "one")), std::nullopt);
  ASSERT_EQ(host.add(request("S2", "two")), std::nullopt);
  const std::uint32_t firstId = notifies()[0].id;
  server.closeNotification(firstId, 2);  // dismissed by the user
  // The close signal arrives asynchronously, so the test polls until S1 has left the delivered
  // list before clicking it.
  ASSERT_TRUE(eventually([&] { return host.deliveredIdentifiers() == std::vector<std::string>{"S2"}; }));
  server.invokeAction(firstId, "default");
  // A click on the one still shown, sent after: once it is heard, the click
  // on the closed one would have been too.
  server.invokeAction(notifies()[1].id, "default");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !clicked.empty();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(clicked, std::vector<std::string>{"S2"});
}

TEST_F(DbusNotificationCenterTest, PermissionFollowsWhetherTheServiceAnswersEvenAfterTheSessionEnds) {
  EXPECT_EQ(host.status(), NotificationAuthorization::authorized);
  EXPECT_EQ(host.requestAuthorization(), (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
  ASSERT_EQ(host.add(request("S1", "one")), std::nullopt);

  // Stopping the bus ends the session under a center that had been working, unlike the no-bus test
  // below, where no service is ever reached.
  bus.stop();
  EXPECT_EQ(host.status(), NotificationAuthorization::notDetermined);
  const auto [granted, error] = host.requestAuthorization();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(error);
  // add's optional holds an error message, so a true value here means the add failed.
  EXPECT_TRUE(host.add(request("S2", "two")));
  EXPECT_TRUE(host.delivered().empty()) << "nothing can be known about the screen of a session that ended";
}

// A host outside a desktop session: every call answers at once, nothing shown.
TEST(DbusNotificationCenterWithoutServiceTest, EveryCallCompletesPromptlyWithUndeterminedPermissionAndErrors) {
  testing::ScratchDir emptyRuntimeDir;
  // A private bus on which no notification service is started.
  PrivateSessionBus busWithoutService;
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> runtimeDir;
  };
  const std::vector<Case> cases{
      {"a socket nobody listens on", "unix:path=" + emptyRuntimeDir.file("no-bus"), std::nullopt},
      {"an address that is no address", "not an address", std::nullopt},
      {"no address, a runtime directory without a bus", std::nullopt, emptyRuntimeDir.path()},
      {"no address and no runtime directory", std::nullopt, std::nullopt},
      {"a bus without a notification service", busWithoutService.address(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
    // The Host is built inside the loop, after both variables are set, so each case gets a center
    // that reads that case's environment.
    Host host;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.status(), NotificationAuthorization::notDetermined);
    const auto [granted, error] = host.requestAuthorization();
    EXPECT_FALSE(granted);
    EXPECT_TRUE(error);
    EXPECT_TRUE(host.add(request("S1", "now")));
    // A request that is due only in a minute must still fail at once rather than be scheduled.
    EXPECT_TRUE(host.add(request("S2", "later", seconds(60))));
    // Removal has no completion, so the delivered() call after it also shows that removal returned
    // without blocking.
    host.center->removeDeliveredNotifications({"S1"});
    EXPECT_TRUE(host.delivered().empty());
    // Well short of the bus's own 25 s wait for an answer that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
  }
}

TEST(PosixPlatformDesktopTest, TheLinuxPlatformShowsNotificationsOverTheSessionBusAndOpensPagesWithXdgOpen) {
  testing::ScratchDir sandbox;
  // The address names a socket that nobody listens on, so building the platform does not depend on
  // a real desktop session.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox.file("no-bus"));
  auto platform = makePosixPlatform(sandbox.path());
  // The dynamic_casts check the concrete types the platform chose, not how those objects behave.
  EXPECT_NE(dynamic_cast<DbusNotificationCenter*>(platform->notifications.get()), nullptr);
  EXPECT_NE(dynamic_cast<XdgUrlOpener*>(platform->urlOpener.get()), nullptr);
}

}  // namespace
}  // namespace murro
