// The GeoClue feed against the real GeoClue (Debian's geoclue-2.0) on a
// private system bus, with a GPS receiver played back from NMEA sentences
// written here and an agent of the test's own (scripts/geoclue-env): what a
// fix carries, refusals by configuration and by the user, accuracy reduced,
// GeoClue dying and coming back; and a host with no bus or no GeoClue, where
// the feed must neither hang nor take long to stop.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GeoclueFeed.h"
#include "platform/posix/PosixDispatch.h"
#include "support/DeviceHeard.h"
#include "support/FakeNotificationServer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ScratchDir;

constexpr const char* kApp = "org.example.MurroHost";

// Records what a feed reports, from its thread.
class Recorder {
 public:
  ILocationFeed::Events events() {
    return {[this](const LocationFix& f) {
              std::lock_guard<std::mutex> lock(mutex_);
              fixes_.push_back(f);
            },
            [this](const FeedStatus& s) {
              std::lock_guard<std::mutex> lock(mutex_);
              statuses_.push_back(s);
            },
            [this](const std::string& line) {
              std::lock_guard<std::mutex> lock(mutex_);
              logs_.push_back(line);
            }};
  }
  std::vector<LocationFix> fixes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fixes_;
  }
  std::vector<FeedStatus> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> logs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }
  std::optional<FeedStatus> last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (statuses_.empty()) return std::nullopt;
    return statuses_.back();
  }
  bool lastIs(FeedStatus::Kind kind) const {
    const auto s = last();
    return s && s->kind == kind;
  }
  std::string allLogs() const {
    std::string out;
    for (const auto& l : logs()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LocationFix> fixes_;
  std::vector<FeedStatus> statuses_;
  std::vector<std::string> logs_;
};

// Counts the feed's attempts to reach GeoClue: the GetClient calls that
// cross a bus, seen by a monitor of that bus.
class GetClientCounter {
 public:
  explicit GetClientCounter(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_monitor(bus_, 1) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      ADD_FAILURE() << "no connection to " << address;
      return;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                           "BecomeMonitor", &error, nullptr, "asu", 1, "type='method_call',member='GetClient'", 0u);
    if (r < 0) {
      ADD_FAILURE() << "cannot monitor " << address << ": " << (error.message ? error.message : "");
      sd_bus_error_free(&error);
      return;
    }
    thread_ = std::thread([this] {
      while (!stopping_) {
        sd_bus_message* m = nullptr;
        const int r = sd_bus_process(bus_, &m);
        if (r < 0) return;
        if (m) {
          if (sd_bus_message_is_method_call(m, nullptr, "GetClient")) ++count_;
          sd_bus_message_unref(m);
        }
        if (r == 0) sd_bus_wait(bus_, 100000);
      }
    });
  }
  ~GetClientCounter() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  GetClientCounter(const GetClientCounter&) = delete;
  GetClientCounter& operator=(const GetClientCounter&) = delete;

  int count() const { return count_; }
  // Until `n` attempts have been seen; bounded only to turn a hang into a failure.
  bool waitFor(int n) const {
    return eventually([&] { return count_ >= n; }, 20s);
  }

 private:
  sd_bus* bus_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// How long `f` takes.
template <class F>
std::chrono::steady_clock::duration timed(F f) {
  const auto started = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - started;
}

// One fix of the played-back receiver; no HDOP: it sends RMC alone.
struct ReceiverFix {
  double latitude;
  double longitude;
  std::optional<double> hdop;
};

std::string sentence(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

// ddmm.mmmm / dddmm.mmmm and the hemisphere.
std::string angle(double degrees, int width, char positive, char negative) {
  const double a = std::abs(degrees);
  const int whole = static_cast<int>(a);
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%07.4f,%c", width, whole, (a - whole) * 60, degrees < 0 ? negative : positive);
  return text;
}

// A receiver's sentences for `fixes`, one a second from `first` on: 34.5 m
// above the sea, 5 knots due east.
std::string nmea(std::time_t first, const std::vector<ReceiverFix>& fixes) {
  std::string out;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const std::time_t when = first + static_cast<std::time_t>(i);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char time[16];
    char date[16];
    std::strftime(time, sizeof time, "%H%M%S.00", &utc);
    std::strftime(date, sizeof date, "%d%m%y", &utc);
    const auto& f = fixes[i];
    const std::string position = angle(f.latitude, 2, 'N', 'S') + "," + angle(f.longitude, 3, 'E', 'W');
    if (f.hdop) {
      char hdop[16];
      std::snprintf(hdop, sizeof hdop, "%.1f", *f.hdop);
      out += sentence(std::string("GPGGA,") + time + "," + position + ",1,08," + hdop + ",34.5,M,39.0,M,,") + "\r\n";
    }
    out += sentence(std::string("GPRMC,") + time + ",A," + position + ",5.0,90.0," + date + ",,,A") + "\r\n";
  }
  return out;
}

// GeoClue dates a receiver's time of day with its own day: fixes from just
// before midnight would come out a day late just after it.
std::time_t recentSecondAwayFromMidnight() {
  for (;;) {
    const std::time_t now = std::time(nullptr);
    if (now % 86400 >= 20) return now - 3;
    std::this_thread::sleep_for(1s);
  }
}

// Being root is what scripts/setup cannot give: without it the test is
// skipped. GeoClue it installs: without it the machine is not set up.
#define SKIP_WITHOUT_GEOCLUE()                                                                        \
  do {                                                                                                \
    if (::geteuid() != 0)                                                                             \
      GTEST_SKIP() << "needs root: GeoClue's own configuration is put in place in a mount namespace"; \
    ASSERT_TRUE(std::filesystem::exists("/usr/libexec/geoclue"))                                      \
        << "needs GeoClue (/usr/libexec/geoclue, Debian's geoclue-2.0; scripts/setup installs it)";   \
  } while (0)

// scripts/geoclue-env for one test, stopped (by PID) with it.
class GeoclueEnv {
 public:
  // `nmea`: the receiver's sentences; none: GeoClue has no receiver.
  GeoclueEnv(std::optional<std::string> nmea, std::vector<std::string> options = {}) {
    if (nmea) {
      dir_.write("receiver.nmea", *nmea);
      options.push_back("--nmea");
      options.push_back(dir_.file("receiver.nmea"));
    }
    options.push_back("--agent");
    options.push_back(MURRO_GEOCLUE_AGENT);
    if (run("start", options)) {
      address_ = dir_.read("env/address");
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
  }
  ~GeoclueEnv() { run("stop", {}); }
  GeoclueEnv(const GeoclueEnv&) = delete;
  GeoclueEnv& operator=(const GeoclueEnv&) = delete;

  const std::string& address() const { return address_; }
  bool killGeoclue() { return run("geoclue-stop", {}); }
  bool restartGeoclue() { return run("geoclue-start", {}); }

 private:
  bool run(const std::string& command, const std::vector<std::string>& options) {
    std::string line =
        std::string(MURRO_SOURCE_DIR) + "/scripts/geoclue-env " + command + " --dir '" + dir_.file("env") + "'";
    for (const auto& o : options) line += " '" + o + "'";
    line += " >'" + dir_.file("out") + "' 2>&1";
    if (std::system(line.c_str()) == 0) return true;
    ADD_FAILURE() << "geoclue-env " << command << " failed:\n" << dir_.read("out");
    return false;
  }

  ScratchDir dir_;
  std::string address_;
};

GeoclueFeed::Options optionsOn(const std::string& address, const std::string& app = kApp) {
  GeoclueFeed::Options o;
  o.desktopId = app;
  o.busAddress = address;
  return o;
}

TEST(GeoclueFeedTest, FixesCarryTheReceiversPositionAccuracyAltitudeMotionAndTime) {
  SKIP_WITHOUT_GEOCLUE();
  struct Expected {
    double accuracy;
    std::optional<double> altitude;
  };
  struct Case {
    const char* receiver;
    std::vector<ReceiverFix> fixes;
    std::vector<Expected> expected;
  };
  // GeoClue drops a fix less accurate than the one before it while it lies
  // within the new fix's circle, so the receiver's HDOP only improves.
  const std::vector<Case> cases{
      {"one sending GGA and RMC",
       {{52.52, 13.405, 25}, {52.53, 13.415, 12}, {52.54, 13.425, 6}, {-33.8688, -151.2093, 0.8}},
       {{300, 34.5}, {100, 34.5}, {50, 34.5}, {0, 34.5}}},
      {"one sending RMC alone, which tells neither accuracy nor altitude",
       {{48.8566, 2.3522, std::nullopt}, {48.8576, 2.3532, std::nullopt}},
       {{GeoclueFeed::kUnknownAccuracyMetres, std::nullopt}, {GeoclueFeed::kUnknownAccuracyMetres, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.receiver);
    const std::time_t first = recentSecondAwayFromMidnight();
    GeoclueEnv env(nmea(first, c.fixes));
    ASSERT_FALSE(env.address().empty());
    EXPECT_TRUE(GeoclueFeed::answers(env.address(), 2s));
    Recorder recorder;
    GeoclueFeed feed(optionsOn(env.address()));
    feed.start(recorder.events());
    ASSERT_TRUE(eventually([&] { return recorder.fixes().size() >= c.fixes.size(); }, 15s)) << recorder.allLogs();
    feed.stop();

    const auto statuses = recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u) << recorder.allLogs();
    EXPECT_EQ(statuses[0].kind, FeedStatus::Kind::available);
    EXPECT_EQ(statuses[0].accuracy, AccuracyAuthorization::fullAccuracy);
    EXPECT_EQ(recorder.logs().front(), std::string("GeoClue: started as ") + kApp + ", accuracy exact");

    const auto fixes = recorder.fixes();
    ASSERT_EQ(fixes.size(), c.fixes.size());
    for (std::size_t i = 0; i < fixes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& fix = fixes[i];
      EXPECT_NEAR(fix.latitude, c.fixes[i].latitude, 1e-6);
      EXPECT_NEAR(fix.longitude, c.fixes[i].longitude, 1e-6);
      EXPECT_EQ(fix.horizontalAccuracy, c.expected[i].accuracy);
      if (c.expected[i].altitude) {
        EXPECT_DOUBLE_EQ(fix.altitude, *c.expected[i].altitude);
        EXPECT_EQ(fix.verticalAccuracy, fix.horizontalAccuracy);
      } else {
        EXPECT_EQ(fix.altitude, 0);
        EXPECT_EQ(fix.verticalAccuracy, -1);
      }
      EXPECT_NEAR(fix.speed, 5.0 * 1852 / 3600, 1e-3);
      EXPECT_DOUBLE_EQ(fix.course, 90);
      EXPECT_EQ(fix.timestamp, Date(std::chrono::seconds(first + static_cast<std::time_t>(i))));
    }
  }
}

TEST(GeoclueFeedTest, GeoclueHoldsBackFixesWithinTheDistanceAndTimeAsked) {
  SKIP_WITHOUT_GEOCLUE();
  struct Case {
    const char* what;
    std::uint32_t metres;
    std::uint32_t seconds;
    std::vector<double> latitudes;  // one a second, the longitude fixed
    std::vector<double> expected;
  };
  const std::vector<Case> cases{
      // GeoClue measures from the latest fix, held back or not.
      {"1000 m", 1000, 0, {52.52, 52.5205, 52.5210, 52.55, 52.5505}, {52.52, 52.55}},
      {"2 s, moving 1.1 km a second", 0, 2, {52.52, 52.53, 52.54, 52.55, 52.56}, {52.52, 52.54, 52.56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ReceiverFix> fixes;
    for (double latitude : c.latitudes) fixes.push_back({latitude, 13.405, 0.8});
    GeoclueEnv env(nmea(std::time(nullptr) - 3, fixes));
    ASSERT_FALSE(env.address().empty());
    Recorder recorder;
    auto options = optionsOn(env.address());
    options.distanceThresholdMetres = c.metres;
    options.timeThresholdSeconds = c.seconds;
    GeoclueFeed feed(options);
    feed.start(recorder.events());
    // The receiver's last fix is the last one expected: once it is here, the
    // receiver has nothing more to send.
    const bool last = eventually(
        [&] {
          const auto fixes = recorder.fixes();
          return !fixes.empty() && std::abs(fixes.back().latitude - c.expected.back()) < 1e-6;
        },
        30s);
    feed.stop();
    EXPECT_TRUE(last) << recorder.allLogs();
    std::vector<double> latitudes;
    for (const auto& f : recorder.fixes()) latitudes.push_back(f.latitude);
    ASSERT_EQ(latitudes.size(), c.expected.size()) << ::testing::PrintToString(latitudes);
    for (std::size_t i = 0; i < latitudes.size(); ++i) EXPECT_NEAR(latitudes[i], c.expected[i], 1e-6);
  }
}

// GeoClue puts single apps to the user (the agent's AuthorizeApp) only when
// they are sandboxed; a host's process is refused by the configuration, or
// with all others when the user turns location services off.
TEST(GeoclueFeedTest, ARefusalByConfigurationOrWithLocationServicesOffIsDeniedInGeocluesWordsWithNoFixes) {
  SKIP_WITHOUT_GEOCLUE();
  struct Case {
    const char* who;
    std::vector<std::string> options;
    const char* says;
  };
  const std::vector<Case> cases{
      {"the administrator, in GeoClue's configuration", {"--deny", kApp}, "disallowed by configuration"},
      {"the user, with location services off", {"--agent-level", "0"}, "Geolocation disabled"},
  };
  const std::vector<ReceiverFix> fixes{{52.52, 13.405, 0.8}, {52.53, 13.415, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    GeoclueEnv env(nmea(std::time(nullptr) - 3, fixes), c.options);
    ASSERT_FALSE(env.address().empty());
    Recorder recorder;
    GeoclueFeed feed(optionsOn(env.address()));
    feed.start(recorder.events());
    ASSERT_TRUE(eventually([&] { return recorder.last().has_value(); }, 10s));
    std::this_thread::sleep_for(1500ms);  // long enough for a fix to have come
    feed.stop();
    const auto statuses = recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u) << recorder.allLogs();
    EXPECT_EQ(statuses[0].kind, FeedStatus::Kind::denied);
    EXPECT_NE(statuses[0].why.find(c.says), std::string::npos) << statuses[0].why;
    EXPECT_TRUE(recorder.fixes().empty());
    ASSERT_EQ(recorder.logs().size(), 1u);
    EXPECT_EQ(recorder.logs()[0].rfind(std::string("GeoClue: refused ") + kApp + ": ", 0), 0u) << recorder.logs()[0];
  }
  // Another app is not refused for it.
  GeoclueEnv env(nmea(std::time(nullptr) - 3, fixes), {"--deny", kApp});
  Recorder recorder;
  GeoclueFeed feed(optionsOn(env.address(), "org.example.Other"));
  feed.start(recorder.events());
  EXPECT_TRUE(eventually([&] { return !recorder.fixes().empty(); }, 10s)) << recorder.allLogs();
}

TEST(GeoclueFeedTest, AccuracyIsReducedWhenTheAppAsksForLessOrGeocluesSourcesTellNoMore) {
  SKIP_WITHOUT_GEOCLUE();
  struct Case {
    const char* what;
    bool receiver;
    GeoclueFeed::AccuracyLevel requested;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"the app asks for the city only", true, GeoclueFeed::AccuracyLevel::city, "accuracy city"},
      {"no receiver: GeoClue's network source knows the city at best", false, GeoclueFeed::AccuracyLevel::exact,
       "accuracy city (its sources tell no more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> sentences;
    if (c.receiver) sentences = nmea(std::time(nullptr) - 3, {{52.52, 13.405, 0.8}});
    GeoclueEnv env(sentences);
    ASSERT_FALSE(env.address().empty());
    Recorder recorder;
    auto options = optionsOn(env.address());
    options.accuracy = c.requested;
    GeoclueFeed feed(options);
    feed.start(recorder.events());
    ASSERT_TRUE(eventually([&] { return recorder.last().has_value(); }, 10s));
    feed.stop();
    const auto status = *recorder.last();
    EXPECT_EQ(status.kind, FeedStatus::Kind::available) << status.why;
    EXPECT_EQ(status.accuracy, AccuracyAuthorization::reducedAccuracy);
    EXPECT_EQ(recorder.logs().back(), std::string("GeoClue: started as ") + kApp + ", " + c.logged);
  }
}

TEST(GeoclueFeedTest, WhenGeoclueDiesTheFeedIsUnavailableUntilItIsBackThenFixesFlowAgain) {
  SKIP_WITHOUT_GEOCLUE();
  std::vector<ReceiverFix> fixes;
  for (int i = 0; i < 30; ++i) fixes.push_back({52.52 + i * 0.001, 13.405, 0.8});
  GeoclueEnv env(nmea(std::time(nullptr) - 3, fixes));
  ASSERT_FALSE(env.address().empty());
  Recorder recorder;
  GeoclueFeed feed(optionsOn(env.address()));
  feed.start(recorder.events());
  ASSERT_TRUE(eventually([&] { return !recorder.fixes().empty(); }, 10s)) << recorder.allLogs();

  GetClientCounter attempts(env.address());
  ASSERT_TRUE(env.killGeoclue());
  ASSERT_TRUE(eventually([&] { return recorder.lastIs(FeedStatus::Kind::unavailable); }, 3s)) << recorder.allLogs();
  // The first attempt to come back finds no GeoClue yet: no fix, no change.
  const std::size_t before = recorder.fixes().size();
  ASSERT_TRUE(attempts.waitFor(attempts.count() + 1)) << "the feed does not try again";
  EXPECT_EQ(recorder.fixes().size(), before);
  EXPECT_TRUE(recorder.lastIs(FeedStatus::Kind::unavailable));

  ASSERT_TRUE(env.restartGeoclue());
  ASSERT_TRUE(eventually([&] { return recorder.lastIs(FeedStatus::Kind::available); }, 5s)) << recorder.allLogs();
  EXPECT_TRUE(eventually([&] { return recorder.fixes().size() > before; }, 5s)) << recorder.allLogs();
  feed.stop();

  std::vector<FeedStatus::Kind> kinds;
  for (const auto& s : recorder.statuses()) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<FeedStatus::Kind>{FeedStatus::Kind::available, FeedStatus::Kind::unavailable,
                                                  FeedStatus::Kind::available}))
      << recorder.allLogs();
}

TEST(GeoclueFeedTest, AReleasedFeedStopsItsClientAndStartsItAgainWhenTaken) {
  SKIP_WITHOUT_GEOCLUE();
  std::vector<ReceiverFix> fixes;
  for (int i = 0; i < 60; ++i) fixes.push_back({52.52 + i * 0.001, 13.405, 0.8});
  GeoclueEnv env(nmea(std::time(nullptr) - 3, fixes));
  ASSERT_FALSE(env.address().empty());
  Recorder recorder;
  GeoclueFeed feed(optionsOn(env.address()));
  feed.start(recorder.events());
  ASSERT_TRUE(eventually([&] { return !recorder.fixes().empty(); }, 10s)) << recorder.allLogs();

  feed.setWatching(false);
  std::this_thread::sleep_for(300ms);  // a read already in flight may still land
  const std::size_t released = recorder.fixes().size();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(recorder.fixes().size(), released) << "the stopped client hears nothing";
  feed.setWatching(true);
  EXPECT_TRUE(eventually([&] { return recorder.fixes().size() > released; }, 10s)) << recorder.allLogs();
  feed.stop();
  std::vector<FeedStatus::Kind> kinds;
  for (const auto& s : recorder.statuses()) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, std::vector<FeedStatus::Kind>{FeedStatus::Kind::available})
      << "resting is no outage: " << recorder.allLogs();
}

// A bus that takes a connection and never answers it holds the name
// GeoClue's clients call.
class SilentGeoclue {
 public:
  explicit SilentGeoclue(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.GeoClue2", 0) < 0) {
      ADD_FAILURE() << "could not take GeoClue's name on " << address;
    }
  }
  ~SilentGeoclue() { sd_bus_flush_close_unref(bus_); }
  SilentGeoclue(const SilentGeoclue&) = delete;
  SilentGeoclue& operator=(const SilentGeoclue&) = delete;

 private:
  sd_bus* bus_ = nullptr;
};

// No root needed: no GeoClue runs here. One bus would start it on demand, as
// a desktop's does, but what it starts fails at once.
TEST(GeoclueFeedWithoutGeoclueTest, ItIsUnavailableAtOnceKeepsTryingQuietlyAndStopsPromptly) {
  ScratchDir scratch;
  testing::PrivateSessionBus emptyBus;
  scratch.write("services/org.freedesktop.GeoClue2.service",
                "[D-BUS Service]\nName=org.freedesktop.GeoClue2\nExec=/bin/false\n");
  testing::PrivateSessionBus failingBus(scratch.file("services"));
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> systemBusVariable;
    const char* says;
    bool startable = false;  // as far as the probe can tell
  };
  const std::vector<Case> cases{
      {"a socket nobody listens on", "unix:path=" + scratch.file("no-bus"), std::nullopt, "not on the system bus"},
      {"an address that is no address", "not an address", std::nullopt, "not on the system bus"},
      {"the system bus, where DBUS_SYSTEM_BUS_ADDRESS names nothing", std::nullopt,
       "unix:path=" + scratch.file("no-system-bus"), "not on the system bus"},
      {"a bus without GeoClue", emptyBus.address(), std::nullopt, "not running"},
      {"a bus whose GeoClue fails to start", failingBus.address(), std::nullopt, "exited with status 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", c.systemBusVariable);
    EXPECT_EQ(GeoclueFeed::answers(c.address, 2s), c.startable);
    // Where there is a bus, its monitor counts the attempts.
    std::optional<GetClientCounter> attempts;
    if (c.address == emptyBus.address() || c.address == failingBus.address()) attempts.emplace(*c.address);

    Recorder recorder;
    GeoclueFeed::Options options;
    options.desktopId = kApp;
    options.busAddress = c.address;
    GeoclueFeed feed(options);
    feed.start(recorder.events());
    ASSERT_TRUE(eventually([&] { return recorder.last().has_value(); }, 2s));
    // Past the first retry: tried again, said nothing new.
    if (attempts) {
      ASSERT_TRUE(attempts->waitFor(2)) << attempts->count() << " attempts";
    } else {
      std::this_thread::sleep_for(1500ms);
    }
    // The feed is waiting to retry: stop does not wait for that.
    EXPECT_LT(timed([&] { feed.stop(); }), 10s);

    const auto statuses = recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].kind, FeedStatus::Kind::unavailable);
    const auto logs = recorder.logs();
    ASSERT_EQ(logs.size(), 1u) << recorder.allLogs();
    EXPECT_NE(logs[0].find(c.says), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find("; trying again in 1 s"), std::string::npos) << logs[0];
    EXPECT_TRUE(recorder.fixes().empty());
  }
}

TEST(GeoclueFeedWithoutGeoclueTest, AGeoclueThatNeverAnswersHoldsUpNeitherTheProbeNorStop) {
  testing::PrivateSessionBus bus;
  SilentGeoclue silent(bus.address());
  GetClientCounter attempts(bus.address());
  // The bus would wait 25 s for an answer: a probe or a stop that waited for
  // it could not pass.
  EXPECT_LT(timed([&] { EXPECT_TRUE(GeoclueFeed::answers(bus.address(), 2s)) << "its name has an owner"; }), 10s);

  Recorder recorder;
  GeoclueFeed feed(optionsOn(bus.address()));
  feed.start(recorder.events());
  ASSERT_TRUE(attempts.waitFor(1)) << "GetClient was never asked";
  // GetClient still waits for its answer.
  EXPECT_LT(timed([&] { feed.stop(); }), 10s);
  EXPECT_TRUE(recorder.statuses().empty()) << recorder.allLogs();
}

}  // namespace
}  // namespace murro

namespace murro {
namespace {

using testing::DeviceHeard;

// The writer and the reader of the same data: a trace written as NMEA by the
// simulator, played by GeoClue's receiver source, read by the device
// location service through the feed, which finds the stay in it.
TEST(GeoclueDeviceTest, TheSimulatorsNmeaThroughGeoclueGivesTheDeviceItsVisit) {
  SKIP_WITHOUT_GEOCLUE();
  ScratchDir dir;
  // Eight seconds still, then four fixes two hundred metres and thirty
  // seconds apart: a departure needs the fixes outside to hold a minute.
  std::string trace;
  for (int s = 0; s < 12; ++s) {
    const double north = s < 8 ? (s % 3) * 2.0 : 200.0 * (s - 7);
    const int second = s < 8 ? s : 8 + 30 * (s - 8);
    char line[200];
    std::snprintf(line, sizeof line,
                  R"({"t":"2026-06-01T10:%02d:%02dZ","type":"fix","lat":%.7f,"lon":13.405,"hacc":4,"alt":34,"vacc":3})"
                  "\n",
                  second / 60, second % 60, 52.52 + north / 111195.0);
    trace += line;
  }
  dir.write("trace.jsonl", trace);
  const std::time_t first = recentSecondAwayFromMidnight() - 15;
  std::tm utc{};
  ::gmtime_r(&first, &utc);
  char start[32];
  std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string command = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim nmea --trace " +
                              dir.file("trace.jsonl") + " --start " + start + " > " + dir.file("trace.nmea");
  ASSERT_EQ(std::system(command.c_str()), 0);
  GeoclueEnv env(dir.read("trace.nmea"));
  ASSERT_FALSE(env.address().empty());

  const std::string address = env.address();
  auto service = std::make_shared<DeviceLocationService>(
      std::make_shared<PosixClock>(), [address](const LocationSourceSettings& s) {
        GeoclueFeed::Options options = optionsOn(address, s.appId);
        return ChosenFeed{std::make_unique<GeoclueFeed>(options), LocationSourceKind::geoclue, "the test's bus"};
      });
  auto manager = service->makeManager();
  auto heard = std::make_shared<DeviceHeard>();
  manager->setDelegate(heard);
  manager->startUpdatingLocation();
  manager->startMonitoringVisits();
  LocationSourceSettings settings;
  settings.source = LocationSourceKind::geoclue;
  settings.appId = kApp;
  settings.visits = StayPointSettings{50, std::chrono::seconds(6)};
  service->configure(settings);

  ASSERT_TRUE(eventually([&] { return heard->visitCount() >= 2; }, 30s))
      << heard->visitCount() << " visits, " << service->counts().accepted << " fixes accepted";
  EXPECT_EQ(service->source(), std::optional<std::string>("GeoClue on " + address));
  std::lock_guard<std::mutex> lock(heard->mutex);
  EXPECT_EQ(heard->visits[0].arrivalDate, Date(std::chrono::seconds(first)));
  EXPECT_EQ(heard->visits[0].departureDate, distantFutureDate());
  EXPECT_EQ(heard->visits[1].departureDate, Date(std::chrono::seconds(first + 8)));
  EXPECT_NEAR(heard->visits[1].latitude, 52.52, 0.0001);
}

}  // namespace
}  // namespace murro
