// The place upload under real threads: requests from several threads, the
// upload queue a thread of its own, answers on network threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "net/DeploymentSettings.h"
#include "platform/posix/PosixDispatch.h"
#include "platform/posix/PosixPlatform.h"
#include "support/CompletionThreads.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"
#include "visits/PersonalizedPlaceUploader.h"

namespace murro {
namespace {

class NoVisits final : public IVisitRecorder {
 public:
  void saveVisit(const Visit&, std::function<void(bool)>) override {}
  void removeVisitsOlderThan(Date, std::function<void(bool)>) override {}
  std::vector<Visit> getVisits() override { return {}; }
};

// Answers every request after a short while, from a thread of its own, and
// counts the requests in flight at any moment.
class SlowPlacesService final : public testing::HttpRequestHelperStub {
 public:
  using HttpRequestHelperStub::sendRequest;
  void sendRequest(HttpRequest, std::optional<QueryParameters>, SimpleCallback callback) override {
    int n;
    {
      std::lock_guard lock(mutex_);
      n = ++requests_;
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    }
    network_.run([this, callback, n] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard lock(mutex_);
        --inFlight_;
      }
      callback(std::string(R"({"answer": )") + std::to_string(n) + "}");
    });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int maxInFlight() {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  void joinAll() { network_.joinAll(); }

 private:
  std::mutex mutex_;
  int requests_ = 0, inFlight_ = 0, maxInFlight_ = 0;
  testing::CompletionThreads network_;  // last: joined before what its threads use goes
};

// Keeps the answers in the order they were stored.
class RecordingRepository final : public IPersonalizedPlacesRepository {
 public:
  std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType) override { return {}; }
  void updatePersonalizedPlaces(const std::string& data) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(data);
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> answers_;
};

class Wifi final : public INetworkHelper {
 public:
  bool isConnectedToWifi() override { return true; }
};

class FixedToken final : public IJWTHelper {
 public:
  const std::string& accessId() const override { return id_; }
  std::optional<std::string> buildJWT(const JWTClaims&) override { return "header.claims.signature"; }

 private:
  std::string id_ = "access-1";
};

class DefaultConfiguration final : public IConfigurationManager {
 public:
  Configuration getConfiguration() override { return Configuration(); }
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}
};

// Forced uploads (with and without Wi-Fi) and alarm firings from several
// threads: one request to the place service at a time, its answer stored
// before the next goes, and every caller told exactly once.
TEST(PersonalizedPlaceUploaderConcurrencyTest, AttemptsFromManyThreadsRunOneAtATime) {
  // The posix platform: the simulated one serves one thread at a time.
  testing::ScratchDir dir;
  testing::TestSandbox::writePlist(dir.file("Info.plist"),
                                   PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.places"}}));
  installPlatform(makePosixPlatform(dir.path()));
  auto settings = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  ASSERT_TRUE(settings.ok());
  installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));

  PosixDispatch dispatch(std::make_shared<PosixClock>());
  auto service = std::make_shared<SlowPlacesService>();
  auto repository = std::make_shared<RecordingRepository>();
  auto uploadQueue = std::make_shared<ProductionOperationDispatcher>(dispatch.makeSerialQueue("upload"));
  auto sdkQueue = std::make_shared<ProductionOperationDispatcher>(dispatch.makeSerialQueue("sdk"));
  auto uploader = std::make_shared<PersonalizedPlaceUploader>(
      std::make_shared<NoVisits>(), 86400, "personalizedlogs", uploadQueue, service, repository,
      std::make_shared<Wifi>(), EventToJsonConverter::instance(), nullptr, nullptr,
      std::make_shared<DefaultConfiguration>(), std::make_shared<FixedToken>(), sdkQueue);

  constexpr int kThreads = 4, kPerThread = 25;
  std::latch start(kThreads);
  std::mutex resultsMutex;
  int told = 0, succeeded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        if (t == 0) {
          uploader->uploadAlarmFired();
          continue;
        }
        uploader->forceUpload(
            [&](const UploadEventArgs& args) {
              std::lock_guard lock(resultsMutex);
              ++told;
              succeeded += args.success ? 1 : 0;
            },
            (i + t) % 2 == 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Attempts end in the order they were asked for: when this last one is
  // told, every attempt before it has ended.
  std::promise<void> last;
  uploader->forceUpload([&](const UploadEventArgs&) { last.set_value(); }, false);
  ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  sdkQueue->dispatchSync([] {});
  service->joinAll();

  EXPECT_EQ(service->maxInFlight(), 1);
  {
    std::lock_guard lock(resultsMutex);
    EXPECT_EQ(told, (kThreads - 1) * kPerThread);
    EXPECT_EQ(succeeded, told);
  }
  // Waiting requests shared attempts, so there were at most as many requests
  // as asks, and every answer was stored, in the order the service gave them.
  const int requests = service->requests();
  EXPECT_GE(requests, 2);
  EXPECT_LE(requests, kThreads * kPerThread + 1);
  const auto answers = repository->answers();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) EXPECT_EQ(answers[i], R"({"answer": )" + std::to_string(i + 1) + "}");
  installDeployment(nullptr);
}

}  // namespace
}  // namespace murro
