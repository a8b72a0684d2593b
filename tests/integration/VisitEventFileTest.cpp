// One visit from the simulated location service to the lines of the event
// file, read back by an independent JSON reader.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "murropellik/Tavlo.h"
#include "sdk/PellikSdk.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::runCommand;
using murro::testing::TestSandbox;
using nlohmann::json;

namespace {

// Every line of every event file in the sandbox (plain or gzip), in file
// order, as a JSON array printed by Python.
constexpr const char* kReader = R"PY(
import gzip, json, os, sys
logs = os.path.join(sys.argv[1], "Documents", "logs")
events = []
for name in sorted(os.listdir(logs)):
    raw = open(os.path.join(logs, name), "rb").read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    for line in raw.decode("utf-8").splitlines():
        if line.strip():
            events.append(json.loads(line))
print(json.dumps(events))
)PY";

json eventLines(const std::string& sandbox) {
  murro::testing::ScratchDir scratch;
  const std::string script = scratch.path() + "/read_events.py";
  std::ofstream(script) << kReader;
  auto result = runCommand("/usr/bin/python3 " + script + " " + sandbox);
  EXPECT_EQ(result.status, 0) << result.output;
  return json::parse(result.output);
}

std::vector<json> ofType(const json& events, int type) {
  std::vector<json> out;
  for (const auto& e : events)
    if (e["event_type"] == type) out.push_back(e);
  return out;
}

constexpr int kStarted = 501;
constexpr int kLocation = 503;
constexpr int kVisit = 504;
constexpr int kDemographicData = 538;
constexpr int kReverseGeocoding = 537;

TEST(VisitEventFileTest, AnArrivalOnTheSimulatedPlatformBecomesAVisitAndItsPullInTheEventFile) {
  TestSandbox sandbox;
  auto& sim = sandbox.sim();
  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  sandbox.drain();
  ASSERT_TRUE(PellikSdk::isStarted());
  EXPECT_EQ(sim.location->activity().monitoringVisits, 1);

  PlatformVisit arrival;
  arrival.latitude = 37.7749;
  arrival.longitude = -122.4194;
  arrival.horizontalAccuracy = 25;
  arrival.arrivalDate = sim.clock->now();
  sim.location->deliverVisit(arrival);
  sandbox.drain();
  EXPECT_EQ(sim.location->activity().updating, 1);

  // The default pull lasts 120 s and ends on its own then: the fixes at 125
  // and 200 s come after it and are not recorded.
  double elapsed = 0;
  for (double at : {30.0, 60.0, 90.0, 125.0, 200.0}) {
    sim.dispatch->advanceBy(std::chrono::microseconds(static_cast<std::int64_t>((at - elapsed) * 1e6)));
    elapsed = at;
    LocationFix fix;
    fix.latitude = 37.7749 + at * 1e-5;
    fix.longitude = -122.4194;
    fix.horizontalAccuracy = 8;
    fix.timestamp = sim.clock->now();
    sim.location->deliverFix(fix);
    sandbox.drain();
  }
  EXPECT_EQ(sim.location->activity().updating, 0);

  const json events = eventLines(sandbox.dir());
  auto started = ofType(events, kStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["details"]["strategy"], "VisitToTimedLocationPullStrategyType");
  EXPECT_EQ(ofType(events, kDemographicData).size(), 1u);

  auto visits = ofType(events, kVisit);
  ASSERT_EQ(visits.size(), 1u);
  const json& visit = visits[0]["details"];
  EXPECT_EQ(visit["visit_id"], "1");
  EXPECT_EQ(visit["type"], "Arrival");
  EXPECT_EQ(visit["location_permission"], "Precise");
  // No home place is known yet, so the visit is coarsened.
  EXPECT_EQ(visit["obfuscated"], true);
  EXPECT_DOUBLE_EQ(std::stod(visit["latitude"].get<std::string>()), 37.77552);
  EXPECT_DOUBLE_EQ(std::stod(visit["longitude"].get<std::string>()), -122.41746);

  auto locations = ofType(events, kLocation);
  ASSERT_EQ(locations.size(), 3u);
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const json& d = locations[i]["details"];
    EXPECT_EQ(d["correlation_id"], visit["correlation_id"]) << i;
    EXPECT_EQ(d["visit_id"], "1") << i;
    EXPECT_EQ(d["parent_correlation_id"], visit["parent_correlation_id"]) << i;
    EXPECT_EQ(d["obfuscated"], "true") << i;
    EXPECT_EQ(d["hacc"], 8) << i;
    EXPECT_EQ(d.contains("dist"), i > 0) << i;
  }
  // Each event line is one record of the fourteen keys.
  EXPECT_EQ(visits[0].size(), 14u);

  // The pull's file was annotated with its place: the reader of finished
  // files read the ids back from what the pull itself wrote.
  auto places = ofType(events, kReverseGeocoding);
  ASSERT_EQ(places.size(), 1u);
  const json& place = places[0]["details"];
  EXPECT_EQ(place["visit_id"], 1);
  EXPECT_EQ(place["correlation_id"], visit["correlation_id"]);
  EXPECT_EQ(place["parent_correlation_id"], visit["parent_correlation_id"]);
  EXPECT_EQ(place["city"], "san francisco");
  EXPECT_EQ(place["state"], "CA");
  EXPECT_EQ(place["postal_code"].get<std::string>().substr(0, 3), "941") << place.dump();
  EXPECT_EQ(place["country_code"], "US");
  EXPECT_EQ(place["country_name"], "United States");
  EXPECT_FALSE(place.contains("address")) << "the position was coarsened, so no street";
}

}  // namespace
