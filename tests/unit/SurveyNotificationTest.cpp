// The survey notification road on the simulated device: the scheduler's
// gates and quiet hours, new / refreshed / withdrawn notifications over the
// simulated notification center, what each outcome records, the geofence
// side's delayed attempts, and the receiver of taps with its redirection.
#include <gtest/gtest.h>

#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "scheduling/AlarmFactory.h"
#include "support/AlarmTestSupport.h"
#include "surveys/NotificationReceiver.h"
#include "surveys/NotificationSender.h"
#include "surveys/PeriodicSurveyNotificationScheduler.h"
#include "surveys/PermissionChecker.h"

namespace murro {
namespace {

using testing::SimAlarmRig;

TavloSurvey notifiedSurvey(const std::string& id, const std::string& description = "About your day") {
  return TavloSurvey(id, true, description, "https://surveys.example/" + id, "Title " + id, "P1", 5, "host-7",
                     std::nullopt, 1, std::nullopt, std::nullopt);
}

// Answers each fetch synchronously with `answer` and counts the calls. A nonzero count is how the
// tests see that a tick got past every gate. The default answer is an empty optional.
struct ScriptedDownloader final : ISurveyAvailabilityDownloader {
  SurveyFetchResult answer = std::optional<std::vector<TavloSurvey>>(std::nullopt);
  int calls = 0;
  void fetchSurvey(SurveyFetchCallback callback) override {
    ++calls;
    callback(answer);
  }
};

// Keeps only events that carry a survey id, as (action id, survey id) pairs. Delete and get do
// nothing, so this metrics store never hands back events.
struct RecordingMetrics final : ISurveyNotificationEventRecorder {
  std::vector<std::pair<std::int64_t, std::string>> written;  // action id, survey id
  void write(const SurveyNotificationEvent& event) override {
    if (event.surveyId) written.emplace_back(event.actionId, *event.surveyId);
  }
  void deleteEvents(const std::vector<SurveyNotificationEvent>&) override {}
  std::vector<SurveyNotificationEvent> getEvents(const std::optional<FetchPredicate>&) override { return {}; }
};

// Plays the host: each callback is appended as a short string, so the order of calls can be
// compared.
struct RecordingDelegate final : MurroNotificationDelegate {
  std::vector<std::string> calls;
  void notificationClicked(const NotificationClickData& data) override {
    calls.push_back("clicked " + data.surveyId() + " " + data.url());
  }
  void notificationSent() override { calls.push_back("sent"); }
  void notificationsWillBeRemoved() override { calls.push_back("willBeRemoved"); }
};

// A center that refuses every request, as a desktop without a notification
// service would.
struct RefusingCenter final : IUserNotificationCenter {
  // add fails each request through its completion and never reaches the inner center. Every other
  // call goes to the inner center, so showing, removing and authorization behave as usual.
  explicit RefusingCenter(std::shared_ptr<IUserNotificationCenter> inner) : inner(std::move(inner)) {}
  void add(LocalNotificationRequest, std::function<void(std::optional<std::string>)> completion) override {
    completion("no notification service");
  }
  void removeDeliveredNotifications(const std::vector<std::string>& ids) override {
    inner->removeDeliveredNotifications(ids);
  }
  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> c) override {
    inner->getDeliveredNotifications(std::move(c));
  }
  void getAuthorizationStatus(std::function<void(NotificationAuthorization)> c) override {
    inner->getAuthorizationStatus(std::move(c));
  }
  void requestAuthorization(std::function<void(bool, std::optional<std::string>)> c) override {
    inner->requestAuthorization(std::move(c));
  }
  void setResponseHandler(std::function<void(const NotificationResponse&)> h) override {
    inner->setResponseHandler(std::move(h));
  }
  void registerCategory(const std::string& identifier) override { inner->registerCategory(identifier); }
  std::shared_ptr<IUserNotificationCenter> inner;
};

// A configuration handed over as it is, past the stored file's range checks.
struct SurveyConfigurationManager final : IConfigurationManager {
  // getConfiguration returns the given configuration every time. Listener registration is ignored,
  // so no change ever reaches a scheduler built with this manager.
  explicit SurveyConfigurationManager(Configuration config) : config(std::move(config)) {}
  Configuration getConfiguration() override { return config; }
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}
  Configuration config;
};

// A configuration that lets notifications through.
Configuration sendingConfiguration() {
  // Starts from the defaults and sets a body, a URL and settings with 24.0 refresh hours. The
  // alarm test turns those hours into an 86,400 s interval.
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.notificationBody = "Tell us about your day";
  config.notificationSettings = NotificationConfigSettings{std::nullopt, std::nullopt, 24.0};
  config.notificationUrl = "https://host.example/survey";
  return config;
}

struct SurveyNotificationTest : ::testing::Test {
  // Notifications are authorized and the sending configuration is written before any test builds a
  // scheduler. Each test therefore starts past the permission gate.
  SurveyNotificationTest() {
    center().setAuthorization(NotificationAuthorization::authorized);
    useConfiguration(sendingConfiguration());
  }

  SimNotificationCenter& center() { return *rig.sandbox.sim().notifications; }
  // The configuration is written where ConfigurationManager::instance reads it. The alarm tests
  // also call notifyAllListeners so that a running scheduler reacts to the change.
  void useConfiguration(const Configuration& config) { PropertyListHelper::write(config); }
  // Hour and minute on the user's clock for the quiet-hours check.
  void clockAt(int hour, int minute) { clock = ClockTime{hour, minute}; }

  // By default the scheduler uses the simulated center and the shared configuration manager. The
  // sender is rebuilt on each call with the same center as the permission checker. The TimeHelper
  // lambda reads `clock` through `this`, so clockAt still takes effect after the scheduler is
  // made.
  std::shared_ptr<PeriodicSurveyNotificationScheduler> makeScheduler(
      std::shared_ptr<IUserNotificationCenter> platformCenter = nullptr,
      std::shared_ptr<IConfigurationManager> configManager = nullptr) {
    if (!platformCenter) platformCenter = rig.sandbox.sim().notifications;
    if (!configManager) configManager = ConfigurationManager::instance();
    sender = std::make_shared<NotificationSender>(platformCenter, rig.recorder, metrics);
    return std::make_shared<PeriodicSurveyNotificationScheduler>(
        rig.scheduler, nullptr, std::move(configManager), AlarmFactory::instance(), sender, delegate, rig.recorder,
        std::make_shared<PermissionChecker>(platformCenter), downloader,
        std::make_shared<TimeHelper>([this](Date) { return std::optional<ClockTime>(clock); }), metrics);
  }

  // Shows a survey notification as an earlier tick would have.
  void showing(const std::string& id) {
    // The notification is posted straight to the simulated center with a zero-second trigger, the
    // survey category and survey_id in userInfo. The one-second advance lets the center deliver it
    // before the tick runs.
    center().add(
        {id, {"Title " + id, "body", kSurveyNotificationCategory, {{"survey_id", id}}}, std::chrono::seconds(0)},
        [](auto) {});
    rig.advanceBy(1);
  }
  // Returns the identifiers of the delivered notifications in the center's order.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& d : center().delivered()) out.push_back(d.identifier);
    return out;
  }
  // The notification event types recorded, with their survey ids.
  std::vector<std::string> outcomes() {
    std::vector<std::string> out;
    // Log kinds are skipped. Each remaining event becomes its number, plus the survey id when the
    // details carry one, e.g. "708 S1".
    for (const auto& e : rig.recorder->events()) {
      if (isLogKind(e.type)) continue;
      std::string entry = std::to_string(eventNumber(e.type));
      if (auto it = e.details.find("survey_id"); it != e.details.end()) entry += " " + *it->second.asString();
      out.push_back(entry);
    }
    return out;
  }

  SimAlarmRig rig;
  // The clock defaults to 12:00. The quiet-hours cases set their own times through clockAt.
  ClockTime clock{12, 0};
  std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
  std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<NotificationSender> sender;
};

TEST_F(SurveyNotificationTest, TheGatesStopATickInOrderAndRecordWhy) {
  // `recorded` lists the event numbers expected from this one tick. `fetched` says whether the
  // downloader should have been asked.
  struct Case {
    const char* name;
    std::function<void(Configuration&)> change;
    bool surveyingEnabled;
    std::vector<std::string> recorded;
    bool fetched;
  };
  // An absent interval or absent body still lets the tick fetch, but an absent SDK switch stops it
  // silently. An absent value is handled differently per field. The expected numbers are 706 when
  // the host disabled surveys, 709 for interval 0, 710 for missing settings or 0 refresh hours,
  // and 705 for an empty body.
  const std::vector<Case> cases = {
      {"allowed", [](Configuration&) {}, true, {}, true},
      {"sdk inactive", [](Configuration& c) { c.isSdkActive = false; }, false, {}, false},
      {"sdk switch absent", [](Configuration& c) { c.isSdkActive.reset(); }, true, {}, false},
      {"host disabled surveys", [](Configuration&) {}, false, {"706"}, false},
      // The service's way to switch notifications off, through the stored file too.
      {"interval 0", [](Configuration& c) { c.notificationInterval = 0; }, true, {"709"}, false},
      {"interval absent", [](Configuration& c) { c.notificationInterval.reset(); }, true, {}, true},
      {"no settings", [](Configuration& c) { c.notificationSettings.reset(); }, true, {"710"}, false},
      {"refresh 0", [](Configuration& c) { c.notificationSettings->refreshIntervalHours = 0; }, true, {"710"}, false},
      {"empty body", [](Configuration& c) { c.notificationBody = ""; }, true, {"705"}, false},
      {"absent body", [](Configuration& c) { c.notificationBody.reset(); }, true, {}, true},
      // Earlier gates win: an inactive SDK records nothing even with an empty body.
      {"inactive and empty body",
       [](Configuration& c) {
         c.isSdkActive = false;
         c.notificationBody = "";
       },
       true,
       {},
       false},
  };
  // Each case writes a fresh configuration, sets the surveying flag in the simulated defaults and
  // builds a new scheduler. The recorder's events pile up across cases, so only events after
  // `before` are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = sendingConfiguration();
    c.change(config);
    useConfiguration(config);
    // Only the "host disabled surveys" row turns this flag off while leaving the configuration
    // unchanged.
    rig.sandbox.sim().platform->defaults->setBool(keys::kIsSurveyingEnabled, c.surveyingEnabled);
    auto scheduler = makeScheduler();
    downloader->calls = 0;
    const auto before = rig.recorder->events().size();
    scheduler->fetchAndSendSurveyIfPermitted();
    rig.drain();
    std::vector<std::string> recorded;
    const auto events = rig.recorder->events();
    for (auto i = before; i < events.size(); ++i)
      if (!isLogKind(events[i].type)) recorded.push_back(std::to_string(eventNumber(events[i].type)));
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(downloader->calls > 0, c.fetched);
  }
}

TEST_F(SurveyNotificationTest, AnIntervalOfZeroBlocksTheTick) {
  Configuration config = sendingConfiguration();
  config.notificationInterval = 0;
  // This manager hands over interval 0 directly rather than through the stored file, and the tick
  // is still blocked. It records 709 and leaves the trace message.
  auto scheduler = makeScheduler(nullptr, std::make_shared<SurveyConfigurationManager>(config));
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  EXPECT_EQ(downloader->calls, 0);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"709"});
  EXPECT_EQ(rig.traces("isAbleToSendNotification()"),
            std::vector<std::string>{"Notification_interval not set in configuration."});
}

TEST_F(SurveyNotificationTest, QuietHoursBlockTheAttemptThroughTheLastMinuteOfTheEndHour) {
  struct Case {
    std::optional<std::int64_t> start, end;
    int hour, minute;
    bool fetched;
  };
  // The 22–7 window crosses midnight: 23:30, 0:00 and 7:59 are blocked, while 8:00 and 21:59 are
  // allowed. In the 9–17 window, 9:00 and 17:59 are blocked, while 18:00 and 8:59 are allowed, so
  // the end hour blocks through its minute 59. A start of 24, or no start, lets a 3:00 tick
  // through.
  const std::vector<Case> cases = {
      {22, 7, 23, 30, false}, {22, 7, 7, 59, false}, {22, 7, 8, 0, true},           {22, 7, 21, 59, true},
      {22, 7, 0, 0, false},   {9, 17, 9, 0, false},  {9, 17, 17, 59, false},        {9, 17, 18, 0, true},
      {9, 17, 8, 59, true},   {24, 7, 3, 0, true},   {std::nullopt, 7, 3, 0, true},
  };
  for (const auto& c : cases) {
    // An absent hour prints as -1 in the trace label.
    SCOPED_TRACE(::testing::Message() << c.start.value_or(-1) << "-" << c.end.value_or(-1) << " at " << c.hour << ":"
                                      << c.minute);
    Configuration config = sendingConfiguration();
    config.notificationSettings->restrictedStartTimeHour = c.start;
    config.notificationSettings->restrictedEndTimeHour = c.end;
    useConfiguration(config);
    clockAt(c.hour, c.minute);
    auto scheduler = makeScheduler();
    downloader->calls = 0;
    scheduler->fetchAndSendSurveyIfPermitted();
    rig.drain();
    EXPECT_EQ(downloader->calls > 0, c.fetched);
  }
  EXPECT_FALSE(rig.traces("fetchAndSendSurveyIfPermitted()").empty());
}

TEST_F(SurveyNotificationTest, ANewSurveyIsPostedAndThenTheOldOneWithdrawn) {
  showing("S1");
  // The answer offers S2 and S3, and only S2 is posted. The first survey offered is the one taken.
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S2"), notifiedSurvey("S3")});
  auto scheduler = makeScheduler();
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  // The 701 for S2 is recorded before the 708 for S1, and the delegate hears "sent" before
  // "willBeRemoved".
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"701 S2", "708 S1"}));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"sent", "willBeRemoved"}));
  // Right after the drain the old notification is already gone and the new one not yet delivered.
  // Only the five-second advance brings S2 on screen.
  EXPECT_EQ(shown(), std::vector<std::string>{});
  rig.advanceBy(5);
  ASSERT_EQ(shown(), std::vector<std::string>{"S2"});
  const auto posted = center().delivered().front().content;
  EXPECT_EQ(posted.title, "Title S2");
  EXPECT_EQ(posted.body, "About your day");
  EXPECT_EQ(posted.categoryIdentifier, "tavlo_survey_notification");
  // On a regular tick the survey URL comes from the survey, even though the configuration sets
  // notificationUrl. forceSend(true) in a later test takes the configuration's URL instead.
  EXPECT_EQ(posted.userInfo, (std::map<std::string, std::string>{{"survey_id", "S2"},
                                                                 {"survey_url", "https://surveys.example/S2"},
                                                                 {"tavlo:notificationRedirectHandler", "tavlo"}}));
  // The metrics hold action 1 for the S2 that was sent, then action 8 for the S1 that was
  // withdrawn.
  EXPECT_EQ(metrics->written, (std::vector<std::pair<std::int64_t, std::string>>{{1, "S2"}, {8, "S1"}}));
}

TEST_F(SurveyNotificationTest, NoSurveyPastEitherExpirationIsOffered) {
  // Expirations in milliseconds from the tick; none: the survey gives none.
  struct Offered {
    std::string id;
    std::optional<std::int64_t> invite, closes;
  };
  struct Case {
    const char* name;
    std::vector<Offered> answer;
    std::vector<std::string> outcomes;  // with S0 shown before the tick
  };
  const std::optional<std::int64_t> none;
  // An offset of 0 (this very moment) already counts as lapsed, while 1 ms ahead is open. A lapsed
  // first survey is passed over for the next open one. When nothing is open, S0 is withdrawn (708)
  // and nothing is posted. An answer that holds S0 itself, now closed, withdraws it rather than
  // refreshing it.
  const std::vector<Case> cases = {
      {"invitation lapsed", {{"A", -1, none}}, {"708 S0"}},
      {"survey closed", {{"A", none, -60000}}, {"708 S0"}},
      {"both lapsed", {{"A", -1, -1}}, {"708 S0"}},
      {"lapsing this very moment", {{"A", 0, 60000}}, {"708 S0"}},
      {"both ahead", {{"A", 1, 60000}}, {"701 A", "708 S0"}},
      {"no expiration at all", {{"A", none, none}}, {"701 A", "708 S0"}},
      {"the first open one after a lapsed one", {{"A", -1, none}, {"B", 1000, none}}, {"701 B", "708 S0"}},
      {"the shown one has closed since", {{"S0", none, -1}}, {"708 S0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case shows S0 first and clears A, B and S0 at the end, so the next case starts with
    // only its own S0 on screen.
    showing("S0");
    // The expirations are set relative to the rig's current time in milliseconds. That is the
    // moment the tick is run from.
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(rig.now().time_since_epoch()).count();
    auto at = [nowMs](std::optional<std::int64_t> offset) {
      return offset ? std::optional<std::int64_t>(nowMs + *offset) : std::nullopt;
    };
    std::vector<TavloSurvey> answer;
    for (const auto& offered : c.answer) {
      answer.push_back(notifiedSurvey(offered.id));
      answer.back().setInviteExpirationUtcMs(at(offered.invite));
      answer.back().setExpirationDateUtcMs(at(offered.closes));
    }
    // Outcomes pile up across cases, so only the entries after this count are compared.
    const auto before = outcomes().size();
    downloader->answer = std::optional(answer);
    auto scheduler = makeScheduler();
    scheduler->fetchAndSendSurveyIfPermitted();
    rig.drain();
    rig.advanceBy(5);
    const auto all = outcomes();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.outcomes);
    // What is on the screen now is an open survey or nothing.
    const std::vector<std::string> posted =
        c.outcomes.size() == 2 ? std::vector<std::string>{c.outcomes[0].substr(4)} : std::vector<std::string>{};
    EXPECT_EQ(shown(), posted);
    center().removeDeliveredNotifications({"A", "B", "S0"});
  }
}

TEST_F(SurveyNotificationTest, TheSurveyAlreadyShownIsRefreshedWithoutTellingTheHostItWasSent) {
  showing("S1");
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S1")});
  auto scheduler = makeScheduler();
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  rig.advanceBy(5);
  // The same id yields 704 with no 701 or 708. The delegate hears nothing, and S1 stays on screen
  // with its title.
  EXPECT_EQ(outcomes(), std::vector<std::string>{"704 S1"});
  EXPECT_EQ(delegate->calls, std::vector<std::string>{});
  EXPECT_EQ(shown(), std::vector<std::string>{"S1"});
  EXPECT_EQ(center().delivered().front().content.title, "Title S1");
}

TEST_F(SurveyNotificationTest, AnAnswerWithoutSurveysWithdrawsTheShownOneAndAFailedDownloadKeepsIt) {
  showing("S1");
  auto scheduler = makeScheduler();
  // A failed download records nothing and leaves S1 shown. Only an answer with an empty list
  // withdraws it, with 708 and "willBeRemoved".
  downloader->answer = fail(SurveyAvailabilityAPIError::failureDownloadingSurvey);
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  EXPECT_EQ(shown(), std::vector<std::string>{"S1"});
  EXPECT_EQ(outcomes(), std::vector<std::string>{});

  downloader->answer = std::optional(std::vector<TavloSurvey>{});
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(outcomes(), std::vector<std::string>{"708 S1"});
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"willBeRemoved"});
}

TEST_F(SurveyNotificationTest, WithoutPermissionTheSurveyServiceIsNotAsked) {
  // Each status other than authorized, including provisional, records 707 and never reaches the
  // downloader or the metrics.
  for (auto status : {NotificationAuthorization::denied, NotificationAuthorization::notDetermined,
                      NotificationAuthorization::provisional}) {
    center().setAuthorization(status);
    auto scheduler = makeScheduler();
    scheduler->fetchAndSendSurveyIfPermitted();
    rig.drain();
  }
  EXPECT_EQ(downloader->calls, 0);
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"707", "707", "707"}));
  EXPECT_TRUE(metrics->written.empty());
}

// Recording "sent" (or "refreshed") before the platform answers would count
// a notification it refused as shown, and would withdraw the invitation on
// screen for one that never came.
TEST_F(SurveyNotificationTest, ANotificationThePlatformRefusedIsNotCountedAsSent) {
  // "S2" is a new survey and "S1" a refresh of the one shown. The center refuses both, so no
  // outcome, delegate call or metric follows. S1 stays up because the withdrawal comes only after
  // a successful post, as the 701-before-708 order elsewhere shows.
  for (const char* answered : {"S2", "S1"}) {  // a new survey, then the one shown (a refresh)
    SCOPED_TRACE(answered);
    showing("S1");
    downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey(answered)});
    auto scheduler = makeScheduler(std::make_shared<RefusingCenter>(rig.sandbox.sim().notifications));
    scheduler->fetchAndSendSurveyIfPermitted();
    rig.drain();
    EXPECT_EQ(outcomes(), std::vector<std::string>{});
    EXPECT_EQ(delegate->calls, std::vector<std::string>{});
    EXPECT_TRUE(metrics->written.empty());
    EXPECT_EQ(shown(), std::vector<std::string>{"S1"});  // the old invitation stays up
  }
}

TEST_F(SurveyNotificationTest, AForcedSendSkipsTheGatesAndFillsInAMissingBody) {
  Configuration config = sendingConfiguration();
  config.notificationBody = "";
  useConfiguration(config);
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S9", "")});
  auto scheduler = makeScheduler();
  // The empty configured body stops a regular tick before any download.
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  EXPECT_EQ(downloader->calls, 0);

  // Quiet hours 22–7 at 23:00 would block a regular tick. forceSend(false) posts regardless.
  clockAt(23, 0);
  config.notificationSettings->restrictedStartTimeHour = 22;
  config.notificationSettings->restrictedEndTimeHour = 7;
  useConfiguration(config);
  // The survey description and the configured body are both empty, so the posted body falls back
  // to the fixed text naming the app id.
  scheduler->forceSend(false);
  rig.drain();
  rig.advanceBy(5);
  ASSERT_EQ(shown(), std::vector<std::string>{"S9"});
  EXPECT_EQ(center().delivered().front().content.body,
            "No notification body set up for " + AppIdentity::appId() + ". Please contact Tavlo.");
}

TEST_F(SurveyNotificationTest, ConfigurationSettingsTakeTheBodyAndUrlFromTheConfiguration) {
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S4")});
  auto scheduler = makeScheduler();
  // With true, the body comes from the configuration ("Tell us about your day") rather than the
  // survey's "About your day". The survey URL comes from the configuration as well.
  scheduler->forceSend(true);
  rig.drain();
  rig.advanceBy(5);
  ASSERT_EQ(shown(), std::vector<std::string>{"S4"});
  const auto content = center().delivered().front().content;
  EXPECT_EQ(content.body, "Tell us about your day");
  EXPECT_EQ(content.userInfo.at("survey_url"), "https://host.example/survey");

  Configuration config = sendingConfiguration();
  config.notificationUrl.reset();
  config.notificationRedirectHandler.reset();
  useConfiguration(config);
  scheduler->forceSend(true);
  rig.drain();
  rig.advanceBy(5);
  // Once notificationUrl and the redirect handler are cleared, userInfo holds only survey_id. The
  // survey's own URL is not used in their place, and no handler key is added.
  EXPECT_EQ(center().delivered().front().content.userInfo, (std::map<std::string, std::string>{{"survey_id", "S4"}}));
}

TEST_F(SurveyNotificationTest, RealTimeSurveysWithTheirNotificationsOffPostNothingNew) {
  Configuration config = sendingConfiguration();
  // With these real-time survey settings the downloader is still asked once, but nothing is posted
  // and no outcome is recorded.
  config.realTimeSurveys = FeatureRTSConfigSettings{true, false, false};
  useConfiguration(config);
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S5")});
  auto scheduler = makeScheduler();
  scheduler->fetchAndSendSurveyIfPermitted();
  rig.drain();
  rig.advanceBy(5);
  EXPECT_EQ(downloader->calls, 1);
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(outcomes(), std::vector<std::string>{});
}

TEST_F(SurveyNotificationTest, AGeofenceRequestRunsOneAttemptAfterItsDelay) {
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S6")});
  auto scheduler = makeScheduler();
  // Of the four requests, the first three are absent, negative, or above kLongestDownloadDelay.
  // Together the four end in exactly one download, 30 s after the requests, and no other within
  // the next 40 days.
  scheduler->didRequestNewSurveyDownload(std::nullopt);
  scheduler->didRequestNewSurveyDownload(-5);
  scheduler->didRequestNewSurveyDownload(PeriodicSurveyNotificationScheduler::kLongestDownloadDelay + 1);
  scheduler->didRequestNewSurveyDownload(30);
  rig.advanceBy(29);
  EXPECT_EQ(downloader->calls, 0);
  rig.advanceBy(1);
  EXPECT_EQ(downloader->calls, 1);
  rig.advanceBy(86400.0 * 40);
  EXPECT_EQ(downloader->calls, 1);
}

TEST_F(SurveyNotificationTest, TheAlarmTicksOnTheConfiguredIntervalFollowsChangesAndRestartsAfterAStop) {
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S7")});
  auto scheduler = makeScheduler();
  scheduler->start();
  rig.drain();
  ASSERT_TRUE(scheduler->alarm());
  // 24 refresh hours × 3600 gives an interval of 86,400 s, and the first download comes after one
  // full interval.
  EXPECT_EQ(scheduler->alarm()->interval(), 86400);
  rig.advanceBy(86400);
  EXPECT_EQ(downloader->calls, 1);

  Configuration config = sendingConfiguration();
  config.notificationSettings->refreshIntervalHours = 1;
  useConfiguration(config);
  // A running scheduler follows the change only through the listener call. One refresh hour
  // becomes a 3600 s interval at once.
  ConfigurationManager::instance()->notifyAllListeners(config);
  EXPECT_EQ(scheduler->alarm()->interval(), 3600);

  // After stop, a whole day passes without a download. After start, three hours bring at least one
  // more.
  scheduler->stop();
  rig.advanceBy(86400);
  EXPECT_EQ(downloader->calls, 1);
  scheduler->start();
  rig.advanceBy(3600 * 3);
  EXPECT_GE(downloader->calls, 2);
  // The scheduler listens on the process-wide manager. Removing it keeps later tests'
  // notifications away from it.
  ConfigurationManager::instance()->removeFromConfigurationChangeCallBack(scheduler);
}

TEST_F(SurveyNotificationTest, AnIntervalOfZeroStopsTheAlarmUntilAnIntervalComesBack) {
  downloader->answer = std::optional(std::vector<TavloSurvey>{notifiedSurvey("S7")});
  auto scheduler = makeScheduler();
  scheduler->start();
  rig.drain();
  ASSERT_TRUE(scheduler->alarm());

  // Without refresh hours the stand-alone 0 leaves no period to run on.
  Configuration off = sendingConfiguration();
  // With no refresh hours and an interval of 0, there is no period left, so alarm() becomes empty.
  off.notificationSettings->refreshIntervalHours.reset();
  off.notificationInterval = 0;
  useConfiguration(off);
  ConfigurationManager::instance()->notifyAllListeners(off);
  EXPECT_FALSE(scheduler->alarm());
  const auto eventsBefore = rig.recorder->events().size();
  rig.advanceBy(3 * 86400);
  EXPECT_EQ(downloader->calls, 0);
  // Not a tick a second: nothing at all is recorded while notifications are off.
  EXPECT_EQ(rig.recorder->ofType(EventType::notificationIntervalsNotSet).size(), 0u);
  EXPECT_LT(rig.recorder->events().size() - eventsBefore, 20u);

  // The service switches them on again: the alarm runs on the new interval.
  Configuration on = sendingConfiguration();
  on.notificationSettings->refreshIntervalHours = 1;
  useConfiguration(on);
  // Bringing back one refresh hour creates the alarm again at 3600 s and traces the new interval.
  // Within 2 h + 1 s at least one download runs.
  ConfigurationManager::instance()->notifyAllListeners(on);
  ASSERT_TRUE(scheduler->alarm());
  EXPECT_EQ(scheduler->alarm()->interval(), 3600);
  EXPECT_EQ(rig.traces("onConfigChange(_:)").back(), "Updated alarm interval to: 3600.0");
  rig.advanceBy(3600 * 2 + 1);
  EXPECT_GE(downloader->calls, 1);
  ConfigurationManager::instance()->removeFromConfigurationChangeCallBack(scheduler);
}

// Lets a configuration arrive while the scheduler makes its alarm, as the
// device-info answer of a first start may on the request's own thread.
struct ArrivingWhileMadeFactory final : IAlarmFactory {
  // Every call is passed to AlarmFactory::instance. createRepeatable runs `arrive` after the inner
  // alarm exists but before the scheduler receives it.
  std::shared_ptr<IOneTimeAlarm> createWithDate(Date date) override { return inner->createWithDate(date); }
  std::shared_ptr<IOneTimeAlarm> createWithInterval(double interval) override {
    return inner->createWithInterval(interval);
  }
  std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore> defaults, const std::string& key,
                                                     double interval, std::shared_ptr<IScheduler> scheduler,
                                                     std::function<void()> callback) override {
    auto alarm = inner->createRepeatable(std::move(defaults), key, interval, std::move(scheduler), std::move(callback));
    // std::exchange clears `arrive` before it runs, so any later creation does not run it again.
    if (arrive) std::exchange(arrive, nullptr)();
    return alarm;
  }
  std::shared_ptr<IAlarmFactory> inner = AlarmFactory::instance();
  std::function<void()> arrive;
};

TEST_F(SurveyNotificationTest, AConfigurationArrivingWhileTheAlarmIsMadeStillSetsItsInterval) {
  auto factory = std::make_shared<ArrivingWhileMadeFactory>();
  // The scheduler is built by hand because makeScheduler always passes AlarmFactory::instance.
  sender = std::make_shared<NotificationSender>(rig.sandbox.sim().notifications, rig.recorder, metrics);
  auto scheduler = std::make_shared<PeriodicSurveyNotificationScheduler>(
      rig.scheduler, nullptr, ConfigurationManager::instance(), factory, sender, delegate, rig.recorder,
      std::make_shared<PermissionChecker>(rig.sandbox.sim().notifications), downloader,
      std::make_shared<TimeHelper>([this](Date) { return std::optional<ClockTime>(clock); }), metrics);
  Configuration arrived = sendingConfiguration();
  // The configuration arrives during start(), before the scheduler holds its alarm. 0.25 h × 3600
  // = 900 s must still become the interval, and 1801 s then gives exactly two downloads, at 900 s
  // and 1800 s.
  arrived.notificationSettings->refreshIntervalHours = 0.25;
  factory->arrive = [&] {
    useConfiguration(arrived);
    ConfigurationManager::instance()->notifyAllListeners(arrived);
  };
  scheduler->start();
  rig.drain();
  ASSERT_TRUE(scheduler->alarm());
  EXPECT_EQ(scheduler->alarm()->interval(), 900);
  const auto traces = rig.traces("onConfigChange(_:)");
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Updated alarm interval to: 900.0"), traces.end());
  rig.advanceBy(900 * 2 + 1);
  EXPECT_EQ(downloader->calls, 2);
  ConfigurationManager::instance()->removeFromConfigurationChangeCallBack(scheduler);
}

// --- The receiver of taps -------------------------------------------------

struct NotificationReceiverTest : SurveyNotificationTest {
  std::shared_ptr<NotificationReceiver> receiver(std::shared_ptr<MurroNotificationDelegate> withDelegate) {
    // Each receiver gets the given delegate (which may be null) and a wrapper around the simulated
    // URL opener. The opener's list of opened pages is what opened() reads.
    return std::make_shared<NotificationReceiver>(std::make_shared<WebPageRedirector>(), std::move(withDelegate),
                                                  nullptr, rig.recorder, metrics,
                                                  std::make_shared<UIApplicationWrapper>(rig.sandbox.sim().urlOpener));
  }
  static NotificationResponse tap(std::map<std::string, std::string> userInfo,
                                  std::string category = kSurveyNotificationCategory) {
    // The response identifier is always "S1", whatever survey the userInfo names. The category
    // defaults to the survey category.
    return {"S1", {"Title", "body", std::move(category), std::move(userInfo)}};
  }
  std::vector<std::string> opened() { return rig.sandbox.sim().urlOpener->opened(); }
};

TEST_F(NotificationReceiverTest, ATapTellsTheHostOpensThePageAndRecordsTheClick) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> userInfo;
    bool withDelegate;
    std::vector<std::string> delegateCalls;
    std::vector<std::string> opened;
    bool recorded;
  };
  const std::string url = "https://surveys.example/S1?src=push";
  // The delegate hears the click whenever a survey id and URL are present, even for javascript:
  // and file: URLs. A page is opened only for web URLs, and only with no handler key or with
  // "tavlo"; "partner" still records the click but opens nothing. A missing id, a missing URL or
  // an unparsable URL means no call, no page and no record.
  const std::vector<Case> cases = {
      {"no handler key", {{"survey_id", "S1"}, {"survey_url", url}}, true, {"clicked S1 " + url}, {url}, true},
      {"handler tavlo",
       {{"survey_id", "S1"}, {"survey_url", url}, {"tavlo:notificationRedirectHandler", "tavlo"}},
       true,
       {"clicked S1 " + url},
       {url},
       true},
      {"handler partner",
       {{"survey_id", "S1"}, {"survey_url", url}, {"tavlo:notificationRedirectHandler", "partner"}},
       true,
       {"clicked S1 " + url},
       {},
       true},
      {"no delegate", {{"survey_id", "S1"}, {"survey_url", url}}, false, {}, {url}, true},
      {"unparsable url", {{"survey_id", "S1"}, {"survey_url", "not a url"}}, true, {}, {}, false},
      {"no url", {{"survey_id", "S1"}}, true, {}, {}, false},
      {"no survey id", {{"survey_url", url}}, true, {}, {}, false},
      // The host still hears of it, but a page that is not on the web is never opened.
      {"script url",
       {{"survey_id", "S1"}, {"survey_url", "javascript:alert(1)"}},
       true,
       {"clicked S1 javascript:alert(1)"},
       {},
       true},
      {"file url",
       {{"survey_id", "S1"}, {"survey_url", "file:///etc/passwd"}},
       true,
       {"clicked S1 file:///etc/passwd"},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hostDelegate = std::make_shared<RecordingDelegate>();
    const auto openedBefore = opened().size();
    const auto metricsBefore = metrics->written.size();
    const auto eventsBefore = rig.recorder->ofType(EventType::notificationReceived).size();
    bool completed = false;
    EXPECT_TRUE(
        receiver(c.withDelegate ? hostDelegate : nullptr)->userNotificationCenterDidReceive(tap(c.userInfo), [&] {
          completed = true;
        }));
    rig.drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(hostDelegate->calls, c.delegateCalls);
    const auto nowOpened = opened();
    EXPECT_EQ(std::vector<std::string>(nowOpened.begin() + static_cast<std::ptrdiff_t>(openedBefore), nowOpened.end()),
              c.opened);
    const auto received = rig.recorder->ofType(EventType::notificationReceived);
    EXPECT_EQ(received.size() - eventsBefore, c.recorded ? 1u : 0u);
    EXPECT_EQ(metrics->written.size() - metricsBefore, c.recorded ? 1u : 0u);
    if (c.recorded) {
      // A recorded click has notify_api "post10" and the survey id in its details. It is written
      // to the metrics as action 2.
      EXPECT_EQ(received.back().details, (EventDetails{{"notify_api", PlistValue(std::string("post10"))},
                                                       {"survey_id", PlistValue(std::string("S1"))}}));
      EXPECT_EQ(metrics->written.back(), (std::pair<std::int64_t, std::string>{2, "S1"}));
    }
  }
}

// A host that forwards every tap, while the SDK hears the same taps from the
// platform: each tap opens its page once and is recorded once, whichever
// comes first, and the host's call is still answered as the SDK's.
TEST_F(NotificationReceiverTest, ATapForwardedByTheHostTooIsHandledOnce) {
  struct Step {
    char source;  // 'p': the platform, 'h': the host
    const char* survey;
    // This many seconds pass on the rig before the step runs.
    double secondsLater = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> clicked;  // the surveys recorded, in order
  };
  // A host forward and a platform tap of the same survey, close together, count once in either
  // order. Matching is per survey, so crossed S1 and S2 each count once. Repeats an hour later, or
  // a host forward a day late, count again, as do two taps from the same source.
  const std::vector<Case> cases = {
      {"platform first", {{'p', "S1"}, {'h', "S1"}}, {"S1"}},
      {"host first", {{'h', "S1"}, {'p', "S1"}}, {"S1"}},
      {"two surveys, crossed", {{'p', "S1"}, {'p', "S2"}, {'h', "S2"}, {'h', "S1"}}, {"S1", "S2"}},
      {"the same survey posted again and tapped again",
       {{'p', "S1"}, {'h', "S1"}, {'p', "S1", 3600}, {'h', "S1"}},
       {"S1", "S1"}},
      {"only the platform", {{'p', "S1"}, {'p', "S1", 3600}}, {"S1", "S1"}},
      {"only the host", {{'h', "S1"}, {'h', "S1", 3600}}, {"S1", "S1"}},
      // A host's forward that comes long after is a tap of its own.
      {"the host a day late", {{'p', "S1"}, {'h', "S1", 86400}}, {"S1", "S1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = receiver(delegate);
    const auto openedBefore = opened().size();
    const auto metricsBefore = metrics->written.size();
    int completed = 0;
    int hostCalls = 0;
    for (const auto& step : c.steps) {
      rig.advanceBy(step.secondsLater);
      const std::string id = step.survey;
      const auto response = NotificationResponse{id,
                                                 {"Title",
                                                  "body",
                                                  kSurveyNotificationCategory,
                                                  {{"survey_id", id}, {"survey_url", "https://s.example/" + id}}}};
      if (step.source == 'p') {
        // The platform path has no completion, so only host calls are expected to complete.
        r->platformDidReceive(response);
      } else {
        ++hostCalls;
        EXPECT_TRUE(r->userNotificationCenterDidReceive(response, [&] { ++completed; }));
      }
      rig.drain();
    }
    // Each host call's completion ran exactly once, including calls dropped as repeats.
    EXPECT_EQ(completed, hostCalls);
    std::vector<std::string> recorded, expectedPages;
    for (auto it = metrics->written.begin() + static_cast<std::ptrdiff_t>(metricsBefore); it != metrics->written.end();
         ++it)
      recorded.push_back(it->second);
    for (const auto& id : c.clicked) expectedPages.push_back("https://s.example/" + id);
    EXPECT_EQ(recorded, c.clicked);
    const auto nowOpened = opened();
    EXPECT_EQ(std::vector<std::string>(nowOpened.begin() + static_cast<std::ptrdiff_t>(openedBefore), nowOpened.end()),
              expectedPages);
  }
}

TEST_F(NotificationReceiverTest, TheHostsOwnNotificationsAreLeftToTheHost) {
  auto r = receiver(delegate);
  bool completed = false;
  // The host's own category makes both calls return false. Neither callback runs, so the host must
  // answer its own notifications.
  EXPECT_FALSE(r->userNotificationCenterDidReceive(
      tap({{"survey_id", "S1"}, {"survey_url", "https://a.example"}}, "host_category"), [&] { completed = true; }));
  std::optional<TavloNotificationPresentation> presented;
  EXPECT_FALSE(r->userNotificationCenterWillPresent({"t", "b", "host_category", {}},
                                                    [&](TavloNotificationPresentation p) { presented = p; }));
  rig.drain();
  EXPECT_FALSE(completed);
  EXPECT_FALSE(presented);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_TRUE(opened().empty());
}

TEST_F(NotificationReceiverTest, AForegroundSurveyNotificationIsShownAsAnAlertAndNotCountedAsAClick) {
  std::optional<TavloNotificationPresentation> presented;
  // A survey notification arriving in the foreground is presented as an alert. Nothing is recorded
  // as a click, in the recorder or in the metrics.
  EXPECT_TRUE(receiver(delegate)->userNotificationCenterWillPresent(
      {"t", "b", kSurveyNotificationCategory, {{"survey_id", "S1"}, {"survey_url", "https://a.example"}}},
      [&](TavloNotificationPresentation p) { presented = p; }));
  rig.drain();
  EXPECT_EQ(presented, TavloNotificationPresentation::alert);
  EXPECT_TRUE(rig.recorder->ofType(EventType::notificationReceived).empty());
  EXPECT_TRUE(metrics->written.empty());
}

TEST(WebPageRedirectorTest, OnlyWebPagesAreOpened) {
  // The scheme is matched without regard to case, and http or https needs a host. Shell-like
  // characters in the query are accepted. A space or newline, and any other scheme, is rejected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://surveys.example/S1", true},
      {"HTTP://surveys.example", true},
      {"http://a.example?x=1;y=$(id)", true},
      {"http://", false},
      {"https:///path", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://a.example/", false},
      {"", false},
      {"https://a.example/\nx", false},
      {"https://a.example/ x", false},
      {"tavlo://survey/S1", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(isWebPageUrl(url), web) << url;
}

}  // namespace
}  // namespace murro
