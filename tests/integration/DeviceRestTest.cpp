// The receiver resting while the user stays, end to end on the device's
// location service: a stand-in gpsd on loopback records every ?WATCH the
// service's feed sends. During a stay the stream is released, taken again
// for each timed check and released when the check finds the device inside,
// taken for a pull and released after it, and taken for the check that
// finds the device gone, then kept while it moves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GpsdFeed.h"
#include "platform/posix/PosixDispatch.h"
#include "support/DeviceHeard.h"
#include "support/Eventually.h"
#include "support/StandInGpsd.h"

using namespace murro;
using namespace std::chrono_literals;
using murro::testing::DeviceHeard;
using murro::testing::eventually;
using murro::testing::StandInGpsd;

namespace {

struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::size_t count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }
};

// The watches recorded, as "+" (watching) and "-" (released).
std::string pattern(StandInGpsd& gpsd) {
  std::string p;
  for (const auto& w : gpsd.watches()) p += w.enable ? '+' : '-';
  return p;
}

}  // namespace

TEST(DeviceRestTest, TheStreamRestsDuringAStayAndIsTakenForChecksAPullAndTheDeparture) {
  StandInGpsd gpsd;  // ten fixes a second of real time, a second apart in their own
  auto service = std::make_shared<DeviceLocationService>(
      std::make_shared<PosixClock>(), [port = gpsd.port()](const LocationSourceSettings&) {
        return ChosenFeed{std::make_unique<GpsdFeed>(*GpsdAddress::parse("127.0.0.1:" + std::to_string(port))),
                          LocationSourceKind::gpsd, "the test's"};
      });
  ReceiverRest::Timings timings;
  timings.checkInterval = 1s;
  timings.longestCheck = 3s;
  timings.arrivalGrace = 200ms;
  service->useRestTimings(timings);
  auto heard = std::make_shared<DeviceHeard>();
  auto manager = service->makeManager();
  manager->setDelegate(heard);
  manager->startMonitoringVisits();
  Log log;
  LocationSourceSettings settings;
  settings.source = LocationSourceKind::gpsd;
  settings.visits.radiusMetres = 50;
  settings.visits.minimumStay = 5s;
  settings.log = [&log](const std::string& line) {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(line);
  };
  service->configure(settings);

  // Arrived, released; then a check finds the device inside and releases.
  ASSERT_TRUE(eventually([&] { return pattern(gpsd).rfind("+-+-", 0) == 0; }, 15s)) << pattern(gpsd) << log.all();
  EXPECT_EQ(heard->count(false), 1u);
  EXPECT_EQ(heard->count(true), 0u);
  EXPECT_EQ(log.count("fix stream released (arrived)"), 1u) << log.all();
  EXPECT_GE(log.count("fix stream taken again (check)"), 1u) << log.all();
  EXPECT_GE(log.count("fix stream released (still within 50 m)"), 1u) << log.all();
  const auto watches = gpsd.watches();
  EXPECT_GE(watches[2].at - watches[1].at, 1s) << "a check comes after the interval, not before";

  // A pull takes the stream however long it runs, and gives it back.
  ASSERT_TRUE(eventually([&] { return !gpsd.watched(); }, 5s));
  manager->startUpdatingLocation();
  ASSERT_TRUE(eventually([&] { return gpsd.watched(); }, 5s));
  const std::size_t taken = gpsd.watches().size();
  std::this_thread::sleep_for(1500ms);  // past a check's interval
  EXPECT_EQ(gpsd.watches().size(), taken) << "no release while the pull runs: " << pattern(gpsd);
  EXPECT_GE(heard->fixCount(), 5u) << "the pull heard the fixes";
  manager->stopUpdatingLocation();
  ASSERT_TRUE(eventually([&] { return !gpsd.watched(); }, 5s));
  EXPECT_EQ(log.count("fix stream taken again (pull)"), 1u) << log.all();
  EXPECT_EQ(log.count("fix stream released (pull ended)"), 1u) << log.all();

  // Gone while resting: the next check sees it, and the stream is kept for
  // the departure and the moving after it.
  gpsd.setNorth(1000, 100);
  ASSERT_TRUE(eventually([&] { return heard->count(true) == 1; }, 10s)) << pattern(gpsd) << log.all();
  const std::size_t atDeparture = gpsd.watches().size();
  EXPECT_TRUE(gpsd.watched());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(gpsd.watches().size(), atDeparture) << "moving keeps the stream: " << pattern(gpsd);
  EXPECT_TRUE(service->streamHeld());
}
