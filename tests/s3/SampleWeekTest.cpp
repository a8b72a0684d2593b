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

class SampleWeekTest : public murro::testing::DemoServicesTest {};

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
  EXPECT_EQ(rollover["files_annotated"].get<long>(),
            rollover["files_moved_on"].get<long>() - rollover["files_without_locations"].get<long>() -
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
import json, os, sys, zlib
objects, logs, user = sys.argv[1], sys.argv[2], sys.argv[3]
out = {"visit_files": 0, "placed_once": 0, "events": 0, "duplicates": 0, "bad": []}
seen = set()
for root, _, names in os.walk(objects):
    for name in names:
        if user not in name:
            continue
        data = open(os.path.join(root, name), "rb").read()
        while data:
            d = zlib.decompressobj(wbits=31)
            lines = [json.loads(l) for l in d.decompress(data).decode().splitlines() if l.strip()]
            data = d.unused_data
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
  std::ofstream(dir + "/check.py") << checker;
  auto checked = runCommand("/usr/bin/python3 " + dir + "/check.py " + dir + "/objects " + dir +
                            "/sandbox/Documents/logs " + userId);
  ASSERT_EQ(checked.status, 0) << checked.output;
  const json bucketCheck = json::parse(checked.output);
  EXPECT_GT(bucketCheck["visit_files"].get<int>(), 20) << bucketCheck.dump();
  EXPECT_EQ(bucketCheck["placed_once"], bucketCheck["visit_files"]) << bucketCheck["bad"].dump();
  EXPECT_EQ(bucketCheck["duplicates"], 0);
  EXPECT_EQ(bucketCheck["temporary_files"], json::array());

  auto page = runCommand(sim + " report --summary " + dir + "/summary.json --objects " + dir + "/objects --trace " +
                         source + "/traces/sample-week.gpx --out " + dir + "/report.html");
  ASSERT_EQ(page.status, 0) << page.output;
  EXPECT_NE(slurp(dir + "/report.html").find("class=\"bucket-point"), std::string::npos);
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
  trace << json{{"t", at(monday + 300)}, {"type", "arrival"}, {"lat", 41.8789}, {"lon", -87.6359},
                {"arrival", at(monday)}}.dump()
        << "\n";
  trace << json{{"t", at(monday + 3600)}, {"type", "departure"}, {"lat", 41.8789}, {"lon", -87.6359},
                {"arrival", at(monday)}}.dump()
        << "\n";
  trace.close();

  auto run = runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + dir + "/2008.jsonl --days 1 --deployment " +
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

  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox");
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
