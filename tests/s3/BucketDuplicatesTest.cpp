// Uploads are at least once. When the store keeps a payload but its answer
// is lost on the way back, the SDK keeps the files and sends them again
// under a new key: the bucket then holds every event of that payload twice.
// The data view (scripts/query and pellik-sim bucket) must count each event
// once and say how many copies it set aside, on objects the SDK really wrote
// and uploaded through the real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "FaultProxy.h"
#include "S3UploadFixture.h"
#include "UploadedObjectReader.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using namespace murro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

class BucketDuplicatesTest : public S3UploadTest {};

TEST_F(BucketDuplicatesTest, EventsStoredTwiceAfterALostAnswerAreCountedOnceAndTheCopiesReported) {
  // A simulated day of the sample week, without services: its compressed
  // event files all wait in its sandbox.
  const std::string sim = murro::testing::pellikSimPath();
  const std::string simDir = scratch.file("sim");
  auto ran = runCommand(sim + " run --sandbox " + simDir + " --trace " + MURRO_SOURCE_DIR +
                        "/traces/sample-week.gpx --days 1 --report " + scratch.file("report.json"));
  ASSERT_EQ(ran.status, 0) << ran.output;
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(simDir + "/Documents/logs"))
    if (entry.path().filename().string().rfind("edz_", 0) == 0) written.push_back(entry.path().string());
  ASSERT_FALSE(written.empty());
  std::set<std::string> ids;
  std::size_t lines = 0;
  for (const auto& path : written) {
    const std::string name = fs::relative(path, scratch.path()).string();
    for (const auto& event : decodeUploadedObject(name, scratch.read(name)).events) {
      ++lines;
      ids.insert(event.at("event_id").get<std::string>());
    }
  }
  ASSERT_EQ(ids.size(), lines) << "the SDK wrote each event once, each with its id";

  // Stored, but every answer lost: the attempt fails and the files stay.
  auto files = copyEventFiles(written);
  auto uploader = uploaderFor(files);
  FaultProxy proxy(scratch.file("proxy"), "--post-lose 1");
  useStorageAt(proxy.endpoint);
  auto lost = attempt(*uploader);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->success);
  EXPECT_EQ(files.directory->getCompressedFiles().size(), written.size());
  // Answered now: the same files go again, and go.
  proxy.set("--post-lose 0");
  auto sent = attempt(*uploader);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->success);
  EXPECT_TRUE(files.directory->getCompressedFiles().empty());
  const auto posts = proxy.counts().at("POST");
  ASSERT_GT(posts.at("answer-lost"), 0);
  EXPECT_EQ(posts.at("204"), posts.at("answer-lost"));

  // The bucket as the data team gets it: every object under its key.
  const std::string objects = scratch.file("objects");
  const auto keys = listedKeys(gatewayEndpoint(), prefix);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(2 * posts.at("204")));
  for (const auto& key : keys) {
    fs::create_directories(fs::path(objects + "/" + key).parent_path());
    ASSERT_EQ(getObject(gatewayEndpoint(), key, objects + "/" + key), 200) << key;
  }

  // Each stream to a file of its own, in a group: runCommand sends standard
  // error into what it returns, after any redirection the command makes.
  const auto query = runCommand("{ " + std::string(MURRO_SOURCE_DIR) + "/scripts/query --objects " + objects +
                                " --json >" + scratch.file("query.json") + " 2>" + scratch.file("query.err") + "; }");
  ASSERT_EQ(query.status, 0) << query.output << scratch.read("query.err");
  const json tables = json::parse(scratch.read("query.json"));
  EXPECT_NE(scratch.read("query.err")
                .find("set aside " + std::to_string(lines) + " duplicate copies of " + std::to_string(ids.size()) +
                      " event(s)"),
            std::string::npos)
      << scratch.read("query.err");
  long perUser = 0, perDay = 0, perZip = 0;
  for (const auto& row : tables["per_user"]) perUser += row["events"].get<long>();
  for (const auto& row : tables["per_day"]) perDay += row["by_event_time"].get<long>();
  for (const auto& row : tables["per_zip"]) perZip += row["events"].get<long>();
  EXPECT_EQ(perUser, static_cast<long>(ids.size()));
  EXPECT_EQ(perDay, perUser);
  EXPECT_EQ(perZip, perUser);
  EXPECT_EQ(tables["duplicates"], (json{{"copies", lines}, {"event_ids", ids.size()}}));
  ASSERT_EQ(tables["per_user"].size(), 1u);
  EXPECT_EQ(tables["per_user"][0]["objects"], keys.size()) << "objects holding only copies still count as objects";

  const auto bucket =
      runCommand("{ " + sim + " bucket --objects " + objects + " --json >" + scratch.file("bucket.json") + "; }");
  ASSERT_EQ(bucket.status, 0) << bucket.output;
  const json summary = json::parse(scratch.read("bucket.json"));
  EXPECT_EQ(summary["objects"], keys.size());
  EXPECT_EQ(summary["events"], ids.size());
  EXPECT_EQ(summary["duplicates"], lines);
  long byType = 0, held = 0, setAside = 0;
  for (const auto& [type, n] : summary["events_by_type"].items()) byType += n.get<long>();
  for (const auto& object : summary["list"]) {
    held += object["events"].get<long>();
    setAside += object.value("duplicates", 0L);
  }
  EXPECT_EQ(byType, static_cast<long>(ids.size()));
  EXPECT_EQ(held, static_cast<long>(2 * lines)) << "each object still lists the lines it holds";
  EXPECT_EQ(setAside, static_cast<long>(lines));
}

}  // namespace
}  // namespace murro
