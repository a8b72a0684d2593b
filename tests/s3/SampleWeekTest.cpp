// The main job end to end: the bundled sample week replayed by pellik-sim
// against devservices and the real S3 gateway, then the bucket read back
// with ordinary signed GETs. Every location event the SDK recorded must be
// in the bucket, and the report page must render from what came back.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DemoServices.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using murro::testing::slurp;
using nlohmann::json;

namespace {

// Python that reads the bucket's objects as downloaded: `event_files(objects,
// user)` yields the events of each gzip member (one uploaded event file) of
// the user's objects.
constexpr const char* kBucketReader = R"PY(
import json, os, zlib
def event_files(objects, user):
    for root, _, names in os.walk(objects):
        for name in names:
            if user not in name:
                continue
            data = open(os.path.join(root, name), "rb").read()
            while data:
                d = zlib.decompressobj(wbits=31)
                lines = [json.loads(l) for l in d.decompress(data).decode().splitlines() if l.strip()]
                data = d.unused_data
                yield lines
)PY";

class SampleWeekTest : public murro::testing::DemoServicesTest {
 protected:
  // Reads the bucket's events with Python and checks that, once a home was
  // identified, no location or visit event within 333 m of the home the run
  // ends with left the device uncoarsened; the summary must say the same.
  void expectHomeNeverLeftInTheClear(const json& summary, const std::string& objects) {
    ASSERT_TRUE(summary["places"].contains("home")) << summary["places"].dump();
    double firstHome = -1;
    for (const auto& entry : summary["home_privacy"]["history"])
      if (entry["home"].is_object()) {
        firstHome = entry["time_unix"].get<double>();
        break;
      }
    ASSERT_GE(firstHome, 0) << summary["home_privacy"].dump();
    const json& home = summary["places"]["home"];
    const std::string checker = R"PY(
import math, sys
objects, user = sys.argv[1], sys.argv[2]
lat0, lon0, first = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
def metres(lat, lon):
    p1, p2 = math.radians(lat0), math.radians(lat)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon - lon0) / 2) ** 2
    return 2 * 6371000 * math.asin(math.sqrt(h))
out = {"near": 0, "in_the_clear": [], "located": 0}
for lines in event_files(objects, user):
    for e in lines:
        if e["event_type"] not in (503, 504):
            continue
        details = e["details"]
        out["located"] += 1
        if e["event_time"] <= first or metres(float(details["latitude"]), float(details["longitude"])) > 333:
            continue
        out["near"] += 1
        if details.get("obfuscated") not in ("true", True):
            out["in_the_clear"].append([e["event_type"], e["event_time"], details.get("visit_id")])
print(json.dumps(out))
)PY";
    std::ofstream(dir + "/privacy.py") << kBucketReader << checker;
    char args[160];
    std::snprintf(args, sizeof args, " %.9f %.9f %.3f", home["latitude"].get<double>(), home["longitude"].get<double>(),
                  firstHome);
    auto checked = runCommand("/usr/bin/python3 " + dir + "/privacy.py " + objects + " " +
                              summary["user_id"].get<std::string>() + args);
    ASSERT_EQ(checked.status, 0) << checked.output;
    const json result = json::parse(checked.output);
    EXPECT_GT(result["located"].get<long>(), 1000) << result.dump();
    EXPECT_GT(result["near"].get<long>(), 100) << "the user spends nights at home: " << result.dump();
    EXPECT_EQ(result["in_the_clear"], json::array()) << summary["home_privacy"]["history"].dump();
    EXPECT_EQ(summary["home_privacy"]["near_final_home"]["after_first_home"]["in_the_clear"], 0)
        << summary["home_privacy"].dump();
    EXPECT_EQ(summary["home_privacy"]["near_home_in_force"]["in_the_clear"], 0) << summary["home_privacy"].dump();
  }
};

}  // namespace

TEST_F(SampleWeekTest, EveryRecordedLocationEventReachesTheBucket) {
  auto run = runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + source +
                        "/traces/sample-week.gpx --days 7 --deployment " + dir + "/deployment.json --report " + dir +
                        "/summary.json");
  ASSERT_EQ(run.status, 0) << run.output;
  const json summary = json::parse(slurp(dir + "/summary.json"));

  // The week as the generator laid it out: 28 stays, each with a pull.
  EXPECT_GE(summary["visits"]["arrivals"].get<int>(), 26);
  EXPECT_GE(summary["pulls"].get<int>(), 26);
  const long locations = summary["location_events"].get<long>();
  EXPECT_GT(locations, 1000);
  EXPECT_TRUE(summary["places"].contains("home")) << summary["places"].dump();
  EXPECT_GT(summary["rollover"]["files_compressed"].get<int>(), 0);
  EXPECT_EQ(summary["rollover"]["compressions_failed"], 0);
  // Every visit file that moved on was annotated with its place.
  const json& rollover = summary["rollover"];
  EXPECT_GT(rollover["files_annotated"].get<long>(), 20) << rollover.dump();
  EXPECT_EQ(rollover["files_annotated"].get<long>(), rollover["files_moved_on"].get<long>() -
                                                         rollover["files_without_locations"].get<long>() -
                                                         rollover["files_given_up_unannotated"].get<long>())
      << rollover.dump();
  const json& uploads = summary["uploads"];
  EXPECT_GT(uploads["payloads"]["accepted"].get<long>(), 0) << uploads.dump();
  EXPECT_EQ(uploads["payloads"]["refused"], 0) << uploads.dump();
  EXPECT_EQ(uploads["duplicate_files"], 0) << uploads.dump();
  // Progress went to stdout as plain lines, one per simulated day.
  EXPECT_NE(run.output.find("day 7 of 7"), std::string::npos) << run.output;

  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  const json listing = json::parse(bucket.output.substr(bucket.output.find('{')));
  const std::string userId = summary["user_id"].get<std::string>();
  long inBucket = 0;
  int ours = 0;
  for (const auto& object : listing["list"]) {
    if (object["key"].get<std::string>().find(userId) == std::string::npos) continue;  // other tests' uploads
    ++ours;
    EXPECT_FALSE(object.contains("error")) << object.dump();
    inBucket += object["by_type"].value("Location", 0L);
  }
  EXPECT_GT(ours, 0);
  // Everything recorded went out except what the last, still-open file holds.
  const long stillOpen = summary["event_files"]["lines_in_plain_files"].get<long>();
  EXPECT_GE(inBucket, locations - stillOpen);
  EXPECT_LE(inBucket, locations);
  const json objects = summary["s3_objects"];
  ASSERT_TRUE(objects.is_array()) << objects.dump();
  EXPECT_GE(objects.size(), static_cast<std::size_t>(ours));

  // Read back independently: each object's gzip members are the uploaded
  // event files; every visit file carries exactly one place, no event came
  // twice, and no temporary file was left behind.
  const std::string checker = R"PY(
import sys
objects, logs, user = sys.argv[1], sys.argv[2], sys.argv[3]
out = {"visit_files": 0, "placed_once": 0, "events": 0, "duplicates": 0, "bad": []}
seen = set()
for lines in event_files(objects, user):
    for e in lines:
        out["events"] += 1
        if e["event_id"] in seen:
            out["duplicates"] += 1
        seen.add(e["event_id"])
    if not any(e["event_type"] == 503 for e in lines):
        continue
    out["visit_files"] += 1
    places = [e["details"] for e in lines if e["event_type"] == 537]
    keys = ("city", "state", "postal_code", "country_code", "country_name")
    if len(places) == 1 and all(isinstance(places[0].get(k), str) and places[0][k] for k in keys):
        out["placed_once"] += 1
    else:
        out["bad"].append(places)
out["temporary_files"] = [n for n in os.listdir(logs) if ".tmp" in n]
print(json.dumps(out))
)PY";
  std::ofstream(dir + "/check.py") << kBucketReader << checker;
  auto checked = runCommand("/usr/bin/python3 " + dir + "/check.py " + dir + "/objects " + dir +
                            "/sandbox/Documents/logs " + userId);
  ASSERT_EQ(checked.status, 0) << checked.output;
  const json bucketCheck = json::parse(checked.output);
  EXPECT_GT(bucketCheck["visit_files"].get<int>(), 20) << bucketCheck.dump();
  EXPECT_EQ(bucketCheck["placed_once"], bucketCheck["visit_files"]) << bucketCheck["bad"].dump();
  EXPECT_EQ(bucketCheck["duplicates"], 0);
  EXPECT_EQ(bucketCheck["temporary_files"], json::array());

  // The week lives on Chicago's clock, and the user's home never left the
  // device in the clear.
  EXPECT_EQ(summary["time_zone"]["identifier"], "America/Chicago");
  expectHomeNeverLeftInTheClear(summary, dir + "/objects");

  auto page = runCommand(sim + " report --summary " + dir + "/summary.json --objects " + dir + "/objects --trace " +
                         source + "/traces/sample-week.gpx --out " + dir + "/report.html");
  ASSERT_EQ(page.status, 0) << page.output;
  const std::string html = slurp(dir + "/report.html");
  EXPECT_NE(html.find("class=\"bucket-point"), std::string::npos);
  EXPECT_NE(html.find("id=\"home-history\""), std::string::npos);
  EXPECT_NE(html.find("data-in-the-clear-after-home=\"0\""), std::string::npos);
}

// Another week, generated with the home on the South Side: the home the
// service names first is where the user sleeps, so it never leaves in the
// clear either.
TEST_F(SampleWeekTest, AWeekWithAnotherHomeNeverSendsThatHomeInTheClear) {
  auto made = runCommand("/usr/bin/python3 " + source + "/scripts/make-sample-trace --seed 11 --out " + dir +
                         " --name hyde-park --home 41.79430,-87.59070");
  ASSERT_EQ(made.status, 0) << made.output;
  auto run =
      runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + dir + "/hyde-park.gpx --days 7 --deployment " +
                 dir + "/deployment.json --report " + dir + "/summary.json");
  ASSERT_EQ(run.status, 0) << run.output;
  const json summary = json::parse(slurp(dir + "/summary.json"));
  const json& home = summary["places"]["home"];
  ASSERT_TRUE(home.is_object()) << summary["places"].dump();
  EXPECT_NEAR(home["latitude"].get<double>(), 41.7943, 0.002);
  EXPECT_NEAR(home["longitude"].get<double>(), -87.5907, 0.002);
  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  expectHomeNeverLeftInTheClear(summary, dir + "/objects");
}

// A real trace from years ago reaches a real object store: the store judges
// each upload policy by its own clock, so the simulator replays the trace
// moved by whole weeks into the coming week, weekday and time of day kept.
TEST_F(SampleWeekTest, ATraceFromYearsAgoReachesTheBucketMovedIntoTheComingWeek) {
  // Monday 5 May 2008 in Chicago: an hour at a cafe in the Loop, with a fix
  // every half minute, arrival and departure as the phone reported them.
  std::ofstream trace(dir + "/2008.jsonl");
  const long monday = 1209945600 + 15 * 3600;  // 2008-05-05T15:00:00Z
  auto at = [](long t) {
    char text[32];
    const std::time_t tt = t;
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    return std::string(text);
  };
  for (long t = monday; t <= monday + 3600; t += 30)
    trace << json{{"t", at(t)}, {"type", "fix"}, {"lat", 41.8789}, {"lon", -87.6359}, {"hacc", 8}}.dump() << "\n";
  trace << json{{"t", at(monday + 300)},
                {"type", "arrival"},
                {"lat", 41.8789},
                {"lon", -87.6359},
                {"arrival", at(monday)}}
               .dump()
        << "\n";
  trace << json{{"t", at(monday + 3600)},
                {"type", "departure"},
                {"lat", 41.8789},
                {"lon", -87.6359},
                {"arrival", at(monday)}}
               .dump()
        << "\n";
  trace.close();

  auto run =
      runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + dir + "/2008.jsonl --days 1 --deployment " +
                 dir + "/deployment.json --report " + dir + "/summary.json");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("weeks later than recorded"), std::string::npos) << run.output;
  const json summary = json::parse(slurp(dir + "/summary.json"));
  const long weeks = summary["time_shift"]["weeks"].get<long>();
  EXPECT_GT(weeks, 52L * 18) << summary["time_shift"].dump();
  const long start = summary["simulated_span"]["start_unix"].get<long>();
  EXPECT_EQ(start, monday + weeks * 7 * 86400);
  EXPECT_GT(summary["uploads"]["payloads"]["accepted"].get<long>(), 0) << summary["uploads"].dump();
  EXPECT_EQ(summary["uploads"]["payloads"]["refused"], 0) << summary["uploads"].dump();
  const long realNow = static_cast<long>(std::time(nullptr));
  EXPECT_GE(start, realNow - 3600) << "the replay lies ahead of the real clock";
  EXPECT_LT(start, realNow + 8 * 86400) << "in the coming week";

  auto bucket =
      runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir + "/sandbox");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  const json listing = json::parse(bucket.output.substr(bucket.output.find('{')));
  const std::string userId = summary["user_id"].get<std::string>();
  long locations = 0;
  for (const auto& object : listing["list"])
    if (object["key"].get<std::string>().find(userId) != std::string::npos)
      locations += object["by_type"].value("Location", 0L);
  EXPECT_GT(locations, 0);
  EXPECT_EQ(locations, summary["location_events"].get<long>());
}
