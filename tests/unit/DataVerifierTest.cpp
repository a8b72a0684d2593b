// The data check's ending: what it tells the user when the upload fails, and
// that the test hooks' debug flag goes down with it either way.
#include "sdk/DataVerifier.h"

#include <gtest/gtest.h>

#include "app/AppFlags.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "platform/TimeZone.h"
#include "support/MemoryDefaultsStore.h"
#include "support/SensingTestSupport.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

// A configuration controller that does nothing on any call, which keeps configuration pulls out of
// the check.
class NoPull final : public IConfigurationController {
 public:
  void start(std::shared_ptr<IScheduler>) override {}
  void forcePullConfig() override {}
  void logDeviceInfo(bool, std::shared_ptr<MurroNotificationDelegate>) override {}
};

// Answers every upload as told.
class AnsweringUploader final : public ISdkEventUploader {
 public:
  explicit AnsweringUploader(bool success) : success_(success) {}
  void startUploading() override {}
  // Answers at once, on the caller's thread, with only success set; the other fields of
  // UploadEventArgs keep their defaults. Personalized-places uploads get no answer at all.
  void forceLFEventUpload(UploadCallback onUploadComplete, bool) override {
    UploadEventArgs args;
    args.success = success_;
    onUploadComplete(args);
  }
  void forcePersonalizedPlacesUpload(UploadCallback, bool) override {}

 private:
  const bool success_;
};

// A pull strategy that keeps no listeners, so no timed location pulls feed into the check.
class ListenerlessStrategy final : public IVisitToTimedLocationPullStrategy {
 public:
  void start() override {}
  void stop() override {}
  void addListener(std::shared_ptr<IVisitToTimedLocationCallback>, std::shared_ptr<IOperationDispatcher>) override {}
  void removeListener(const std::shared_ptr<IVisitToTimedLocationCallback>&) override {}
};

// Runs a whole check whose upload answers `success`.
void runCheck(TestSandbox& sandbox, bool success) {
  // The steps run in order: start, a default configuration, a finished visit and a drain, then the
  // upload and a second drain. The second drain lets work queued by the upload's answer finish
  // before the caller looks at the console or the flags.
  auto verifier = std::make_shared<DataVerifier>(
      std::make_shared<NoPull>(), std::make_shared<testing::SettableConfigurationManager>(),
      std::make_shared<AnsweringUploader>(success), std::make_shared<ListenerlessStrategy>(),
      std::make_shared<ConcurrentVisitDefaults>(std::make_shared<testing::MemoryDefaultsStore>(), "visit_id", 0,
                                                "parent", ""),
      DefaultOperationDispatcher::sdkDispatcher());
  verifier->start();
  verifier->onConfigChange(Configuration{});
  verifier->visitComplete();
  sandbox.drain();
  verifier->uploadEvents();
  sandbox.drain();
}

TEST(DataVerifierTest, AFailedUploadGivesThePhonesTimeOnTheUsersOwnClock) {
  TestSandbox sandbox;
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  // 2027-01-15 08:00:00 UTC is three in the morning in New York.
  sandbox.sim().platform->timeZone = std::make_shared<FixedTimeZone>("America/New_York", -5 * 3600);
  // The zone is fixed at five hours behind UTC, so the failed upload's hint must show the local
  // hour 3 and must not show the UTC hour 8.
  runCheck(sandbox, false);
  const auto lines = sandbox.console().consoleLines();
  std::string hint;
  for (const auto& line : lines)
    if (line.find("The time on the phone is ") != std::string::npos) hint = line;
  ASSERT_FALSE(hint.empty());
  EXPECT_NE(hint.find("The time on the phone is January 15, 2027"), std::string::npos) << hint;
  EXPECT_NE(hint.find("3:00:00"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("08:00:00"), std::string::npos) << "not in UTC: " << hint;
  EXPECT_NE(hint.find(". If this is more than 10 mins in the past or future, please change the time on the phone to "
                      "be the current time and retry."),
            std::string::npos)
      << hint;
}

TEST(DataVerifierTest, TheDebugFlagGoesDownWhenTheUploadAnswersEitherWay) {
  TestSandbox sandbox;
  // Both answers run in the same sandbox, and the flag is raised again before each run, so each
  // iteration shows the flag lowered by that run alone.
  for (bool success : {true, false}) {
    SCOPED_TRACE(success ? "uploaded" : "failed");
    AppFlags::setDebugNotifications(true);
    runCheck(sandbox, success);
    EXPECT_FALSE(AppFlags::debugNotifications());
  }
}

}  // namespace
}  // namespace murro
