// Thirty simulated days with the object store unreachable, at a high event
// rate, under a small storage bound: the bound holds at every hourly
// sample, every event recorded is in the sandbox or counted as deleted, and
// once the store is back what the device still held reaches the bucket.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "DemoServices.h"
#include "support/EventIds.h"
#include "support/TestSandbox.h"

using murro::testing::eventIdsBelow;
using murro::testing::runCommand;
using murro::testing::slurp;
using nlohmann::json;

namespace {

class StorageBoundOfflineTest : public murro::testing::DemoServicesTest {
 protected:
  json simulate(const std::string& deployment, const std::string& days, const std::string& report) {
    auto run = runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + dir + "/trace/month.gpx --days " +
                          days + " --deployment " + dir + "/" + deployment + " --report " + dir + "/" + report);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.status == 0 ? json::parse(slurp(dir + "/" + report)) : json();
  }

  // Events the run wrote into event files: the ids it numbered, less those it
  // gave stored visits for the place service's uploads.
  static long recorded(const json& report) {
    return report["events_numbered"].get<long>() - report["events_numbered_for_personalized_uploads"].get<long>();
  }
  static long lost(const json& report) {
    return report["storage"]["deleted_unsent"]["events"].get<long>() + report["expired_unsent"]["events"].get<long>();
  }
};

TEST_F(StorageBoundOfflineTest, TheBoundHoldsEveryEventIsAccountedForAndTheRestIsUploadedLater) {
  const auto made = runCommand(source + "/scripts/make-sample-trace --weeks 5 --out " + dir + "/trace --name month");
  ASSERT_EQ(made.status, 0) << made.output;
  // A sensor pull of half an hour at every visit: far more location events
  // than the demo's two minutes.
  json configuration = json::parse(slurp(source + "/deploy/demo-configuration.json"));
  configuration["location_pull_interval"] = 1800;
  services.setConfiguration(configuration.dump());
  // Small, but above what the database alone takes: after a month at this
  // rate it holds about 2 MiB with its write-ahead log, which the bound never
  // deletes, so at the setting's least (1 MiB) nothing else could stay.
  const std::uint64_t bound = 4 << 20;
  json online = json::parse(slurp(dir + "/deployment.json"));
  online["storage"] = {{"max_bytes", bound}};
  json offline = online;
  offline["object_storage"]["endpoint"] = "http://127.0.0.1:1";  // nothing listens there
  std::ofstream(dir + "/online.json") << online.dump();
  std::ofstream(dir + "/offline.json") << offline.dump();

  const json month = simulate("offline.json", "30", "offline-report.json");
  ASSERT_FALSE(month.is_null());
  const json& storage = month["storage"];
  EXPECT_EQ(storage["max_bytes"], bound);
  EXPECT_LE(storage["peak_bytes_hourly"].get<std::uint64_t>(), bound) << storage.dump();
  EXPECT_LE(storage["bytes_at_end"].get<std::uint64_t>(), bound) << storage.dump();
  EXPECT_GT(storage["deleted_unsent"]["events"].get<long>(), 0) << "the bound never bit: " << storage.dump();
  EXPECT_EQ(month["uploads"]["payloads"]["accepted"], 0);
  EXPECT_EQ(month["events_dropped"]["total"], 0);
  const auto heldOffline = eventIdsBelow(dir + "/sandbox/Documents/logs");
  EXPECT_EQ(std::set<std::string>(heldOffline.begin(), heldOffline.end()).size(), heldOffline.size());
  // Nothing lost uncounted: what was recorded is on the device or was deleted and said so.
  EXPECT_EQ(recorded(month), static_cast<long>(heldOffline.size()) + lost(month))
      << "deleted over the bound " << storage["deleted_unsent"].dump() << ", expired "
      << month["expired_unsent"].dump();

  // The store is back: two more days online on the same device.
  const json back = simulate("online.json", "2", "online-report.json");
  ASSERT_FALSE(back.is_null());
  EXPECT_GT(back["uploads"]["payloads"]["accepted"].get<long>(), 0);
  const std::string userId = back["user_id"];
  auto listed = runCommand(sim + " bucket --json --deployment " + dir + "/online.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const auto uploaded = eventIdsBelow(dir + "/objects", userId);
  const std::set<std::string> inBucket(uploaded.begin(), uploaded.end());
  long missing = 0;
  for (const auto& id : heldOffline) missing += !inBucket.count(id);
  EXPECT_EQ(missing, 0) << "of " << heldOffline.size() << " events the device held when the store came back";
  const auto stillHeld = eventIdsBelow(dir + "/sandbox/Documents/logs");
  EXPECT_EQ(recorded(month) + recorded(back),
            static_cast<long>(inBucket.size() + stillHeld.size()) + lost(month) + lost(back));
}

}  // namespace
