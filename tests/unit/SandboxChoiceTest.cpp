// Choosing a sandbox on Linux: a host's calls before it are refused and
// leave the working directory alone, an unusable directory is refused,
// choosing again neither leaks a platform nor moves a running SDK, and what
// the SDK keeps there is its user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using murro::testing::ScratchDir;

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs the test from inside `dir`, as a host started there would.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(SandboxChoiceTest, CallsBeforeASandboxIsChosenAreRefusedAndWriteNothing) {
  ScratchDir cwd;
  InDirectory inside(cwd.path());
  ASSERT_FALSE(murro::Tavlo::hasSandbox());

  int code = -1;
  int flag = -1;
  char* text = nullptr;
  murro_survey* surveys = nullptr;
  std::size_t count = 0;
  murro_demographic_data about{"", 1, "", 2, "", 1990};
  const std::vector<std::pair<const char*, murro_status>> calls = {
      {"start", murro_start(nullptr, 0, &code)},
      {"restore", murro_restore(nullptr, 0, &code)},
      {"stop", murro_stop()},
      {"opt in", murro_user_opt_in(nullptr, 0)},
      {"opt out", murro_user_opt_out()},
      {"opted out", murro_is_user_opted_out(&flag)},
      {"third-party id", murro_pass_third_party_user_id("host-1")},
      {"surveys on", murro_enable_survey_notifications(1)},
      {"surveys on?", murro_are_survey_notifications_enabled(&flag)},
      {"demographics", murro_pass_demographic_data(&about)},
      {"stored surveys", murro_previously_downloaded_surveys(&surveys, &count)},
      {"surveys by state", murro_surveys_in_state(MURRO_SURVEY_NEW, &surveys, &count)},
      {"mark one old", murro_mark_survey_as_old("S1")},
      {"mark all old", murro_mark_all_surveys_as_old()},
      {"user id", murro_user_id(&text)},
      {"third-party id out", murro_third_party_id(&text)},
  };
  for (const auto& [name, status] : calls) EXPECT_EQ(status, MURRO_ERR_REFUSED) << name;
  EXPECT_EQ(text, nullptr);

  EXPECT_EQ(murro::Tavlo::start(nullptr, false), 1);
  EXPECT_EQ(murro::Tavlo::restore(nullptr, false), 1);
  murro::Tavlo::passThirdPartyUserId("host-2");
  EXPECT_EQ(murro::Tavlo::userId(), "");
  EXPECT_TRUE(murro::Tavlo::getPreviouslyDownloadedSurveys().empty());
  murro::Tavlo::markAllSurveysAsOld();
  EXPECT_TRUE(murro::Tavlo::getPreviouslyDownloadedSurveys(murro::TavloSurveyState::old).empty());

  EXPECT_TRUE(fs::is_empty(cwd.path())) << "the SDK wrote into the working directory";
  EXPECT_FALSE(murro::Tavlo::hasSandbox());

  // The version needs no sandbox.
  ASSERT_EQ(murro_sdk_version(&text), MURRO_OK);
  murro_free_string(text);
}

TEST(SandboxChoiceTest, ADirectoryTheSdkCannotUseIsRefused) {
  ScratchDir scratch;
  const std::string file = scratch.path() + "/a-file";
  std::ofstream(file) << "not a directory";
  const std::string readOnly = scratch.path() + "/read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    std::string path;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"a regular file", file},
      {"below a regular file", file + "/sandbox"},
      {"in /proc", "/proc/murro-sandbox"},
      {"64 KiB long", scratch.path() + "/" + std::string(65000, 'd')},
      {"just past the longest", scratch.path() + "/" + std::string(3072 - scratch.path().size(), 'd')},
  };
  // Root writes anywhere; the permission case means something only below it.
  if (::geteuid() != 0) cases.push_back({"read-only", readOnly + "/sandbox"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(murro_use_sandbox(c.path.c_str()), MURRO_ERR_REFUSED);
    char* why = nullptr;
    EXPECT_EQ(murro_use_sandbox_for_app(c.path.c_str(), "com.example.host", "1.0", &why), MURRO_ERR_REFUSED);
    ASSERT_NE(why, nullptr);
    EXPECT_FALSE(std::string(why).empty());
    murro_free_string(why);
    EXPECT_TRUE(murro::Tavlo::useSandbox(c.path).has_value());
    EXPECT_FALSE(murro::Tavlo::hasSandbox());
  }
  EXPECT_EQ(fs::file_size(file), 15u) << "the file was left as it was";

  // A well-formed app is required of a host that names one.
  const std::string good = scratch.path() + "/good";
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{{"", "1.0"},
                                                                                    {"com/example", "1.0"},
                                                                                    {"com.example\n", "1.0"},
                                                                                    {std::string(256, 'a'), "1.0"},
                                                                                    {"com.example", ""},
                                                                                    {"com.example", "1.0\x1b[2J"},
                                                                                    {"com.\xff", "1.0"}}) {
    EXPECT_TRUE(murro::Tavlo::useSandbox(good, id, version).has_value()) << id << " " << version;
  }
  EXPECT_FALSE(murro::Tavlo::hasSandbox());

  EXPECT_EQ(murro::Tavlo::useSandbox(good, "com.example.host", "2.1"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(good + "/Documents"));
  EXPECT_TRUE(fs::is_directory(good + "/Library/Preferences"));
  murro::Tavlo::passThirdPartyUserId("kept");
  EXPECT_EQ(murro::Tavlo::thirdPartyId(), "kept");
}

TEST(SandboxChoiceTest, ChoosingAgainLetsTheReplacedPlatformGo) {
  ScratchDir a;
  ScratchDir b;
  ASSERT_EQ(murro_use_sandbox(a.path().c_str()), MURRO_OK);
  ASSERT_EQ(murro_pass_third_party_user_id("in-a"), MURRO_OK);
  ASSERT_EQ(murro_use_sandbox(b.path().c_str()), MURRO_OK);
  const std::size_t before = threadCount();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(murro_use_sandbox((i % 2 ? b : a).path().c_str()), MURRO_OK) << i;
    ASSERT_EQ(murro_pass_third_party_user_id(i % 2 ? "in-b" : "in-a"), MURRO_OK);
  }
  // At most the replaced platform is still alive beside the installed one.
  EXPECT_LE(threadCount(), before + 16) << "threads before: " << before;

  // Each sandbox kept what was written while it was chosen.
  ASSERT_EQ(murro_use_sandbox(a.path().c_str()), MURRO_OK);
  EXPECT_EQ(murro::Tavlo::thirdPartyId(), "in-a");
  ASSERT_EQ(murro_use_sandbox(b.path().c_str()), MURRO_OK);
  EXPECT_EQ(murro::Tavlo::thirdPartyId(), "in-b");
}

TEST(SandboxChoiceTest, TheSandboxOfAStartedSdkStays) {
  ScratchDir a;
  ScratchDir b;
  ASSERT_EQ(murro::Tavlo::useSandbox(a.path()), std::nullopt);
  int code = -1;
  ASSERT_EQ(murro_start(nullptr, 0, &code), MURRO_OK);

  EXPECT_EQ(murro_use_sandbox(b.path().c_str()), MURRO_ERR_REFUSED);
  const auto why = murro::Tavlo::useSandbox(b.path());
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find("already runs in " + a.path()), std::string::npos) << *why;
  // The same sandbox again is no change, and accepted.
  EXPECT_EQ(murro_use_sandbox(a.path().c_str()), MURRO_OK);
  EXPECT_FALSE(fs::exists(b.path() + "/Library/Preferences/unidentified.host.plist"));
  murro::Tavlo::stop();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }

 private:
  mode_t before_;
};

TEST(SandboxChoiceTest, ASymbolicLinkToADirectoryIsThatDirectoryAndSharesItsLock) {
  ScratchDir scratch;
  const std::string real = scratch.path() + "/real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, scratch.path() + "/link");
  ASSERT_EQ(murro::Tavlo::useSandbox(scratch.path() + "/link", "com.example.host", "1.0"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(real + "/Documents"));
  EXPECT_TRUE(fs::is_symlink(scratch.path() + "/link")) << "the link itself was left as it was";
  // The same sandbox under its own name, for another app: this process
  // already holds its lock, so this is no second process.
  EXPECT_EQ(murro::Tavlo::useSandbox(real, "com.example.other", "1.0"), std::nullopt);
  std::ifstream lock(real + "/Library/.tavlo.lock");
  std::string pid;
  lock >> pid;
  EXPECT_EQ(pid, std::to_string(::getpid()));
}

TEST(SandboxChoiceTest, WhatTheSdkMakesIsForItsUserAloneWhateverTheUmask) {
  ScratchDir scratch;
  Umask permissive(0);
  const std::string sandbox = scratch.path() + "/var/app/sandbox";
  ASSERT_EQ(murro::Tavlo::useSandbox(sandbox, "com.example.host", "1.0"), std::nullopt);
  murro::Tavlo::passThirdPartyUserId("written");
  const std::pair<std::string, unsigned> expected[] = {
      {scratch.path() + "/var", 0700},
      {scratch.path() + "/var/app", 0700},
      {sandbox, 0700},
      {sandbox + "/Documents", 0700},
      {sandbox + "/Library", 0700},
      {sandbox + "/Library/Preferences", 0700},
      {sandbox + "/Library/.tavlo.lock", 0600},
      {sandbox + "/Library/Preferences/com.example.host.plist", 0600},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path;
}

// Good enough for every file below: the property lists are read when the
// sandbox is chosen, and must not be moved aside as damaged.
constexpr const char* kEmptyPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";

TEST(SandboxChoiceTest, WhatAnOlderVersionLeftReadableByOthersIsNarrowedWhenChosen) {
  ScratchDir scratch;
  const std::string sandbox = scratch.path() + "/sandbox";
  ScratchDir elsewhere;
  elsewhere.write("outside.txt", "not the SDK's");
  ::chmod(elsewhere.file("outside.txt").c_str(), 0644);
  struct Entry {
    const char* path;
    bool directory;
    unsigned before;
    unsigned after;
  };
  // As older versions left them: directories 0755, event files 0660,
  // property lists, the database and the log 0644. The host's Info.plist
  // is the host's.
  const Entry entries[] = {
      {"Documents", true, 0755, 0700},
      {"Documents/logs", true, 0755, 0700},
      {"Documents/logs/vedf_1", false, 0660, 0600},
      {"Documents/logs/edz_1", false, 0664, 0600},
      {"Documents/VisitModel.sqlite", false, 0644, 0600},
      {"Documents/VisitModel.sqlite-wal", false, 0644, 0600},
      {"Documents/log.txt", false, 0644, 0600},
      {"Library", true, 0755, 0700},
      {"Library/Preferences", true, 0775, 0700},
      {"Library/Preferences/com.example.host.plist", false, 0644, 0600},
      {"Library/tavlo_config.plist", false, 0644, 0600},
      {"Library/.tavlo.lock", false, 0644, 0600},
      {"Library/read-only.plist", false, 0444, 0400},
      {"Info.plist", false, 0644, 0644},
  };
  for (const auto& e : entries) {
    const std::string path = sandbox + "/" + e.path;
    if (e.directory) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << kEmptyPlist;
    }
    ASSERT_EQ(::chmod(path.c_str(), e.before), 0) << path;
  }
  fs::create_symlink(elsewhere.file("outside.txt"), sandbox + "/Documents/link");

  ASSERT_EQ(murro::Tavlo::useSandbox(sandbox, "com.example.host", "1.0"), std::nullopt);
  for (const auto& e : entries) EXPECT_EQ(modeOf(sandbox + "/" + e.path), e.after) << e.path;
  EXPECT_EQ(modeOf(elsewhere.file("outside.txt")), 0644u) << "a link was followed out of the sandbox";
}

}  // namespace
