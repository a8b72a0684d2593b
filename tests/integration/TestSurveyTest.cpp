// Test surveys end to end against devservices: the feature switch, the daily
// allowance in the defaults store, the signed form request, and the survey it
// creates showing up in the next availability download.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "platform/Platform.h"
#include "support/DevServices.h"
#include "support/TestSandbox.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyTestRequester.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using testing::DevServices;

void useTestSurveys(std::optional<bool> enabled, std::optional<std::int64_t> numPerDay) {
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.testSurvey = FeatureTestSurveyConfigSettings{enabled, numPerDay};
  PropertyListHelper::write(config);
}

struct TestSurveyTest : ::testing::Test {
  TestSurveyTest() {
    platform().defaults->setObject(keys::kUserId, "3F2B7C1E-USER");
    auto settings =
        DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    EXPECT_TRUE(settings.ok());
    installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
  }
  ~TestSurveyTest() override { installDeployment(nullptr); }

  std::string insert() {
    SurveyTestRequester requester(std::make_shared<HttpRequestHelper>(""));
    std::optional<std::string> result;
    requester.insertSurvey(
        [&](Result<bool, TavloSurveyError> r) { result = r.ok() ? std::string("created") : description(r.error()); });
    for (int i = 0; i < 2000 && !result; ++i) {
      sandbox.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result.value_or("no callback");
  }

  testing::TestSandbox sandbox{testing::sandboxAheadOfRealTime()};
  DevServices dev;
};

TEST_F(TestSurveyTest, ACreatedTestSurveyIsWhatTheNextDownloadFinds) {
  useTestSurveys(true, std::nullopt);
  EXPECT_EQ(insert(), "created");
  const auto requests = dev.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().path, "/api/v1/test_survey");

  DataController data("VisitModel");
  auto recorder = std::make_shared<SurveyRecorder>(data.managedObjectContext());
  SurveyAvailabilityDownloader downloader(std::make_shared<HttpRequestHelper>("SurveyAvailabilityAPI"),
                                          std::make_shared<JWTHelper>(&AppClock::now), ConfigurationManager::instance(),
                                          recorder);
  bool done = false;
  downloader.fetchSurvey([&](SurveyFetchResult) { done = true; });
  for (int i = 0; i < 2000 && !done; ++i) {
    sandbox.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto stored = recorder->getSurveys(std::nullopt);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].surveyId(), "test-1");
}

TEST_F(TestSurveyTest, TheFeatureSwitchAndTheAllowanceAreCheckedBeforeAnythingIsSent) {
  useTestSurveys(std::nullopt, std::nullopt);
  EXPECT_EQ(insert(), "Insert Test Survey is not enabled");
  useTestSurveys(true, 2);
  EXPECT_EQ(insert(), "created");
  EXPECT_EQ(insert(), "created");
  EXPECT_EQ(insert(), "Daily limit has been exceeded.");
  EXPECT_EQ(dev.requests().size(), 2u);
}

// The host's handler is promised one call, and a host may wait on it:
// outside the United States nothing is sent, and the handler still hears
// why, once.
TEST_F(TestSurveyTest, OutsideTheUnitedStatesNothingIsSentAndTheHostHearsWhyOnce) {
  useTestSurveys(true, std::nullopt);
  platform().defaults->setBool(keys::kIsUserInUs, false);
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::optional<TavloSurveyError> heard;
  TavloTesting::insertTestSurvey([&](std::optional<TavloSurveyError> error) {
    std::lock_guard<std::mutex> lock(mutex);
    heard = error;
    ++calls;
  });
  for (int i = 0; i < 2000 && calls == 0; ++i) {
    sandbox.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sandbox.drain();
  EXPECT_EQ(calls.load(), 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard, TavloSurveyError::serverConnectivityIssue);
  EXPECT_TRUE(dev.requests().empty());
}

struct Allowance {
  const char* name;
  std::optional<std::int64_t> numPerDay;
  int allowedInAWindow;
  friend void PrintTo(const Allowance& a, std::ostream* os) { *os << a.name; }
};

struct AllowanceTest : ::testing::TestWithParam<Allowance> {};

TEST_P(AllowanceTest, CountsWithinAWindowOf24HoursAndOpensANewOneAfter) {
  testing::TestSandbox sandbox;
  useTestSurveys(true, GetParam().numPerDay);
  int allowed = 0;
  for (int i = 0; i < 15; ++i) allowed += SurveyTestRequester::isWithinDailyLimit(SurveyTestType::created);
  EXPECT_EQ(allowed, GetParam().allowedInAWindow);
  // Downloads have an allowance of their own.
  EXPECT_TRUE(SurveyTestRequester::isWithinDailyLimit(SurveyTestType::downloaded));
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(86400));
  // 86400 seconds on, the full window is still the same one.
  EXPECT_FALSE(SurveyTestRequester::isWithinDailyLimit(SurveyTestType::created));
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(1));
  EXPECT_TRUE(SurveyTestRequester::isWithinDailyLimit(SurveyTestType::created));
  EXPECT_EQ(platform().defaults->integerForKey(keys::kNumberOfSurveyCreated), 1);
}

INSTANTIATE_TEST_SUITE_P(TestSurveys, AllowanceTest,
                         ::testing::Values(Allowance{"TenByDefault", std::nullopt, 10}, Allowance{"Three", 3, 3},
                                           // The call that opens a window is always allowed.
                                           Allowance{"None", 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestSurveyWindowTest, AWindowStartingInTheFutureIsOverNotEndless) {
  testing::TestSandbox sandbox;
  useTestSurveys(true, 1);
  platform().defaults->setObject(keys::kFirstSurveyCreatedTime,
                                 PlistValue(AppClock::now() + std::chrono::hours(24 * 365)));
  platform().defaults->setInteger(keys::kNumberOfSurveyCreated, 1);
  EXPECT_TRUE(SurveyTestRequester::isWithinDailyLimit(SurveyTestType::created));
}

// The host's test hooks that reach the survey service.
TEST_F(TestSurveyTest, TheHostsForcedDownloadAnswersWithinTheFeatureAndItsAllowance) {
  const auto trigger = [&] {
    std::optional<std::string> result;
    TavloTesting::triggerSurveyDownload(
        [&](std::optional<TavloSurveyError> e) { result = e ? description(*e) : std::string("downloaded"); });
    for (int i = 0; i < 2000 && !result; ++i) {
      sandbox.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result.value_or("no callback");
  };
  useTestSurveys(false, std::nullopt);
  EXPECT_EQ(trigger(), description(TavloSurveyError::featureDisabled));
  useTestSurveys(true, 1);
  dev.setSurveys("[]");
  EXPECT_EQ(trigger(), description(TavloSurveyError::noSurveyAvailable));
  EXPECT_EQ(trigger(), description(TavloSurveyError::hasExceededDailyLimit)) << "one download a day";
  useTestSurveys(true, 5);
  EXPECT_EQ(insert(), "created");
  EXPECT_EQ(trigger(), "downloaded");
}

TEST_F(TestSurveyTest, TheOtherHostHooksNeedNoService) {
  platform().defaults->removeObject(keys::kThirdPartyUserId);
  EXPECT_THROW(TavloTesting::triggerSurveyNotification(), ThirdPartyUserIdError);
  TavloTesting::autoSetThirdPartyUserId();
  EXPECT_EQ(Tavlo::thirdPartyId(), "3F2B7C1E-USER");
  TavloTesting::testHoneyBadgerViaAPI("hello from the host");
  const auto stored = Tracer::errorManager().get();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().message, "hello from the host");
  EXPECT_LE(stored.size(), 5u);
}

}  // namespace
}  // namespace murro
