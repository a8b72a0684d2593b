// Platform callbacks arrive on a thread the SDK does not own while other
// threads open and close requests and register listeners; every component
// must move the work onto its own queue before touching its lists.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/PosixPlatform.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/LocationManager.h"
#include "sensing/SignificantChangeManager.h"
#include "sensing/VisitDetector.h"
#include "support/MemoryDefaultsStore.h"
#include "support/ScratchDir.h"
#include "support/SensingTestSupport.h"

namespace murro {
namespace {

using testing::FixLog;
using testing::LoggingLocationCallback;

// Guards ids with its own mutex because visitOccured may run on another thread while the test
// thread reads ids after the joins.
class VisitIds final : public IVisitCallback {
 public:
  void visitOccured(const Visit& visit) override {
    std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(visit.visitId);
  }
  std::mutex mutex;
  std::vector<std::string> ids;
};

// Waits until everything queued on `queue` so far has run.
void settle(IOperationDispatcher& queue) {
  // Three empty sync rounds: each one waits for blocks that the previous round's blocks queued, so
  // work that hops back onto the same queue also finishes.
  for (int i = 0; i < 3; ++i) queue.dispatchSync([] {});
}

TEST(LocationConcurrencyTest, FixesAndVisitsFromAForeignThreadWhileRequestsAndListenersChange) {
  // The real platform: its queues, file log and clock are safe across threads.
  testing::ScratchDir dir;
  testing::TestSandbox::writePlist(dir.file("Info.plist"),
                                   PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.location"}}));
  // Its location service fed by hand from a foreign thread, as a source's
  // thread feeds the device's.
  auto posix = makePosixPlatform(dir.path());
  // The scripted service stands in for the device's location service; with locationSource unset,
  // deliveries come from the feeder thread's calls below.
  posix->location = std::make_shared<ScriptedLocationService>();
  posix->locationSource = nullptr;
  installPlatform(posix);
  auto recorder = std::make_shared<testing::RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  auto queue = [](const std::string& label) {
    return std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue(label));
  };
  // The cast has to succeed because installPlatform put the scripted service in place; ASSERT
  // stops the test before `service` is dereferenced otherwise.
  auto scripted = std::dynamic_pointer_cast<ScriptedLocationService>(platform().location);
  ASSERT_TRUE(scripted);
  auto& service = *scripted;
  auto now = [] { return platform().clock->now(); };
  auto store = std::make_shared<testing::MemoryDefaultsStore>();

  auto locationQueue = queue("LocationManager");
  auto significantQueue = queue("SignificantChangeManager");
  auto visitQueue = queue("VisitDetector");
  auto locationManager = std::make_shared<LocationManager>(service.makeManager(), locationQueue);
  auto significant = std::make_shared<SignificantChangeManager>(service.makeManager(), true, significantQueue);
  // The detector and the dataVerification thread both draw ids from the same store and key,
  // counting up from 0, so the end checks can spot a repeated id.
  auto detector = std::make_shared<VisitDetector>(
      service.makeManager(),
      std::make_shared<ConcurrentVisitDefaults>(store, "tavlo:visit_id", 0, "tavlo:parent_correlation_id", ""),
      visitQueue, std::make_shared<testing::SettableConfigurationManager>());

  auto log = std::make_shared<FixLog>();
  auto steady = std::make_shared<VisitIds>();
  detector->sendVisitNotificationsTo(steady);
  significant->addCallback(std::make_shared<LoggingLocationCallback>("significant", log));
  significant->start();
  // Starting and adding listeners hop onto the components' queues, so both are settled before the
  // visit-monitoring count is read.
  settle(*visitQueue);
  settle(*significantQueue);
  ASSERT_EQ(service.activity().monitoringVisits, 1);

  constexpr int kFixes = 400;
  constexpr int kVisits = 150;
  constexpr int kDrawnElsewhere = 100;
  // One count per thread: all four are released together, so their work overlaps as much as
  // possible.
  std::latch go(4);
  std::vector<std::string> drawnElsewhere;

  std::thread feeder([&] {
    go.arrive_and_wait();
    for (int i = 0; i < kFixes; ++i) {
      service.deliverFix(testing::fixAt(40 + (i % 50) * 0.01, -120, now()));
      // Every third fix brings a visit. For i from 0 to 399 that is 134 visits (0, 3, …, 399), the
      // same as (kFixes + 2) / 3 = 402 / 3.
      if (i % 3 == 0) service.deliverVisit(PlatformVisit{40, -120, 30, now(), distantFutureDate()});
      // Authorization changes at i = 0, 100, 200 and 300, from the foreign thread.
      if (i % 100 == 0) service.setAuthorizationStatus(LocationAuthorizationStatus::authorizedAlways);
    }
    // The remaining visits, so the count is exact.
    for (int i = (kFixes + 2) / 3; i < kVisits; ++i) service.deliverVisit(PlatformVisit{40, -120, 30, now(), now()});
  });
  std::thread requester([&] {
    go.arrive_and_wait();
    std::vector<std::shared_ptr<ILocationCallback>> callbacks;
    for (int i = 0; i < 4; ++i)
      callbacks.push_back(std::make_shared<LoggingLocationCallback>("request" + std::to_string(i), log));
    for (int round = 0; round < 200; ++round) {
      auto& callback = callbacks[round % callbacks.size()];
      locationManager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(10.0 * (round % 5), callback));
      // On odd rounds this removes the next callback in line, which is often not registered yet.
      // For example, round 1 removes callback 2 before round 2 adds it.
      if (round % 2) locationManager->removeLocationUpdatesFor(callbacks[(round + 1) % callbacks.size()]);
    }
    // Every callback is dropped at the end, so no request is left for the final checks.
    for (auto& callback : callbacks) locationManager->removeLocationUpdatesFor(callback);
  });
  std::thread listeners([&] {
    go.arrive_and_wait();
    for (int round = 0; round < 200; ++round) {
      auto passing = std::make_shared<VisitIds>();
      detector->sendVisitNotificationsTo(passing);
      // Only odd rounds unregister, so 100 passing listeners stay registered alongside the steady
      // one.
      if (round % 2) detector->stopSendingVisitNotificationsTo(passing);
      significant->addCallback(std::make_shared<LoggingLocationCallback>("passing", log));
    }
  });
  std::thread dataVerification([&] {
    // Built before the latch, so only the getVisitId calls overlap with the detector's draws.
    ConcurrentVisitDefaults elsewhere(store, "tavlo:visit_id", 0, "tavlo:parent_correlation_id", "");
    go.arrive_and_wait();
    for (int i = 0; i < kDrawnElsewhere; ++i) drawnElsewhere.push_back(elsewhere.getVisitId());
  });
  for (auto* t : {&feeder, &requester, &listeners, &dataVerification}) t->join();
  // The threads' calls may still be waiting on the queues, so each queue is settled before any
  // result is read.
  settle(*locationQueue);
  settle(*significantQueue);
  settle(*visitQueue);

  // Every visit reached the steady listener, and no id was handed out twice.
  std::set<std::string> ids(drawnElsewhere.begin(), drawnElsewhere.end());
  {
    std::lock_guard<std::mutex> lock(steady->mutex);
    EXPECT_EQ(steady->ids.size(), static_cast<std::size_t>(kVisits));
    ids.insert(steady->ids.begin(), steady->ids.end());
  }
  // 150 visit ids plus 100 drawn elsewhere give 250. A single id handed out twice would leave
  // fewer entries in the set.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kVisits + kDrawnElsewhere));
  // The stored counter went up once per draw, from 0 to 250.
  EXPECT_EQ(store->integerForKey("tavlo:visit_id"), kVisits + kDrawnElsewhere);
  // The last request went, so the service is off.
  EXPECT_EQ(locationManager->currentAccuracy(), std::nullopt);
  EXPECT_EQ(service.activity().updating, 0);
  EXPECT_FALSE(log->fixes().empty());
  // Undoes the shared recorder installed during setup.
  setSharedEventRecorder(nullptr);
}

}  // namespace
}  // namespace murro
