// What the SDK keeps in a sandbox (the storage secret in the configuration,
// the user's places in the database and the event files, the user's ids in
// the defaults) is readable by the app's own user alone. A simulated day
// writes every kind of file the SDK has; each must be 0600 and each directory
// 0700, whatever the umask the host runs with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(SandboxModesTest, AfterASimulatedDayEveryFileIsTheOwnersAlone) {
  murro::testing::DevServices services(R"({"id": 4, "is_sdk_active": true})");
  murro::testing::ScratchDir scratch;
  const std::string& dir = scratch.path();
  json deployment = json::parse(services.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
  // No bucket answers (port 9 on loopback), so the compressed files stay.
  deployment["object_storage"]["endpoint"] = "http://127.0.0.1:9";
  std::ofstream(dir + "/deployment.json") << deployment.dump();

  // The host's usual umask would leave new files readable by everyone.
  auto run = murro::testing::runCommand("umask 022; " + murro::testing::pellikSimPath() + " run --sandbox " + dir +
                                        "/sandbox --trace " + std::string(MURRO_SOURCE_DIR) +
                                        "/traces/sample-week.gpx --days 1" + " --deployment " + dir +
                                        "/deployment.json --report " + dir + "/report.json");
  ASSERT_EQ(run.status, 0) << run.output;

  struct Kind {
    const char* name;
    std::function<bool(const std::string&)> is;  // on the path below the sandbox
    bool required;
  };
  const Kind kinds[] = {
      {"the configuration", [](const std::string& p) { return p == "Library/tavlo_config.plist"; }, true},
      {"the defaults", [](const std::string& p) { return startsWith(p, "Library/Preferences/"); }, true},
      {"a geofence list", [](const std::string& p) { return startsWith(p, "Library/") && p.find("eofence") != p.npos; },
       false},
      {"a plain event file",
       [](const std::string& p) {
         return startsWith(p, "Documents/logs/vedf_") || startsWith(p, "Documents/logs/edf_");
       },
       true},
      {"a compressed event file", [](const std::string& p) { return startsWith(p, "Documents/logs/edz_"); }, true},
      {"the object database", [](const std::string& p) { return p == "Documents/VisitModel.sqlite"; }, true},
      {"the database's log", [](const std::string& p) { return p == "Documents/VisitModel.sqlite-wal"; }, false},
      {"the database's index", [](const std::string& p) { return p == "Documents/VisitModel.sqlite-shm"; }, false},
      {"the file log", [](const std::string& p) { return p == "Documents/log.txt"; }, true},
  };
  std::map<std::string, int> seen;
  int files = 0;
  const std::string sandbox = dir + "/sandbox";
  for (const char* top : {"Documents", "Library"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((sandbox + "/" + top).c_str(), &st), 0) << top;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << top;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox + "/" + top)) {
      const std::string path = fs::relative(entry.path(), sandbox).string();
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << path;
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
        continue;
      }
      ++files;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
      for (const auto& kind : kinds)
        if (kind.is(path)) ++seen[kind.name];
    }
  }
  for (const auto& kind : kinds) {
    if (!kind.required) continue;
    EXPECT_GE(seen[kind.name], 1) << "the day left no " << kind.name;
  }
  EXPECT_GE(files, 6);
}

}  // namespace
