// scripts/query over objects the SDK really wrote: the simulator's compressed
// event files, laid out under the bucket's object keys as the uploader names
// them (two files in one object, as it concatenates them). Its counts must
// match a reading of the same objects by the bucket reader, and damaged
// objects and lines must be counted aside, not fail the whole query nor
// slip into the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "UploadedObjectReader.h"
#include "events/Zipper.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kQuery = std::string(MURRO_SOURCE_DIR) + "/scripts/query";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string utcDay(double unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(std::floor(unixSeconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Runs the simulator on a fresh sandbox under dir and returns its compressed
// event files (no deployment: nothing is uploaded, so they all wait there).
std::vector<std::string> simulatedEventFiles(const std::string& dir, const std::string& flags) {
  auto run = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox " + flags + " --report " +
                        dir + "/report.json");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir + "/sandbox/Documents/logs"))
    if (entry.path().filename().string().rfind("edz_", 0) == 0) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<json> eventsOf(const std::string& bytes) { return murro::decodeUploadedObject("", bytes).events; }

// The object key the uploader would give these bytes, dated by their last event.
std::string objectKey(const std::string& folder, const std::string& bytes, const std::string& name) {
  double last = 0;
  for (const auto& e : eventsOf(bytes)) last = std::max(last, e["event_time"].get<double>());
  const std::time_t t = static_cast<std::time_t>(last);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char partition[64];
  std::strftime(partition, sizeof partition, "/v=2016-04/y=%Y/m=%m/d=%d/h=%H/", &tm);
  return "ios/production/" + folder + partition + name;
}

struct QueryRun {
  int status = -1;
  json doc;  // stdout, parsed when it is JSON
  std::string stdout_;
  std::string stderr_;
};

QueryRun query(const std::string& objects, const std::string& scratch, const std::string& flags = "--json") {
  const std::string err = scratch + "/query.err";
  auto run = runCommand("{ " + kQuery + " --objects '" + objects + "' " + flags + " 2>'" + err + "'; }");
  QueryRun out{run.status, json(), run.output, readFile(err)};
  out.doc = json::parse(run.output, nullptr, false);
  return out;
}

long sumOf(const json& rows, const char* field) {
  long n = 0;
  for (const auto& row : rows) n += row[field].get<long>();
  return n;
}

}  // namespace

// A day of the sample week and a short trace of two visits: two installs,
// so two users, whose objects go to two folders of the bucket.
TEST(QueryScriptTest, TheTablesCountEveryEventTheSdkWroteByDayUserAndVisitZip) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  const std::string objects = dir + "/objects";

  const auto week = simulatedEventFiles(
      dir + "/week", "--trace " + std::string(MURRO_SOURCE_DIR) + "/traces/sample-week.gpx --days 1");
  scratch.write("visits/trace.jsonl",
                R"({"t": "2027-01-04T14:00:00Z", "type": "fix", "lat": 41.88209, "lon": -87.62784, "hacc": 8}
{"t": "2027-01-04T14:06:00Z", "type": "arrival", "lat": 41.88209, "lon": -87.62784, "arrival": "2027-01-04T14:00:00Z"}
{"t": "2027-01-04T18:00:00Z", "type": "departure", "lat": 41.88209, "lon": -87.62784, "arrival": "2027-01-04T14:00:00Z"}
{"t": "2027-01-04T18:40:00Z", "type": "fix", "lat": 41.9217, "lon": -87.7076, "hacc": 8}
{"t": "2027-01-04T19:00:00Z", "type": "arrival", "lat": 41.9217, "lon": -87.7076, "arrival": "2027-01-04T18:45:00Z"}
)");
  const auto visits = simulatedEventFiles(dir + "/visits", "--trace " + dir + "/visits/trace.jsonl");
  ASSERT_GE(week.size(), 4u);
  ASSERT_GE(visits.size(), 1u);

  // Pairs of the week's files go up as one object each; the other run's files
  // one by one, into the verification folder.
  std::vector<std::pair<std::string, std::string>> laidOut;  // key, bytes
  for (std::size_t i = 0; i < week.size(); i += 2) {
    std::string bytes = readFile(week[i]);
    if (i + 1 < week.size()) bytes += readFile(week[i + 1]);
    laidOut.emplace_back(objectKey("events_raw", bytes, "edz_week_" + std::to_string(i) + ".gz"), bytes);
  }
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const std::string bytes = readFile(visits[i]);
    laidOut.emplace_back(objectKey("verification/events_raw", bytes, "edz_visits_" + std::to_string(i) + ".gz"), bytes);
  }

  // What the tables must say, from the bucket reader's reading of the same bytes.
  std::map<std::string, long> perUser, perObjects, byEventDay, byKeyDay, perZip;
  std::map<std::string, std::string> visitZip;  // correlation_id -> ZIP
  std::vector<json> all;
  long lines = 0, places = 0;
  for (const auto& [key, bytes] : laidOut) {
    writeFile(objects + "/" + key, bytes);
    const auto object = murro::decodeUploadedObject(key, bytes);
    ASSERT_EQ(object.badLines, 0u) << key;
    ASSERT_TRUE(object.error.empty()) << key << ": " << object.error;
    const std::string keyDay = key.substr(key.find("/y=") + 3, 4) + "-" + key.substr(key.find("/m=") + 3, 2) + "-" +
                               key.substr(key.find("/d=") + 3, 2);
    for (const auto& e : object.events) {
      ++lines;
      ++perUser[e["user_id"].get<std::string>()];
      ++byEventDay[utcDay(e["event_time"].get<double>())];
      ++byKeyDay[keyDay];
      const json& details = e["details"];
      if (details.contains("postal_code")) {
        ++places;
        visitZip[details.value("correlation_id", "")] = details["postal_code"].get<std::string>();
      }
      all.push_back(e);
    }
    std::string user;
    for (const auto& e : object.events) user = e["user_id"].get<std::string>();
    ++perObjects[user];
  }
  for (const auto& e : all) {
    const json& details = e["details"];
    std::string zip;
    if (details.contains("postal_code")) {
      zip = details["postal_code"];
    } else if (details.contains("correlation_id")) {
      const auto it = visitZip.find(details["correlation_id"]);
      if (it != visitZip.end()) zip = it->second;
    }
    ++perZip[zip];
  }
  ASSERT_EQ(perUser.size(), 2u);
  ASSERT_GT(places, 0) << "the SDK annotated the visits' files";

  const auto run = query(objects, dir);
  ASSERT_EQ(run.status, 0) << run.stdout_ << run.stderr_;
  ASSERT_FALSE(run.doc.is_discarded()) << run.stdout_;
  const json& doc = run.doc;
  EXPECT_EQ(doc["unreadable"], (json{{"objects", json::array()}, {"lines", 0}}));

  // Per user: every line, each user's own.
  EXPECT_EQ(sumOf(doc["per_user"], "events"), lines);
  std::map<std::string, long> gotUsers, gotObjects;
  for (const auto& row : doc["per_user"]) {
    gotUsers[row["user_id"]] = row["events"];
    gotObjects[row["user_id"]] = row["objects"];
  }
  EXPECT_EQ(gotUsers, perUser);
  EXPECT_EQ(gotObjects, perObjects);

  // Per day, both ways: the event's own UTC day and its object key's day.
  std::map<std::string, long> gotEventDay, gotKeyDay;
  for (const auto& row : doc["per_day"]) {
    ASSERT_TRUE(row["day"].is_string()) << row;
    if (row["by_event_time"] != 0) gotEventDay[row["day"]] = row["by_event_time"];
    if (row["by_key"] != 0) gotKeyDay[row["day"]] = row["by_key"];
  }
  EXPECT_EQ(gotEventDay, byEventDay);
  EXPECT_EQ(gotKeyDay, byKeyDay);

  // Per ZIP: a visit's location events count under the ZIP its annotation
  // names, so the ZIPs hold far more than the annotations themselves.
  std::map<std::string, long> gotZip;
  for (const auto& row : doc["per_zip"])
    gotZip[row["postal_code"].is_null() ? std::string() : row["postal_code"].get<std::string>()] = row["events"];
  EXPECT_EQ(gotZip, perZip);
  EXPECT_GT(lines - perZip[""], 10 * places);
  for (const auto& row : doc["per_zip"])
    EXPECT_TRUE(row["postal_code"].is_null() || (row["city"].is_string() && row["state"].is_string())) << row;

  // The plain tables say the same.
  const auto text = query(objects, dir, "");
  ASSERT_EQ(text.status, 0) << text.stdout_ << text.stderr_;
  for (const auto& [user, n] : perUser) {
    const auto at = text.stdout_.find(user);
    ASSERT_NE(at, std::string::npos) << text.stdout_;
    const std::string line = text.stdout_.substr(at, text.stdout_.find('\n', at) - at);
    EXPECT_NE(line.find(" " + std::to_string(n) + " "), std::string::npos) << line;
  }
  EXPECT_NE(text.stdout_.find("Events per annotated ZIP"), std::string::npos) << text.stdout_;
}

// One intact object the SDK wrote, and beside it, one case at a time, what a
// bucket copy can hold that is not an intact object in the key layout.
TEST(QueryScriptTest, DamagedObjectsAndLinesAreCountedAsideAndTheRestIsRead) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  const auto files = simulatedEventFiles(
      dir + "/sim", "--trace " + std::string(MURRO_SOURCE_DIR) + "/traces/sample-week.gpx --days 1");
  ASSERT_GE(files.size(), 2u);
  // Two visits' files, the largest.
  std::vector<std::string> bySize = files;
  std::sort(bySize.begin(), bySize.end(),
            [](const std::string& a, const std::string& b) { return fs::file_size(a) > fs::file_size(b); });
  const std::string good = readFile(bySize[0]);
  const std::string other = readFile(bySize[1]);
  const long goodLines = static_cast<long>(eventsOf(good).size());
  const long otherLines = static_cast<long>(eventsOf(other).size());
  ASSERT_GT(goodLines, 2);
  ASSERT_GT(otherLines, 2);
  const std::string goodKey = objectKey("events_raw", good, "edz_good.gz");
  const std::string otherKey = objectKey("events_raw", other, "edz_other.gz");

  // `other` with a line that is no JSON after its second line.
  const auto inflated = murro::Zipper::gunzip(murro::Bytes(other.begin(), other.end()));
  ASSERT_TRUE(inflated);
  std::string text(inflated->begin(), inflated->end());
  const auto second = text.find('\n', text.find('\n') + 1) + 1;
  text.insert(second, "{\"event_time\": 17977, this is not JSON\n");
  const auto rezipped = murro::Zipper::gzip(murro::Bytes(text.begin(), text.end()), 0);
  ASSERT_TRUE(rezipped);
  const std::string withBadLine(rezipped->begin(), rezipped->end());

  struct Case {
    const char* what;
    std::string key;    // where the extra file goes; empty for none
    std::string bytes;  // what it holds
    bool withGood;      // whether the intact object is there too
    int status;
    long events;
    std::size_t badObjects;
    long badLines;
    const char* reason;   // part of the reason given for the bad object
    long duplicates = 0;  // copies of events already counted, set aside
  };
  const std::vector<Case> cases = {
      {"an empty folder", "", "", false, 0, 0, 0, 0, ""},
      {"intact objects alone", otherKey, other, true, 0, goodLines + otherLines, 0, 0, ""},
      {"a text file named .gz", otherKey, "not gzip at all\n", true, 1, goodLines, 1, 0, "gzip"},
      {"an empty .gz file", otherKey, "", true, 1, goodLines, 1, 0, "empty"},
      // What DuckDB would read as far as the cut, as if it were whole.
      {"a gzip stream cut short", otherKey, other.substr(0, other.size() / 2), true, 1, goodLines, 1, 0, "cut short"},
      {"a gzip stream without its last bytes", otherKey, other.substr(0, other.size() - 4), true, 1, goodLines, 1, 0,
       "cut short"},
      {"bytes after the last gzip member", otherKey, other + "trailing\n", true, 1, goodLines, 1, 0, "gzip"},
      {"a line that is not JSON", otherKey, withBadLine, true, 1, goodLines + otherLines, 0, 1, ""},
      {"an object outside the key layout", "stray/edz_loose.gz", other, true, 1, goodLines, 1, 0, "v=/y=/m=/d=/h="},
      // A payload sent again after its answer was lost: stored twice, counted once.
      {"the same payload again under another key", objectKey("events_raw", good, "edz_good_again.gz"), good, true, 0,
       goodLines, 0, 0, "", goodLines},
      {"a payload holding one copy of each of two", objectKey("events_raw", other, "edz_both.gz"), good + other, true,
       0, goodLines + otherLines, 0, 0, "", goodLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string objects = dir + "/objects";
    fs::remove_all(objects);
    fs::create_directories(objects);
    if (c.withGood) writeFile(objects + "/" + goodKey, good);
    if (!c.key.empty()) writeFile(objects + "/" + c.key, c.bytes);

    const auto run = query(objects, dir);
    EXPECT_EQ(run.status, c.status) << run.stderr_;
    ASSERT_FALSE(run.doc.is_discarded()) << run.stdout_ << run.stderr_;
    EXPECT_EQ(sumOf(run.doc["per_user"], "events"), c.events);
    EXPECT_EQ(sumOf(run.doc["per_zip"], "events"), c.events);
    EXPECT_EQ(sumOf(run.doc["per_day"], "by_event_time"), c.events);
    EXPECT_EQ(sumOf(run.doc["per_day"], "by_key"), c.events);
    const json& unreadable = run.doc["unreadable"];
    EXPECT_EQ(unreadable["lines"], c.badLines);
    ASSERT_EQ(unreadable["objects"].size(), c.badObjects) << unreadable;
    if (c.badObjects) {
      EXPECT_EQ(unreadable["objects"][0]["path"], objects + "/" + c.key);
      EXPECT_NE(unreadable["objects"][0]["reason"].get<std::string>().find(c.reason), std::string::npos) << unreadable;
      EXPECT_NE(run.stderr_.find("skipped " + objects + "/" + c.key), std::string::npos) << run.stderr_;
    }
    if (c.badLines) {
      EXPECT_NE(run.stderr_.find("1 line(s) of " + objects + "/" + otherKey), std::string::npos) << run.stderr_;
    }
    EXPECT_EQ(run.doc["duplicates"]["copies"], c.duplicates);
    EXPECT_EQ(run.doc["duplicates"]["event_ids"], c.duplicates);
    if (c.duplicates) {
      EXPECT_NE(run.stderr_.find("set aside " + std::to_string(c.duplicates) + " duplicate copies"), std::string::npos)
          << run.stderr_;
    } else if (c.status == 0) {
      EXPECT_EQ(run.stderr_, "");
    }
  }
}

// Nothing to count: a plain error and status 2, never a stack trace.
TEST(QueryScriptTest, ArgumentsThatNameNoFolderOfObjectsAreRefusedPlainly) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("a-file", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--objects " + dir + "/missing", "no such directory"},
      {"--objects " + dir + "/a-file", "is not a directory"},
      {"--json", "--objects DIR is required"},
      {"--objects", "--objects needs a directory"},
      {"--objects " + dir + " --csv", "unknown argument '--csv'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    auto run = runCommand(kQuery + " " + args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output.rfind("scripts/query: error: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("    at "), std::string::npos) << run.output;
  }
}
