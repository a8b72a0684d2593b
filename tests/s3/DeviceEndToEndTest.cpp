// A Linux device end to end, in real time and with no simulator: a trace
// written as NMEA drives a real gpsd (through gpsfake); murro-hostd runs the
// SDK on the real platform against devservices and the S3 gateway. A stay
// must give an arrival, a sensor pull with fixes, the receiver released
// after it and taken again for the check that finds the departure, an
// annotated file, and its events in the bucket, read back with Python's gzip
// and json; SIGTERM must stop the daemon cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DemoServices.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using murro::testing::slurp;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// Reads every gzip member of every object and prints its events as one JSON
// array: an independent reader of what the SDK uploaded. The bucket is
// shared with the run's other tests, some of which store objects that are
// not gzip at all (the fault proxy's pass-through test stores plain text);
// those are passed over, and the daemon's own events are counted below.
constexpr const char* kEvents = R"PY(
import gzip, json, os, sys
events = []
for root, _, names in os.walk(sys.argv[1]):
    for name in sorted(names):
        path = os.path.join(root, name)
        with open(path, "rb") as f:
            if f.read(2) != b"\x1f\x8b":
                continue
        with gzip.open(path, "rt") as f:
            for line in f:
                if line.strip():
                    events.append(json.loads(line))
print(json.dumps(events))
)PY";

std::string isoUtc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The time a progress line of the daemon starts with.
std::time_t stampOf(const std::string& line) {
  std::tm tm{};
  if (!::strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
  return ::timegm(&tm);
}

// A child with its stdout in `output` and its stderr in `output`.err.
murro::tools::ChildProcess spawn(const std::vector<std::string>& args, const std::string& output, bool ownGroup,
                                 const std::vector<std::string>& env = {}) {
  auto options = murro::tools::SpawnOptions().outputTo(output).errorsTo(output + ".err").ownProcessGroup(ownGroup);
  options.environment = env;
  return murro::tools::ChildProcess(args, options);
}

int freePort() {
  auto result = runCommand(
      "/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
      "print(s.getsockname()[1])'");
  return std::stoi(result.output);
}

class DeviceEndToEndTest : public murro::testing::DemoServicesTest {};

}  // namespace

TEST_F(DeviceEndToEndTest, AStayBecomesAVisitAPullAndEventsInTheBucket) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/gpsfake") && std::filesystem::exists("/usr/sbin/gpsd"))
      << "gpsd and gpsfake (Debian gpsd, gpsd-clients) are not installed; scripts/setup installs them";

  // Short settings, so a stay, its pull, a check a minute after it and two
  // uploads fit in about three minutes.
  json config = json::parse(slurp(source + "/deploy/demo-configuration.json"));
  config["location_pull_interval"] = 20;
  config["upload_interval"] = 60;
  services.setConfiguration(config.dump());
  const int gpsdPort = freePort();
  json deployment = json::parse(slurp(dir + "/deployment.json"));
  deployment["location_source"] = "gpsd";
  deployment["gpsd_address"] = "127.0.0.1:" + std::to_string(gpsdPort);
  deployment["visit_detection"] = {{"radius_m", 50}, {"minutes", 0.5}, {"check_minutes", 1}};
  std::ofstream(dir + "/device.json") << deployment.dump(2);

  // Boulder, Colorado: six seconds of driving in, fifty still (arrival after
  // thirty), then two minutes driving away: the receiver rests once the
  // pull ends, and the check a minute later finds the device gone
  // (departure after three fixes outside).
  std::string trace;
  auto fix = [&trace](int second, double northMetres) {
    json line{{"t", isoUtc(1700000000 + second)},
              {"type", "fix"},
              {"lat", 40.015 + northMetres / 111195.0},
              {"lon", -105.2705},
              {"hacc", 6.0},
              {"alt", 1624.0},
              {"vacc", 4.0},
              {"speed", 0.0},
              {"course", 0.0}};
    trace += line.dump() + "\n";
  };
  int second = 0;
  for (; second < 6; ++second) fix(second, -150.0 + 25.0 * second);
  for (; second < 56; ++second) fix(second, (second % 5) - 2.0);
  for (; second < 180; ++second) fix(second, 25.0 * (second - 55));
  std::ofstream(dir + "/trace.jsonl") << trace;
  // The trace's own times, moved to begin a few seconds from now: gpsd keeps
  // the receiver's time, and the SDK judges the stay on it.
  const std::string start = isoUtc(std::time(nullptr) + 4);
  auto nmea = runCommand(sim + " nmea --trace " + dir + "/trace.jsonl --start " + start + " > " + dir + "/trace.nmea");
  ASSERT_EQ(nmea.status, 0) << nmea.output;

  const std::string hostd = std::string(MURRO_BINARY_DIR) + "/bin/murro-hostd";
  murro::tools::ChildProcess daemon = spawn({hostd, "--sandbox", dir + "/sandbox", "--deployment", dir + "/device.json",
                                             "--app-id", "com.example.device-test", "--app-version", "1.0"},
                                            dir + "/hostd.out", false);
  std::filesystem::create_directories(dir + "/tmp");
  murro::tools::ChildProcess gpsfake = spawn({"/usr/bin/gpsfake", "-P", std::to_string(gpsdPort), "-1", "-q", "-n",
                                              "-c", "0.5", "-W", "30", dir + "/trace.nmea"},
                                             dir + "/gpsfake.out", true, {"TMPDIR=" + dir + "/tmp"});

  // Waits (in real time, bounded) for the daemon to have uploaded both visits:
  // the departure's event file closes when its own pull ends, so an upload
  // counts once it comes a pull's interval (and a little) after the departure.
  bool uploadedBoth = false;
  for (auto until = std::chrono::steady_clock::now() + 300s; std::chrono::steady_clock::now() < until;) {
    std::istringstream lines(slurp(dir + "/hostd.out"));
    std::optional<std::time_t> left;
    for (std::string line; std::getline(lines, line);) {
      if (!left && line.find(": left at ") != std::string::npos) left = stampOf(line);
      if (left && line.find(": accepted") != std::string::npos && stampOf(line) >= *left + 25) uploadedBoth = true;
    }
    if (uploadedBoth) break;
    std::this_thread::sleep_for(1s);
  }
  daemon.signal(SIGTERM);
  const std::optional<int> stopped = daemon.waitWithin(60s);
  if (!stopped) daemon.stop(0s);  // a hang fails the test instead of holding it
  gpsfake.stop();
  ASSERT_TRUE(stopped) << "murro-hostd did not stop on SIGTERM";
  const int status = *stopped;
  const std::string out = slurp(dir + "/hostd.out");
  ASSERT_TRUE(uploadedBoth) << out << slurp(dir + "/hostd.out.err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  for (const char* line : {"location: location source: gpsd at 127.0.0.1:", ": arrived at ", ": left at ",
                           "pull: started for visit ", "location: fix stream released (arrived)",
                           "location: fix stream taken again (check)", "shutting down on SIGTERM", " shut down"})
    EXPECT_NE(out.find(line), std::string::npos) << "no \"" << line << "\" in\n" << out;

  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/device.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  std::ofstream(dir + "/events.py") << kEvents;
  auto read = runCommand("/usr/bin/python3 " + dir + "/events.py " + dir + "/objects");
  ASSERT_EQ(read.status, 0) << read.output;
  const json events = json::parse(read.output);
  // The bucket is shared with the other tests of the run (and with earlier
  // runs against the same gateway): only this daemon's user counts.
  const std::string userMark = " for user ";
  const auto userAt = out.find(userMark);
  ASSERT_NE(userAt, std::string::npos) << out;
  const std::string user =
      out.substr(userAt + userMark.size(), out.find(' ', userAt + userMark.size()) - userAt - userMark.size());

  std::vector<json> visits;
  std::size_t located = 0;
  std::size_t geocoded = 0;
  constexpr int kLocation = 503, kVisit = 504, kReverseGeocoding = 537;  // the event types' numbers
  for (const auto& e : events) {
    if (e.value("user_id", "") != user) continue;
    const int type = e.value("event_type", 0);
    if (type == kVisit) visits.push_back(e);
    if (type == kLocation) ++located;
    if (type == kReverseGeocoding) ++geocoded;
    EXPECT_EQ(e.value("app_id", ""), "com.example.device-test");
  }
  ASSERT_EQ(visits.size(), 2u) << read.output;
  EXPECT_GE(located, 10u) << "the pulls recorded the fixes they heard";
  EXPECT_GE(geocoded, 1u) << "an uploaded visit file carries its place";
  // Arrival and departure of the one stay (objects are read in key order,
  // not upload order).
  const bool arrivalFirst = visits[0]["details"].value("type", "") == "Arrival";
  const json& arrival = visits[arrivalFirst ? 0 : 1]["details"];
  const json& departure = visits[arrivalFirst ? 1 : 0]["details"];
  EXPECT_EQ(arrival.value("type", ""), "Arrival");
  EXPECT_FALSE(arrival.contains("departure"));
  EXPECT_EQ(departure.value("type", ""), "Departure");
  EXPECT_FALSE(departure.value("departure", "").empty());
  EXPECT_EQ(arrival.value("arrival", "a"), departure.value("arrival", "b"));
  EXPECT_EQ(arrival.value("parent_correlation_id", "a"), departure.value("parent_correlation_id", "b"));
}
