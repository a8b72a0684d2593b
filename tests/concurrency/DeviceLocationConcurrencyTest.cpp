// The device location service from the threads that really reach it at
// once: a source's thread handing fixes and statuses, the SDK choosing the
// source again, managers starting and stopping, and readers of the counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/PosixDispatch.h"

using namespace murro;

namespace {

struct Counting final : ILocationManagerDelegate {
  void didChangeAuthorization(LocationAuthorizationStatus) override { ++statuses; }
  void didUpdateLocations(const std::vector<LocationFix>& f) override { fixes += f.size(); }
  void didFailWithError(const LocationError&) override { ++errors; }
  void didVisit(const PlatformVisit&) override { ++visits; }
  std::atomic<std::size_t> statuses{0}, fixes{0}, errors{0}, visits{0};
};

}  // namespace

TEST(DeviceLocationConcurrencyTest, FixesStatusesANewSourceAndManagersAllAtOnce) {
  auto clock = std::make_shared<PosixClock>();
  std::atomic<int> chosen{0};
  auto service = std::make_shared<DeviceLocationService>(clock, [&chosen](const LocationSourceSettings&) {
    ++chosen;
    return ChosenFeed{nullptr, LocationSourceKind::none, "none in this test"};
  });
  auto delegate = std::make_shared<Counting>();
  constexpr int kFixes = 3000;
  std::latch go(4);
  const Date start = clock->now() - std::chrono::hours(2);

  std::thread source([&] {
    go.arrive_and_wait();
    for (int i = 0; i < kFixes; ++i) {
      LocationFix fix;
      fix.latitude = 40.0 + ((i / 400) % 2) * 0.01;
      fix.longitude = -105.0;
      fix.horizontalAccuracy = 5;
      fix.timestamp = start + std::chrono::seconds(i);
      service->handleFix(fix);
      if (i % 500 == 0)
        service->handleStatus({i % 1000 ? FeedStatus::Kind::unavailable : FeedStatus::Kind::available,
                               AccuracyAuthorization::fullAccuracy, ""},
                              LocationSourceKind::geoclue);
    }
  });
  std::thread sdk([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 20; ++i) {
      LocationSourceSettings settings;
      settings.source = LocationSourceKind::none;
      settings.log = [](const std::string&) {};
      service->configure(settings);
    }
  });
  std::thread managers([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
      auto manager = service->makeManager();
      manager->setDelegate(delegate);
      manager->startUpdatingLocation();
      manager->startMonitoringVisits();
      manager->startMonitoringSignificantLocationChanges();
      if (i % 2) manager->stopUpdatingLocation();
    }
  });
  std::thread readers([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 500; ++i) {
      const auto counts = service->counts();
      EXPECT_LE(counts.delivered, counts.accepted);
      (void)service->source();
      (void)service->authorizationStatus();
      (void)service->locationServicesEnabled();
    }
  });
  for (auto* t : {&source, &sdk, &managers, &readers}) t->join();
  const auto counts = service->counts();
  // Each fix is later than the one before it: a new source's reset changes
  // nothing about that, and none is lost to the races.
  EXPECT_EQ(counts.accepted, static_cast<std::uint64_t>(kFixes));
  EXPECT_TRUE(counts.refused.empty());
  // The control thread takes settings in its own time, and the destructor
  // may stop it before it has taken any: a test that stops at once sees no
  // choice one run in four. It must make one, then stop with the latest
  // settings perhaps still pending.
  for (int i = 0; chosen.load() == 0 && i < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(chosen.load(), 1);
  service.reset();
}
