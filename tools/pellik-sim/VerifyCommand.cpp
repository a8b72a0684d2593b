/*
 * Runs the SDK's data-verification flow on a simulated platform inside a sandbox, then judges the
 * result by both the SDK's activity reports and a listing of the real bucket. verify installs the
 * platform and the deployment, restores or starts the SDK, triggers verifyDataCollection, and
 * advances virtual time while feeding location fixes until the SDK reports an outcome or two
 * simulated hours pass. VerifyWatch collects counters and accepted object keys from observer
 * callbacks. The checks then go through configuration, visit, annotation and upload in that order
 * and report the first that failed. Last, the bucket listing is filtered down to the keys this run
 * uploaded.
 */
#include "VerifyCommand.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "RunCommand.h"
#include "S3BucketListing.h"
#include "config/Configuration.h"
#include "diagnostics/SdkActivity.h"
#include "events/RolloverCounts.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "net/DeploymentSettings.h"
#include "platform/PlistCodec.h"
#include "platform/sim/SimPlatform.h"
#include "sdk/DataVerifier.h"
#include "upload/S3RequestBuilder.h"

namespace fs = std::filesystem;

namespace pelliksim {
namespace {

// Which steps of the check happened, from the SDK's typed facts.
struct VerifyWatch final : murro::ISdkActivityObserver {
  // The counters are atomic, and keys is guarded by mutex, which verify also takes when it reads
  // the keys.
  std::atomic<int> configurations{0};
  std::atomic<int> pulls{0};
  std::atomic<int> finished{-1};  // -1 running, 0 failed, 1 uploaded
  void configurationApplied() override { ++configurations; }
  void sensorPullStarted(const std::string&) override { ++pulls; }
  void dataVerificationFinished(bool uploaded) override { finished = uploaded ? 1 : 0; }
  void uploadPayloadFinished(const murro::PayloadOutcome& outcome) override {
    // Only accepted uploads under the verification events path are kept. Every other outcome is
    // ignored.
    if (outcome.result != murro::PayloadResult::accepted ||
        outcome.objectKey.find("/verification/events_raw/") == std::string::npos)
      return;
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(outcome.objectKey);
  }
  std::mutex mutex;
  std::vector<std::string> keys;  // verification objects the store accepted in this check
};

}  // namespace

int verify(const VerifyOptions& options) {
  // fs::canonical requires the path to exist, so the directory is created first.
  fs::create_directories(options.sandbox);
  const std::string sandbox = fs::canonical(options.sandbox).string();
  ensureInfoPlist(sandbox);
  // The object store judges upload policies by its own clock: the check runs now.
  const murro::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto sim = murro::makeSimPlatform(sandbox, now);
  murro::installPlatform(sim.platform);
  // A deployment the SDK cannot use is an option error and gives status 2, before the SDK is
  // touched.
  if (auto error = murro::Tavlo::useDeployment(options.deployment)) {
    std::cerr << "pellik-sim: --deployment " << options.deployment << ": " << *error << "\n";
    return 2;
  }
  auto watch = std::make_shared<VerifyWatch>();
  murro::setSdkActivityObserver(watch);
  // start is tried only when restore succeeded without starting the SDK. A non-zero code is not
  // reported here but later, as the reason for the configuration failure.
  int code = murro::Tavlo::restore(nullptr, false);
  if (code == 0 && !murro::Tavlo::sdkStarted()) code = murro::Tavlo::start(nullptr, false);
  sim.dispatch->runUntilIdle();
  // These baselines are taken after startup has settled, so only configurations and annotations
  // that follow verifyDataCollection count.
  const int configurationsBefore = watch->configurations.load();
  const auto annotatedBefore = murro::rolloverCounts().filesAnnotated;
  murro::TavloTesting::verifyDataCollection();
  // The simulated device stands where the synthetic visit is, so the
  // visit's sensor pull finds location readings as a phone there would.
  // Two simulated hours are far more than the pull and upload need.
  for (int minute = 0; minute < 120 && watch->finished.load() < 0; ++minute) {
    murro::LocationFix fix;
    fix.latitude = murro::DataVerifier::kLatitude;
    fix.longitude = murro::DataVerifier::kLongitude;
    fix.horizontalAccuracy = 10;
    fix.timestamp = sim.clock->now();
    sim.location->deliverFix(fix);
    sim.dispatch->advanceBy(std::chrono::seconds(20));
    fix.timestamp = sim.clock->now();
    sim.location->deliverFix(fix);
    sim.dispatch->advanceBy(std::chrono::seconds(40));
  }
  // Drains any remaining work and flushes the simulated defaults before the sandbox's config plist
  // is read below.
  sim.dispatch->runUntilIdle();
  sim.platform->defaults->synchronize();

  // Prints the failing step and reason, then returns status 1.
  const auto fail = [](const std::string& step, const std::string& why) {
    std::cout << "verification failed at the " << step << ": " << why << "\n";
    return 1;
  };
  if (watch->configurations.load() <= configurationsBefore)
    return fail("configuration", code != 0 ? "the SDK did not start (code " + std::to_string(code) + ")"
                                           : "no configuration was pulled and applied");
  if (watch->pulls.load() == 0) return fail("visit", "the synthetic visit started no sensor pull");
  if (murro::rolloverCounts().filesAnnotated <= annotatedBefore)
    return fail("annotation", "no event file was annotated with a place");
  if (watch->finished.load() != 1) return fail("upload", "the event files were not uploaded");

  // The SDK says it uploaded; the bucket must agree.
  auto deployment = murro::DeploymentSettings::load(options.deployment);
  // The storage keys come from the configuration the SDK saved in the sandbox. A missing or
  // undecodable plist leaves config empty.
  auto held = murro::plist::readFile(*murro::posixFileSystem(), sandbox + "/Library/tavlo_config.plist");
  std::optional<murro::Configuration> config;
  if (held)
    if (auto decoded = murro::Configuration::decodePlist(held.value())) config = decoded.value();
  if (!deployment || !config) return fail("upload", "no deployment or storage keys to list the bucket with");
  auto listed = murro::listBucketObjects(deployment.value(), murro::unwrapAccessKey(config->aKey.value_or("")),
                                         murro::unwrapSecretKey(config->sKey.value_or("")), "", now);
  if (!listed) return fail("upload", "the bucket cannot be listed: " + listed.error());
  // Only this check's objects count, not those an earlier check left.
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(watch->mutex);
    for (const auto& object : listed.value())
      if (std::find(watch->keys.begin(), watch->keys.end(), object.key) != watch->keys.end())
        keys.push_back(object.key);
  }
  if (keys.empty()) return fail("upload", "the bucket holds no verification object of this check");
  // keys.front() is always present here, because an empty list returned above.
  std::cout << "Successfully Uploaded Data: " << keys.size() << " object" << (keys.size() == 1 ? "" : "s")
            << " in the bucket under verification/events_raw/, e.g. " << keys.front() << "\n";
  return 0;
}

}  // namespace pelliksim
