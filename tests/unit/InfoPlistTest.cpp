/*
 * Tests reading the host's Info.plist through the POSIX file system, and the device infos and
 * platform built on it. The fixture collects platform error reports in a vector so each test can
 * check whether reading stayed quiet. A missing file reads as empty without a report, while an
 * unusable one is renamed to a numbered ".corrupt-N" copy and reported once with its path. Further
 * tests cover the POSIX device's locale from the environment, where the defaults file is kept,
 * uname and boot-time readings on the POSIX and simulated devices, and sandbox directories with
 * free space.
 */
#include "platform/InfoPlist.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "platform/posix/PosixDeviceInfo.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using testing::ScratchDir;

class InfoPlistTest : public ::testing::Test {
 protected:
  // The reporter lambda captures this, so TearDown removes it; otherwise later code reporting an
  // error would call into a fixture that no longer exists.
  void SetUp() override {
    setPlatformErrorReporter([this](const std::string& m) { reports_.push_back(m); });
  }
  void TearDown() override { setPlatformErrorReporter(nullptr); }

  ScratchDir dir_;
  std::vector<std::string> reports_;
};

// A bundle identifier, a version string and a boolean under a key containing a colon, so values of
// two types are read back.
const char* kInfoXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>CFBundleIdentifier</key><string>com.example.host</string>\n"
    "<key>CFBundleShortVersionString</key><string>3.1</string>\n"
    "<key>tavlo:isDebugMode</key><true/>\n"
    "</dict></plist>\n";

TEST_F(InfoPlistTest, ReadsValues) {
  dir_.write("Info.plist", kInfoXml);
  InfoPlist info(*posixFileSystem(), dir_.file("Info.plist"));
  EXPECT_EQ(info.bundleIdentifier(), "com.example.host");
  EXPECT_EQ(info.value("CFBundleShortVersionString"), PlistValue("3.1"));
  EXPECT_EQ(info.value("tavlo:isDebugMode"), PlistValue(true));
  EXPECT_FALSE(info.value("absent").has_value());
  EXPECT_TRUE(reports_.empty());
}

// A missing file is an ordinary case: an empty dictionary and no report, unlike a file whose
// content cannot be used.
TEST_F(InfoPlistTest, MissingFileIsEmptyAndQuiet) {
  InfoPlist info(*posixFileSystem(), dir_.file("Info.plist"));
  EXPECT_TRUE(info.dictionary().empty());
  EXPECT_FALSE(info.bundleIdentifier().has_value());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(InfoPlistTest, UnusableFileIsMovedAsideReportedAndEmpty) {
  const std::string xml = kInfoXml;
  // Three kinds of unusable content: bytes that are not a plist, the fixture cut off halfway, and
  // a well-formed plist whose root is a string rather than a dictionary.
  const std::vector<std::string> cases = {
      "\x01\x02 garbage",
      xml.substr(0, xml.size() / 2),
      plist::encodeXml(PlistValue("just a string")),
  };
  for (const auto& content : cases) {
    // A fresh directory per case, so no earlier copy exists and each case's moved-aside file is
    // numbered 1.
    ScratchDir dir;
    reports_.clear();
    dir.write("Info.plist", content);
    InfoPlist info(*posixFileSystem(), dir.file("Info.plist"));
    EXPECT_TRUE(info.dictionary().empty());
    EXPECT_FALSE(info.value("CFBundleIdentifier").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.file("Info.plist")));
    EXPECT_EQ(dir.read("Info.plist.corrupt-1"), content);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find(dir.file("Info.plist")), std::string::npos) << reports_[0];
  }
}

TEST_F(InfoPlistTest, MoveAsideNeverReplacesAnEarlierCopy) {
  dir_.write("f", "new");
  dir_.write("f.corrupt-1", "old one");
  // With f.corrupt-1 already taken, the move picks the next free number, 2, and leaves the older
  // copy's content alone.
  EXPECT_EQ(moveCorruptFileAside(*posixFileSystem(), dir_.file("f")), dir_.file("f.corrupt-2"));
  EXPECT_EQ(dir_.read("f.corrupt-1"), "old one");
  EXPECT_EQ(dir_.read("f.corrupt-2"), "new");
  EXPECT_EQ(moveCorruptFileAside(*posixFileSystem(), dir_.file("f")), "");  // nothing left to move
}

TEST_F(InfoPlistTest, DeviceInfosServeTheSandboxBundle) {
  dir_.write("Info.plist", kInfoXml);
  PosixDeviceInfo posix(dir_.path(), *posixFileSystem());
  SimDeviceInfo sim(dir_.path(), *posixFileSystem());
  // The same expectations run against both device infos through the shared interface.
  for (const IDeviceInfo* device : {static_cast<const IDeviceInfo*>(&posix), static_cast<const IDeviceInfo*>(&sim)}) {
    EXPECT_EQ(device->bundleIdentifier(), "com.example.host");
    EXPECT_EQ(device->infoValue("CFBundleShortVersionString"), PlistValue("3.1"));
    EXPECT_FALSE(device->infoValue("absent").has_value());
  }
}

// The user's locale as POSIX orders its variables, without the encoding or
// modifier; the C locale is no one's in particular.
TEST_F(InfoPlistTest, ThePosixDeviceTakesTheLocaleFromTheEnvironment) {
  using Env = std::optional<std::string>;
  struct Case {
    Env all, time, lang;
    std::string locale;
  };
  // LC_ALL wins over LC_TIME, which wins over LANG; an empty value counts as unset (the third case
  // falls through to LANG). The encoding after '.' and the modifier after '@' are dropped, and C,
  // C.UTF-8, POSIX or nothing set give en_US_POSIX, even when a later variable names a real
  // locale.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", "de_DE"},
      {std::nullopt, "fr_FR@euro", "en_GB.UTF-8", "fr_FR"},
      {"", "", "pt_BR.UTF-8", "pt_BR"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en_US_POSIX"},
      {"POSIX", std::nullopt, "de_DE.UTF-8", "en_US_POSIX"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX"},
  };
  PosixDeviceInfo posix(dir_.path(), *posixFileSystem());
  for (const auto& c : cases) {
    testing::ScopedEnv all("LC_ALL", c.all);
    testing::ScopedEnv time("LC_TIME", c.time);
    testing::ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(posix.localeIdentifier(), c.locale)
        << c.all.value_or("-") << " " << c.time.value_or("-") << " " << c.lang.value_or("-");
  }
}

TEST_F(InfoPlistTest, PosixPlatformKeepsDefaultsUnderTheBundleId) {
  struct Case {
    bool withInfo;
    std::string file;
    std::size_t reports;
  };
  // Without one the host simply has not named its app: nothing to report as an error.
  for (const Case& c : {Case{true, "com.example.host.plist", 0}, Case{false, "unidentified.host.plist", 0}}) {
    ScratchDir dir;
    reports_.clear();
    if (c.withInfo) dir.write("Info.plist", kInfoXml);
    auto platform = makePosixPlatform(dir.path());
    // Only the plist store has a path to check; any other store type fails here rather than
    // crashing below.
    auto* store = dynamic_cast<PlistDefaultsStore*>(platform->defaults.get());
    ASSERT_NE(store, nullptr);
    // The defaults file is named after the bundle identifier; without an Info.plist the name falls
    // back to unidentified.host.
    EXPECT_EQ(store->path(), dir.path() + "/Library/Preferences/" + c.file);
    EXPECT_EQ(reports_.size(), c.reports);
    EXPECT_EQ(platform->location->accuracyAuthorization(), AccuracyAuthorization::fullAccuracy);
    EXPECT_TRUE(platform->location->locationServicesEnabled());
  }
}

TEST(DeviceInfo, PosixReadsTheRunningSystem) {
  ScratchDir dir;
  PosixDeviceInfo device(dir.path(), *posixFileSystem());
  EXPECT_FALSE(device.osVersion().empty());
  EXPECT_EQ(device.deviceType(), "Linux");

  // The machine field is a fixed 256-byte buffer: uname's machine name, then nothing but zero
  // bytes to the end.
  const std::string field = device.unameMachineField();
  ASSERT_EQ(field.size(), 256u);
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(std::string(field.c_str()), std::string(u.machine));
  EXPECT_EQ(field.find_first_not_of('\0', std::string(u.machine).size()), std::string::npos);

  const BootTimeReading boot = device.bootTime();
  EXPECT_EQ(boot.status, 0);
  EXPECT_EQ(boot.size, 16u);
  EXPECT_GT(boot.seconds, 1000000000);  // after 2001: a real boot time
  EXPECT_EQ(boot.microseconds, 0);
}

TEST(DeviceInfo, SimHasFixedValues) {
  ScratchDir dir;
  SimDeviceInfo device(dir.path(), *posixFileSystem());
  const std::string field = device.unameMachineField();
  ASSERT_EQ(field.size(), 256u);
  // The first 11 bytes are the fixed model name with its terminating zero, and every byte from
  // offset 10 onward is zero.
  EXPECT_EQ(field.substr(0, 11), std::string("iPhone15,2\0", 11));
  EXPECT_EQ(field.find_first_not_of('\0', 10), std::string::npos);
  const BootTimeReading boot = device.bootTime();
  EXPECT_EQ(boot.status, 0);
  EXPECT_EQ(boot.size, 16u);
  EXPECT_EQ(boot.seconds, 1767225600);  // 2026-01-01T00:00:00Z
  // The scratch directory holds no Info.plist, so the simulated device has no bundle identifier.
  EXPECT_FALSE(device.bundleIdentifier().has_value());
}

TEST(PosixPlatformFiles, DefaultsPathStaysInsidePreferences) {
  struct Case {
    std::string bundleId;
    std::string file;
  };
  // Slashes in a bundle identifier become underscores, so "../../etc/passwd" names a file inside
  // Preferences; an empty identifier falls back to unidentified.host.
  const std::vector<Case> cases = {
      {"com.example.host", "com.example.host.plist"},
      {"../../etc/passwd", ".._.._etc_passwd.plist"},
      {"", "unidentified.host.plist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultsPathFor("/sb", c.bundleId), "/sb/Library/Preferences/" + c.file) << c.bundleId;
  }
}

TEST(PosixPlatformFiles, SandboxLocationsAndFreeSpace) {
  ScratchDir dir;
  SandboxFileLocations files(dir.path());
  EXPECT_EQ(files.documentsDirectory(), dir.path() + "/Documents");
  EXPECT_EQ(files.libraryDirectory(), dir.path() + "/Library");
  // Free space is measured for an existing path, a missing directory gives no value, and once an
  // override is set it replaces the measurement.
  auto free = files.freeSpaceBytes(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(files.freeSpaceBytes(dir.file("missing/dir")).has_value());
  files.setFreeSpaceOverride(1234);
  EXPECT_EQ(files.freeSpaceBytes(dir.path()), 1234u);
}

}  // namespace
}  // namespace murro
