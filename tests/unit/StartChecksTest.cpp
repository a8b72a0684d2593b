// The start checks run in a fixed order; each refusal has its code, its
// console message (forced through whatever the console setting) and an error
// stored for upload.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "murropellik/Tavlo.h"
#include "sdk/PellikSdk.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::TestSandbox;

namespace {

// One table row: arrange prepares the sandbox, then verifyBeforeStart must answer with status and
// code, write exactly the console line, and store an error only when storesError is set.
struct StartCheckCase {
  const char* name;
  std::function<void(TestSandbox&)> arrange;
  CanStartStatus status;
  TavloStartReturnCode code;
  const char* console;  // the console line the check writes
  bool storesError;
};

// Lets gtest print only the case name when a parameterized test fails, instead of the raw bytes of
// the struct.
void PrintTo(const StartCheckCase& c, std::ostream* os) { *os << c.name; }

// present=false leaves approximateLocations unset, while enabled=nullopt writes the settings with
// the flag itself absent. The table treats these two cases differently.
Configuration withApproximate(std::optional<bool> enabled, bool present = true) {
  Configuration c;
  if (present) c.approximateLocations = FeatureApproximateLocationsConfigSettings{enabled};
  return c;
}

// Sets the not-in-US flag and stores a mark ago minutes before the test epoch. The table shows
// that a 1440-minute-old mark still refuses the start and a 1441-minute-old one allows it.
void markOutsideUs(TestSandbox& s, std::chrono::minutes ago) {
  auto defaults = s.sim().platform->defaults;
  defaults->setBool(keys::kIsUserInUs, false);
  defaults->setObject(keys::kOneDayDisableStartMark, murro::testing::testEpoch() - ago);
}

void reduceAccuracy(TestSandbox& s) { s.sim().location->setAccuracy(AccuracyAuthorization::reducedAccuracy); }

}  // namespace

// Each row starts from a fresh sandbox. The last row sets three refusing conditions to show that
// the opt-out is checked before the others.
const StartCheckCase kCases[] = {
    {"fresh install", [](TestSandbox&) {}, CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded,
     "SDK[463] configuration not yet downloaded.", false},
    {"configuration downloaded once",
     [](TestSandbox& s) { s.sim().platform->defaults->setObject(keys::kInitialConfigDownloadStatus, "I"); },
     CanStartStatus::canStart, TavloStartReturnCode::unknown, "SDK[463] all verification checks pass.", false},
    {"opted out", [](TestSandbox& s) { s.sim().platform->defaults->setBool(keys::kPermanentlyStopped, true); },
     CanStartStatus::cannotStart, TavloStartReturnCode::sdkPermanentlyStopped, "SDK[463] is permanently stopped", true},
    {"remote switch off",
     [](TestSandbox&) {
       Configuration c;
       c.isSdkActive = false;
       // Writes the configuration that the check reads back, with only isSdkActive set.
       PropertyListHelper::write(c);
     },
     CanStartStatus::cannotStart, TavloStartReturnCode::sdkDeactivatedContactTavlo,
     "SDK[463] doesn't started because configuration is set to not active", true},
    {"remote switch on",
     [](TestSandbox&) {
       Configuration c;
       c.isSdkActive = true;
       PropertyListHelper::write(c);
     },
     CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded,
     "SDK[463] configuration not yet downloaded.", false},
    {"outside the US 1440 minutes ago", [](TestSandbox& s) { markOutsideUs(s, std::chrono::minutes(1440)); },
     CanStartStatus::cannotStart, TavloStartReturnCode::outsideUS,
     "SDK[463] does not start because the user is not in US", true},
    {"outside the US 1441 minutes ago", [](TestSandbox& s) { markOutsideUs(s, std::chrono::minutes(1441)); },
     CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded,
     "SDK[463] configuration not yet downloaded.", false},
    {"outside the US flag without a mark",
     [](TestSandbox& s) { s.sim().platform->defaults->setBool(keys::kIsUserInUs, false); }, CanStartStatus::canStart,
     TavloStartReturnCode::configurationNotDownloaded, "SDK[463] configuration not yet downloaded.", false},
    {"reduced accuracy, approximate flag absent",
     [](TestSandbox& s) {
       reduceAccuracy(s);
       // A flag absent inside the approximate settings refuses the start, just like an explicit
       // false.
       PropertyListHelper::write(withApproximate(std::nullopt));
     },
     CanStartStatus::cannotStart, TavloStartReturnCode::locationPermissionNotPrecise,
     "SDK[463] ApproximateLocations set to false", true},
    {"reduced accuracy, approximate disabled",
     [](TestSandbox& s) {
       reduceAccuracy(s);
       // An explicit false refuses the start when accuracy is reduced, with the same code and
       // console line as an absent flag.
       PropertyListHelper::write(withApproximate(false));
     },
     CanStartStatus::cannotStart, TavloStartReturnCode::locationPermissionNotPrecise,
     "SDK[463] ApproximateLocations set to false", true},
    {"reduced accuracy, approximate enabled",
     [](TestSandbox& s) {
       reduceAccuracy(s);
       // Enabling approximate locations lets a reduced-accuracy start proceed.
       PropertyListHelper::write(withApproximate(true));
     },
     CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded,
     "SDK[463] configuration not yet downloaded.", false},
    {"reduced accuracy, no approximate settings: the default enables them", [](TestSandbox& s) { reduceAccuracy(s); },
     CanStartStatus::canStart, TavloStartReturnCode::configurationNotDownloaded,
     "SDK[463] configuration not yet downloaded.", false},
    {"opt-out wins over every later check",
     [](TestSandbox& s) {
       s.sim().platform->defaults->setBool(keys::kPermanentlyStopped, true);
       // Ten minutes is inside the one-day window, so this mark would refuse the start on its own.
       markOutsideUs(s, std::chrono::minutes(10));
       Configuration c;
       c.isSdkActive = false;
       PropertyListHelper::write(c);
     },
     CanStartStatus::cannotStart, TavloStartReturnCode::sdkPermanentlyStopped, "SDK[463] is permanently stopped", true},
};

class StartChecksTable : public ::testing::TestWithParam<StartCheckCase> {};

TEST_P(StartChecksTable, AnswersWithItsCodeAndMessage) {
  const StartCheckCase& c = GetParam();
  {
    // The console switch stays off, so every console line seen here was forced.
    TestSandbox sandbox;
    // State is arranged inside the sandbox, before the check reads it.
    c.arrange(sandbox);
    auto [status, code] = PellikSdk::verifyBeforeStart("SDK Start");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(code, c.code);
    // The whole vector is compared, so a check that writes a second line, or none, fails.
    EXPECT_EQ(sandbox.console().consoleLines(), std::vector<std::string>{c.console});
    auto errors = Tracer::errorManager().get();
    if (c.storesError) {
      ASSERT_FALSE(errors.empty());
      // The most recent stored error must carry the qualified name of the returned code.
      EXPECT_EQ(errors.back().message, qualifiedName(c.code));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

// Param names keep only alphanumeric characters, which gtest requires. For example, "outside the
// US 1440 minutes ago" becomes outsidetheUS1440minutesago, and each row's name must stay unique.
INSTANTIATE_TEST_SUITE_P(StartChecks, StartChecksTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCheckCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(StartChecksTest, AnExpiredOutsideUsMarkIsRemovedAndTheFlagReset) {
  TestSandbox sandbox;
  markOutsideUs(sandbox, std::chrono::minutes(1441));
  // Only the side effects on defaults are checked here, not the returned status.
  PellikSdk::verifyBeforeStart("SDK Start");
  auto defaults = sandbox.sim().platform->defaults;
  // A mark older than 1440 minutes is removed and the flag is set back to true.
  EXPECT_FALSE(defaults->objectForKey(keys::kOneDayDisableStartMark));
  EXPECT_EQ(defaults->objectForKey(keys::kIsUserInUs), PlistValue(true));
}

TEST(StartChecksTest, AFreshMarkKeepsBothTheMarkAndTheFlag) {
  TestSandbox sandbox;
  markOutsideUs(sandbox, std::chrono::minutes(1440));
  PellikSdk::verifyBeforeStart("SDK Start");
  auto defaults = sandbox.sim().platform->defaults;
  // At exactly 1440 minutes both the mark and the false flag are kept.
  EXPECT_TRUE(defaults->objectForKey(keys::kOneDayDisableStartMark));
  EXPECT_EQ(defaults->objectForKey(keys::kIsUserInUs), PlistValue(false));
}

TEST(StartChecksTest, ARefusedStartReturnsTheRawCodeAndTouchesNothing) {
  TestSandbox sandbox;
  markOutsideUs(sandbox, std::chrono::minutes(5));
  // With a fresh mark, start and restore both return the same raw integer, and neither sets a user
  // id or marks the SDK started.
  EXPECT_EQ(Tavlo::start(nullptr, false), 12);
  EXPECT_EQ(Tavlo::restore(nullptr, false), 12);
  EXPECT_EQ(Tavlo::userId(), "");
  EXPECT_FALSE(Tavlo::sdkStarted());
}
