// The gpsd feed against a hostile stand-in on loopback (garbage, cut lines,
// an endless line, a daemon that closes mid-report and comes back, one that
// accepts and closes at once, one that trickles garbage), releasing and
// taking the stream, and against the real gpsd, fed by gpsfake with what
// `pellik-sim nmea` wrote.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/posix/GpsdFeed.h"
#include "support/Eventually.h"
#include "support/ScratchDir.h"
#include "support/StandInGpsd.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::eventually;
using murro::testing::runCommand;
using murro::testing::ScratchDir;
using murro::testing::StandInGpsd;

namespace {

using namespace std::chrono_literals;

// What a feed told its receiver, for a test to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LocationFix> fixes;
  std::vector<FeedStatus::Kind> statuses;
  std::vector<std::string> log;

  ILocationFeed::Events events() {
    ILocationFeed::Events e;
    e.fix = [this](const LocationFix& f) { add([&] { fixes.push_back(f); }); };
    e.status = [this](const FeedStatus& s) { add([&] { statuses.push_back(s.kind); }); };
    e.log = [this](const std::string& line) { add([&] { log.push_back(line); }); };
    return e;
  }
  template <class F>
  void add(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      f();
    }
    changed.notify_all();
  }
  template <class Predicate>
  bool waitFor(Predicate p, std::chrono::seconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return p(*this); });
  }
  std::size_t logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
};

// A loopback listener that hands each connection to `serve`.
class StandIn {
 public:
  explicit StandIn(int port = 0) {
    fd_ = murro::testing::listenOnLoopback(port, port_);
    if (fd_ < 0) ADD_FAILURE() << "bind";
  }
  ~StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Accepts one connection, reads the watch request, and runs `serve`.
  void serveOne(std::function<void(int client)> serve) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[256] = {};
      const ssize_t n = ::recv(client, request, sizeof request - 1, 0);
      watchRequest = n > 0 ? std::string(request, static_cast<std::size_t>(n)) : "";
      serve(client);
      ::close(client);
    });
  }
  std::string watchRequest;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void send(int client, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

const std::string kTpv =
    R"({"class":"TPV","device":"/dev/pts/1","mode":3,"time":"2026-03-15T12:00:0%dZ","lat":40.7128%d,"lon":-74.006,"eph":12.0})";

std::string tpv(int second) {
  char line[256];
  std::snprintf(line, sizeof line, kTpv.c_str(), second, second);
  return std::string(line) + "\n";
}

GpsdAddress loopback(int port) { return *GpsdAddress::parse("127.0.0.1:" + std::to_string(port)); }

int freePort() {
  StandIn probe;
  return probe.port();
}

}  // namespace

TEST(GpsdFeedTest, ADaemonThatDoesNotAnswerIsSaidOnceAndStopIsPrompt) {
  const int port = freePort();
  std::optional<StandIn> gpsd;  // outlives the feed, whose stop ends its connection
  Heard heard;
  GpsdFeed feed(loopback(port));
  feed.start(heard.events());
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return !h.statuses.empty(); }));
  // The attempt a second later finds nothing either, and says nothing new.
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(heard.logged("does not answer"), 1u);

  // The feed goes on trying: a daemon that comes up now is found by a later
  // attempt. It takes the watch, says who it is (a report: the feed counts
  // gpsd as there only once one arrives), and then says nothing.
  gpsd.emplace(port);
  gpsd->serveOne([](int client) {
    const std::string version = "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\n";
    ::send(client, version.data(), version.size(), MSG_NOSIGNAL);
    char byte;
    while (::recv(client, &byte, 1, 0) > 0) {
    }
  });
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.statuses.size() >= 2; }, 30s)) << "no later attempt";

  // Stop while the feed waits on that silent daemon for good.
  const auto started = std::chrono::steady_clock::now();
  feed.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "stop waited on the daemon";
  EXPECT_EQ(heard.statuses,
            (std::vector<FeedStatus::Kind>{FeedStatus::Kind::unavailable, FeedStatus::Kind::available}));
  EXPECT_EQ(heard.logged("does not answer"), 1u);
}

TEST(GpsdFeedTest, OnlyWholePlausibleReportsBecomeFixesWhateverElseArrives) {
  StandIn gpsd;
  gpsd.serveOne([](int client) {
    send(client, R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
                 "\n");
    send(client, R"({"class":"DEVICES","devices":[]})"
                 "\n"
                 R"({"class":"WATCH","enable":true,"json":true})"
                 "\n");
    send(client, tpv(1));
    send(client, R"({"class":"TPV","device":"/dev/pts/1","mode":1})"
                 "\n");
    send(client, "garbage{\n");
    send(client, R"({"class":"TPV","mode":3,"time":"2026-03-15T12:00:02Z","la)"
                 "\n");
    send(client, "{\"class\":\"TPV\"," + std::string(200 * 1024, 'x') + "}\n");  // past the longest line
    send(client, "\r\n\n");
    send(client, tpv(3).substr(0, 40));  // split across writes
    std::this_thread::sleep_for(50ms);
    send(client, tpv(3).substr(40));
    std::this_thread::sleep_for(300ms);
  });
  Heard heard;
  GpsdFeed feed(loopback(gpsd.port()));
  feed.start(heard.events());
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.fixes.size() >= 2; }));
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.statuses.size() >= 2; })) << "the closing is heard";
  feed.stop();
  EXPECT_EQ(gpsd.watchRequest, "?WATCH={\"enable\":true,\"json\":true};\n");
  ASSERT_EQ(heard.fixes.size(), 2u);
  EXPECT_NEAR(heard.fixes[0].latitude, 40.71281, 1e-9);
  EXPECT_NEAR(heard.fixes[1].latitude, 40.71283, 1e-9);
  EXPECT_EQ(heard.fixes[1].horizontalAccuracy, 12.0);
  // Garbage, the cut line and the endless one: each dropped, the first and
  // the tenth said.
  EXPECT_EQ(heard.logged("sent a line that is no report"), 1u);
  EXPECT_EQ(heard.statuses.front(), FeedStatus::Kind::available);
}

TEST(GpsdFeedTest, ADaemonThatGoesAwayMidReportIsFoundAgainWhenItReturns) {
  const int port = freePort();
  Heard heard;
  GpsdFeed feed(loopback(port));
  {
    StandIn gpsd(port);
    gpsd.serveOne([](int client) {
      send(client, tpv(1));
      send(client, tpv(2).substr(0, 30));  // and closes mid-report
    });
    feed.start(heard.events());
    ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.statuses.size() >= 2; }));
  }
  EXPECT_EQ(heard.logged("went away"), 1u);
  StandIn again(port);
  again.serveOne([](int client) {
    send(client, tpv(4));
    std::this_thread::sleep_for(500ms);
  });
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.fixes.size() >= 2; }));
  feed.stop();
  EXPECT_NEAR(heard.fixes[1].latitude, 40.71284, 1e-9);
  EXPECT_EQ(heard.statuses[0], FeedStatus::Kind::available);
  EXPECT_EQ(heard.statuses[1], FeedStatus::Kind::unavailable);
  EXPECT_EQ(heard.statuses[2], FeedStatus::Kind::available);
}

TEST(GpsdFeedTest, AReleasedFeedAsksGpsdToStopWatchingAndTakesTheStreamAgain) {
  StandInGpsd gpsd;
  Heard heard;
  GpsdFeed feed(loopback(gpsd.port()));
  feed.start(heard.events());
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.fixes.size() >= 3; }));
  feed.setWatching(false);
  ASSERT_TRUE(eventually([&] { return gpsd.watches().size() == 2; }));
  std::size_t released = 0;
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    released = heard.fixes.size();
  }
  const int sent = gpsd.fixesSent();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(gpsd.fixesSent(), sent) << "gpsd was told to stop sending";
  feed.setWatching(true);
  ASSERT_TRUE(heard.waitFor([released](Heard& h) { return h.fixes.size() >= released + 3; }));
  feed.stop();
  const auto watches = gpsd.watches();
  ASSERT_EQ(watches.size(), 3u);
  EXPECT_TRUE(watches[0].enable);
  EXPECT_FALSE(watches[1].enable);
  EXPECT_TRUE(watches[2].enable);
  EXPECT_EQ(gpsd.connections(), 1) << "the connection is kept while resting";
  EXPECT_EQ(heard.logged("connected"), 1u);
  EXPECT_EQ(heard.statuses, std::vector<FeedStatus::Kind>{FeedStatus::Kind::available}) << "resting is no outage";
}

TEST(GpsdFeedTest, APeerThatAcceptsAndClosesIsTriedEverMoreSlowlyAndStopIsPrompt) {
  StandInGpsd peer(StandInGpsd::Manner::acceptAndClose);
  Heard heard;
  GpsdFeed::Options options;
  options.firstRetry = 100ms;
  GpsdFeed feed(loopback(peer.port()), options);
  feed.start(heard.events());
  // Attempts at 0, 0.1, 0.3, 0.7 and 1.5 s; with the backoff started over
  // at every accepted connection it would be one every 0.1 s.
  std::this_thread::sleep_for(2000ms);
  const auto stopping = std::chrono::steady_clock::now();
  feed.stop();
  const auto stopped = std::chrono::steady_clock::now() - stopping;
  EXPECT_GE(peer.connections(), 4);
  EXPECT_LE(peer.connections(), 6);
  EXPECT_LT(stopped, 1s) << "stop() does not wait out the backoff";
  // Closed at once, or reset when the watch request met the closed socket.
  EXPECT_EQ(heard.logged("does not answer ("), 1u) << "one outage, said once";
  EXPECT_EQ(heard.logged("connected"), 0u);
  EXPECT_EQ(heard.logged("went away"), 0u);
  EXPECT_EQ(heard.statuses, std::vector<FeedStatus::Kind>{FeedStatus::Kind::unavailable});
}

TEST(GpsdFeedTest, APeerThatSendsNoReportWhileWatchedIsLeftAndTriedAgain) {
  StandInGpsd peer(StandInGpsd::Manner::trickleGarbage, 100ms);
  Heard heard;
  GpsdFeed::Options options;
  options.firstRetry = 100ms;
  options.silenceLimit = 500ms;
  GpsdFeed feed(loopback(peer.port()), options);
  feed.start(heard.events());
  // A byte every 0.1 s must not hold the feed on one connection.
  EXPECT_TRUE(eventually([&] { return peer.connections() >= 3; }, 5s)) << peer.connections() << " connection(s)";
  feed.stop();
  EXPECT_TRUE(heard.fixes.empty());
  EXPECT_EQ(heard.logged("does not answer (no report for 1 s)"), 1u);
  EXPECT_EQ(heard.statuses, std::vector<FeedStatus::Kind>{FeedStatus::Kind::unavailable});
}

// The reader on what the writer really produced: a trace written as NMEA by
// the simulator, replayed by gpsfake into a real gpsd, read by the feed.
TEST(GpsdFeedTest, ARealGpsdFedByGpsfakeGivesTheTracesFixes) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/gpsfake") && std::filesystem::exists("/usr/sbin/gpsd"))
      << "gpsd and gpsfake (Debian gpsd, gpsd-clients) are not installed; scripts/setup installs them";
  ScratchDir dir;
  std::string trace;
  for (int i = 0; i < 5; ++i) {
    char line[200];
    std::snprintf(
        line, sizeof line,
        R"({"t":"2026-03-15T12:00:%02dZ","type":"fix","lat":%.6f,"lon":-74.006,"hacc":9.5,"alt":12.0,"vacc":4})"
        "\n",
        10 + i, 40.7128 + 0.0001 * i);
    trace += line;
  }
  dir.write("trace.jsonl", trace);
  const auto written = runCommand(std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim nmea --trace " +
                                  dir.file("trace.jsonl") + " > " + dir.file("trace.nmea"));
  ASSERT_EQ(written.status, 0) << written.output;

  const int port = freePort();
  std::filesystem::create_directories(dir.file("tmp"));
  // In a group of its own: stopping it also stops the gpsd it starts.
  murro::tools::ChildProcess gpsfake(
      {"/usr/bin/gpsfake", "-P", std::to_string(port), "-1", "-q", "-n", "-c", "0.2", "-W", "5",
       dir.file("trace.nmea")},
      murro::tools::SpawnOptions().ownProcessGroup().withEnvironment("TMPDIR=" + dir.file("tmp")));
  Heard heard;
  GpsdFeed feed(loopback(port));
  feed.start(heard.events());
  const Date last = Date(std::chrono::seconds(1773576014));  // the trace's last second
  const bool all = heard.waitFor(
      [last](Heard& h) { return !h.fixes.empty() && h.fixes.back().timestamp == last && h.fixes.back().altitude != 0; },
      30s);
  feed.stop();
  gpsfake.stop();
  ASSERT_TRUE(all) << heard.fixes.size() << " fixes";
  // gpsd reports the first cycles more than once while it learns the
  // receiver (the first from RMC alone, without altitude): repeated times
  // are the device service's to drop. Each of the trace's fixes is there
  // whole, at its own time.
  for (int i = 0; i < 5; ++i) {
    const Date expected = Date(std::chrono::seconds(1773576010 + i));
    bool whole = false;
    for (const auto& f : heard.fixes) {
      if (f.timestamp != expected) continue;
      EXPECT_NEAR(f.latitude, 40.7128 + 0.0001 * i, 1e-6);
      EXPECT_NEAR(f.longitude, -74.006, 1e-6);
      EXPECT_GT(f.horizontalAccuracy, 0);
      whole = whole || std::abs(f.altitude - 12.0) < 0.05;
    }
    EXPECT_TRUE(whole) << "no whole fix at the trace's second " << i;
  }
}
