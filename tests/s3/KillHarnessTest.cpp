// The SDK killed at random moments, as a phone kills an app in the
// background: a replay of the sample trace against devservices and the real
// S3 gateway, SIGKILLed again and again, relaunched each time on the same
// sandbox. Every event line that ever reached the disk must in the end be in
// the bucket or still in the sandbox, and no temporary file may be left.
//
// MURRO_KILLS (10), MURRO_KILL_DAYS (2) and MURRO_KILL_SEED (1) set the
// run; the closing check of a release runs 100 kills over 14 days.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "DemoServices.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using murro::testing::slurp;
using nlohmann::json;

namespace {

int envOr(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class KillHarnessTest : public murro::testing::DemoServicesTest {
 protected:
  std::vector<std::string> eventIds(const std::string& directory) {
    // Every whole line's event id in the files below the directory, plain or
    // gzip: the reader scripts/soak uses on a device's sandbox and bucket.
    auto read = runCommand("/usr/bin/python3 " + source + "/scripts/soak-sample.py ids " + directory);
    EXPECT_EQ(read.status, 0) << read.output;
    return json::parse(read.output).get<std::vector<std::string>>();
  }

  // Starts the simulator towards `until`, its output added to runs.log.
  murro::tools::ChildProcess launch(const std::string& until) {
    return murro::tools::ChildProcess(
        {sim, "run", "--sandbox", dir + "/sandbox", "--trace", source + "/traces/sample-week.gpx", "--until", until,
         "--deployment", dir + "/deployment.json", "--report", dir + "/summary.json"},
        murro::tools::SpawnOptions().outputTo(dir + "/runs.log").appending().errorsToOutput());
  }

  // The sandbox's clock as the simulator last saved it.
  std::string savedClock() {
    const auto saved = json::parse(slurp(dir + "/sandbox/.pellik-sim/state.json"), nullptr, false);
    return saved.is_object() ? saved.value("last_end", "") : "";
  }
};

}  // namespace

TEST_F(KillHarnessTest, NoLineOnDiskIsLostAcrossKillsAndNoTemporaryFileIsLeft) {
  const int kills = envOr("MURRO_KILLS", 10);
  const int days = envOr("MURRO_KILL_DAYS", 2);
  std::mt19937 random(static_cast<unsigned>(envOr("MURRO_KILL_SEED", 1)));

  // A first launch that replays nothing fixes where the replay begins (the
  // trace moved into the coming week); every later one runs up to the end.
  auto first = runCommand(sim + " run --sandbox " + dir + "/sandbox --trace " + source +
                          "/traces/sample-week.gpx --days 0 --deployment " + dir + "/deployment.json --report " + dir +
                          "/summary.json");
  ASSERT_EQ(first.status, 0) << first.output;
  const json begun = json::parse(slurp(dir + "/summary.json"));
  const long startUnix = begun["simulated_span"]["start_unix"].get<long>();
  const std::time_t endUnix = startUnix + days * 86400L;
  char until[32];
  std::strftime(until, sizeof until, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&endUnix));

  // The kills land at seeded moments of the replay, not of the wall clock,
  // so a fast machine and a slow one kill at the same places: once the saved
  // clock has passed the moment, after a short random delay.
  std::vector<long> moments;
  std::uniform_int_distribution<long> moment(3600, days * 86400L - 3600);
  for (int k = 0; k < kills; ++k) moments.push_back(startUnix + moment(random));
  std::sort(moments.begin(), moments.end());
  std::uniform_int_distribution<int> delayMs(0, 40);

  std::set<std::string> everOnDisk;
  int killed = 0, finished = 0;
  for (const long at : moments) {
    const std::time_t atTime = at;
    char atText[32];
    std::strftime(atText, sizeof atText, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&atTime));
    murro::tools::ChildProcess child = launch(until);
    ASSERT_GT(child.pid(), 0);
    std::optional<int> done;
    while (!(done = child.poll()) && savedClock() < atText) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    if (!done) done = child.poll();
    if (!done) {
      child.signal(SIGKILL);
      child.wait();
      ++killed;
    } else {
      const int status = *done;
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir + "/runs.log");
      ++finished;
    }
    for (auto& id : eventIds(dir + "/sandbox/Documents/logs")) everOnDisk.insert(std::move(id));
  }
  // Then to the end without a kill, at least once: a run killed while
  // saving after it had already reached the end leaves its half-written
  // copy for the next launch to sweep, as an app's next launch would.
  for (int guard = 0; guard < 5 && (guard == 0 || savedClock() < until); ++guard) {
    const int status = launch(until).wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir + "/runs.log");
  }
  ASSERT_EQ(savedClock(), until);
  const json summary = json::parse(slurp(dir + "/summary.json"));

  auto bucket = runCommand(sim + " bucket --json --deployment " + dir + "/deployment.json --sandbox " + dir +
                           "/sandbox --download " + dir + "/objects");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  std::map<std::string, int> inBucket;
  for (auto& id : eventIds(dir + "/objects")) ++inBucket[id];
  std::set<std::string> stillHere;
  for (auto& id : eventIds(dir + "/sandbox/Documents/logs")) stillHere.insert(std::move(id));

  long lost = 0, duplicates = 0;
  std::string someLost;
  for (const auto& id : everOnDisk)
    if (!inBucket.count(id) && !stillHere.count(id)) {
      if (lost++ < 5) someLost += " " + id;
    }
  for (const auto& [id, n] : inBucket) duplicates += n - 1;
  std::vector<std::string> temporary;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/sandbox"))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) temporary.push_back(entry.path());

  std::cout << "kill harness: " << killed << " kills, " << finished << " runs that finished first, " << days
            << " days; " << everOnDisk.size() << " lines seen on disk, " << inBucket.size()
            << " distinct in the bucket, " << stillHere.size() << " still in the sandbox; lost " << lost
            << ", duplicates in the bucket " << duplicates << ", temporary files " << temporary.size() << "\n";
  RecordProperty("kills", killed);
  RecordProperty("lines_on_disk", static_cast<int>(everOnDisk.size()));
  RecordProperty("duplicates", static_cast<int>(duplicates));
  EXPECT_GE(killed, kills / 2) << "most launches are cut short";
  EXPECT_GT(everOnDisk.size(), 100u);
  EXPECT_EQ(lost, 0) << "lines that reached the disk and then vanished:" << someLost;
  EXPECT_TRUE(temporary.empty()) << json(temporary).dump();
  EXPECT_EQ(summary["uploads"]["payloads"]["refused"], 0) << summary["uploads"].dump();
}
