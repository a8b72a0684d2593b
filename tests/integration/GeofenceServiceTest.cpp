// The geofence trigger download and the notify, end to end against
// devservices: tokens signed by the SDK and verified by the service, the
// answers as the service sends them, and the failures each maps to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "geofences/GeofenceFiles.h"
#include "geofences/SurveyGeofenceDetector.h"
#include "geofences/SurveyGeofenceDownloader.h"
#include "murropellik/TavloTesting.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "platform/Platform.h"
#include "support/DevServices.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::DevServices;

struct RecordingListener final : GeofenceIntervalCallback {
  std::vector<std::pair<double, double>> told;
  void didUpdateRefreshValuesTo(double time, double distance) override { told.emplace_back(time, distance); }
};

struct NoUploads final : ISdkEventUploader {
  void startUploading() override {}
  void forceLFEventUpload(UploadCallback, bool) override {}
  void forcePersonalizedPlacesUpload(UploadCallback, bool) override {}
};

struct GeofenceServiceTest : ::testing::Test {
  GeofenceServiceTest() {
    platform().defaults->setObject(keys::kUserId, "3F2B7C1E-USER");
    useDeployment([](DeploymentSettings&) {});
    Configuration config = ConfigurationManager::defaultConfiguration();
    config.realTimeSurveys = FeatureRTSConfigSettings{true, true, true};
    PropertyListHelper::write(config);
  }
  ~GeofenceServiceTest() override { installDeployment(nullptr); }

  void useDeployment(const std::function<void(DeploymentSettings&)>& change) {
    auto settings =
        DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    ASSERT_TRUE(settings.ok());
    auto changed = settings.value();
    change(changed);
    installDeployment(std::make_shared<const DeploymentSettings>(changed));
    // The token helper takes the deployment's key when it is made.
    auto jwt = std::make_shared<JWTHelper>(&AppClock::now);
    auto http = std::make_shared<HttpRequestHelper>("GeofenceServiceTest");
    downloader = std::make_shared<SurveyGeofenceDownloader>(http, jwt);
    downloader->sendGeofenceIntervalUpdatesTo(listener);
    detector = std::make_shared<SurveyGeofenceDetector>(http, jwt, std::make_shared<NoUploads>());
  }

  template <class T>
  T waitFor(std::optional<T>& slot) {
    for (int i = 0; i < 2000 && !slot; ++i) {
      sandbox.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sandbox.drain();
    EXPECT_TRUE(slot) << "no callback";
    return slot.value_or(T{});
  }

  std::string download() {
    std::optional<std::string> outcome;
    downloader->downloadGeofences(41.93, -87.69, [&](GeofenceDownloadResult r) {
      outcome = r.ok() ? "triggers " + std::to_string(r.value().size()) : std::string(describe(r.error()));
    });
    return waitFor(outcome);
  }

  testing::TestSandbox sandbox{testing::sandboxAheadOfRealTime()};
  DevServices dev;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<SurveyGeofenceDownloader> downloader;
  std::shared_ptr<SurveyGeofenceDetector> detector;
};

TEST_F(GeofenceServiceTest, TheDownloadTellsTheListenersBeforeHandingBackTheTriggers) {
  dev.setTriggers(R"({"refresh_distance_meters": 500, "refresh_time_m": 30, "triggers": [
    {"id": "T1", "lat": 41.93, "lng": -87.69, "radius_meters": 150, "action": "notify"}]})");
  EXPECT_EQ(download(), "triggers 1");
  EXPECT_EQ(listener->told, (std::vector<std::pair<double, double>>{{1800, 500}}));
  const auto requests = dev.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/api/v1/triggers/active");
  for (const char* parameter : {"lat=41.93", "lng=-87.69", "user_id=3F2B7C1E-USER", "platform=1", "access_id=", "jwt="})
    EXPECT_NE(requests.back().query.find(parameter), std::string::npos) << parameter;
}

TEST_F(GeofenceServiceTest, AnswersMapToTheirOutcomes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"triggers": []})", "triggers 0"},
      {R"({"refresh_time_m": 30})", "noData"},
      {R"({"triggers": [{"id": "T", "lat": 1, "lng": 2, "radius_meters": 3, "action": "NOTIFY"}]})", "noData"},
      {R"({"triggers": [{"id": "T", "lat": 1, "lng": 2, "action": "notify"}]})", "noData"},
      {"<html>busy</html>", "noData"},
  };
  for (const auto& [answer, expected] : cases) {
    dev.setTriggers(answer);
    EXPECT_EQ(download(), expected) << answer;
  }
  EXPECT_TRUE(listener->told.empty()) << "no answer carried both refresh values";
  dev.injectFault("/api/v1/triggers/active", 503, 0, false, 1);
  EXPECT_EQ(download(), "dataResponseWasNil");
}

TEST_F(GeofenceServiceTest, BadTriggersAreLeftOutWithOneStoredErrorAndTheRestHandedBack) {
  // One good trigger among thousands the device cannot act on.
  std::string answer = R"({"triggers": [{"id": "GOOD", "lat": 41.93, "lng": -87.69, "radius_meters": 150,
                                         "action": "notify"})";
  for (int i = 0; i < 2000; ++i)
    answer +=
        R"(, {"id": "B)" + std::to_string(i) + R"(", "lat": 91, "lng": 2, "radius_meters": 3, "action": "flush"})";
  answer += "]}";
  dev.setTriggers(answer);
  Tracer::errorManager().clear();
  std::optional<std::vector<RtsGeofenceTrigger>> triggers;
  downloader->downloadGeofences(41.93, -87.69, [&](GeofenceDownloadResult r) {
    triggers = r.ok() ? r.value() : std::vector<RtsGeofenceTrigger>{};
  });
  const auto handed = waitFor(triggers);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].id, "GOOD");
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind(R"(Left out 2000 triggers of the answer: trigger 1 (id "B0"): coordinates off)", 0),
            0u)
      << errors[0].message;
  EXPECT_NE(errors[0].message.find("and 1995 more"), std::string::npos);
}

TEST_F(GeofenceServiceTest, ATokenTheServiceRefusesIsAFailedDownload) {
  useDeployment([](DeploymentSettings& d) { d.jwtAccessId = "someone-else"; });
  dev.setTriggers(R"({"triggers": []})");
  EXPECT_EQ(download(), "dataResponseWasNil");
}

TEST_F(GeofenceServiceTest, TheHostsForcedDownloadStoresTheTriggersOrAnswersFalse) {
  const auto ask = [&] {
    std::optional<bool> done;
    TavloTesting::triggerSurveyGeofencesDownload(41.93, -87.69, [&](bool ok) { done = ok; });
    return waitFor(done);
  };
  SurveyGeofenceDownloader::setInstance(nullptr);  // before the SDK's first start
  EXPECT_FALSE(ask());
  SurveyGeofenceDownloader::setInstance(downloader);
  dev.setTriggers(R"({"triggers": [{"id": "T1", "lat": 41.93, "lng": -87.69, "radius_meters": 150,
    "action": "flush"}]})");
  EXPECT_TRUE(ask());
  ASSERT_TRUE(GeofenceFiles::readTriggers());
  EXPECT_EQ(GeofenceFiles::readTriggers()->front().id, "T1");
  dev.setTriggers("{}");
  EXPECT_FALSE(ask());
  EXPECT_EQ(GeofenceFiles::readTriggers()->size(), 1u) << "a failed download keeps what was stored";
  SurveyGeofenceDownloader::setInstance(nullptr);
}

TEST_F(GeofenceServiceTest, TheNotifyCarriesTheVisitAndTheServiceAnswersWithADelay) {
  const Date arrival = AppClock::now();
  const Visit visit(41.93, -87.69, 10, arrival, arrival + std::chrono::seconds(754), "C", "V", "", false, true, arrival,
                    false);
  std::vector<RtsGeofenceTrigger> triggers;
  for (int i = 1; i <= 6; ++i)
    triggers.push_back(
        {"N" + std::to_string(i), 41.93, -87.69, 150, std::nullopt, std::nullopt, RtsGeofenceTriggerAction::notify});
  std::optional<std::pair<bool, std::optional<std::int64_t>>> answer;
  detector->performSurveyGeofenceActions(triggers, visit, [&](bool ok, std::optional<std::int64_t> s) {
    answer = std::pair{ok, s};
  });
  EXPECT_EQ(waitFor(answer), (std::pair<bool, std::optional<std::int64_t>>{true, 120}));
  const auto notifies = nlohmann::json::parse(dev.notifies());
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(notifies[0]["ids"], nlohmann::json::array({"N1", "N2", "N3", "N4"}));
  EXPECT_EQ(notifies[0]["dwell_s"], 754);

  dev.setNotifyAnswer("{}");
  answer.reset();
  detector->performSurveyGeofenceActions({triggers.front()}, visit, [&](bool ok, std::optional<std::int64_t> s) {
    answer = std::pair{ok, s};
  });
  EXPECT_EQ(waitFor(answer).first, false);
}

}  // namespace
}  // namespace murro
