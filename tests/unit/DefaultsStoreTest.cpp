#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/KeyedArchive.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using testing::ScratchDir;

// Long enough that only synchronize() or the destructor can be what persisted.
constexpr std::chrono::milliseconds kLazy(60000);

class DefaultsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setPlatformErrorReporter([this](const std::string& m) { reports_.push_back(m); });
  }
  void TearDown() override { setPlatformErrorReporter(nullptr); }

  std::string path() const { return dir_.file("Library/Preferences/host.test.plist"); }
  PlistDict onDisk() const {
    auto r = plist::readFile(*posixFileSystem(), path());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() && r.value().isDict() ? *r.value().asDict() : PlistDict{};
  }
  std::vector<std::string> corruptCopies() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("Library/Preferences"))) {
      const std::string name = e.path().filename();
      if (name.find(".corrupt-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  ScratchDir dir_;
  std::vector<std::string> reports_;
};

TEST_F(DefaultsStoreTest, TypedReadsAndWrites) {
  PlistDefaultsStore store(path(), kLazy);
  store.setInteger("count", -12);
  store.setBool("flag", true);
  store.setObject("name", PlistValue("pellik"));
  store.setObject("ratio", PlistValue(2.9));
  store.setObject("blob", PlistValue(Bytes{1, 2, 3}));

  EXPECT_EQ(store.integerForKey("count"), -12);
  EXPECT_EQ(store.integerForKey("flag"), 1);
  EXPECT_EQ(store.integerForKey("ratio"), 2);
  EXPECT_EQ(store.integerForKey("name"), 0);
  EXPECT_EQ(store.integerForKey("absent"), 0);
  EXPECT_EQ(store.stringForKey("name"), "pellik");
  EXPECT_EQ(store.stringForKey("count"), std::nullopt);
  EXPECT_EQ(store.dataForKey("blob"), (Bytes{1, 2, 3}));
  EXPECT_EQ(store.dataForKey("name"), std::nullopt);

  // A stored real that no integer holds reads as absent (a plain cast of
  // these is undefined behaviour, which the sanitizer build reports).
  const double unrepresentable[] = {std::nan(""), 1e300, -1e300, 9223372036854775808.0,
                                    std::numeric_limits<double>::infinity()};
  for (double d : unrepresentable) {
    store.setObject("odd", PlistValue(d));
    EXPECT_EQ(store.integerForKey("odd"), 0) << d;
  }
  store.setObject("odd", PlistValue(-9223372036854775808.0));
  EXPECT_EQ(store.integerForKey("odd"), std::numeric_limits<std::int64_t>::min());

  store.setObject("name", PlistValue("second"));
  EXPECT_EQ(store.stringForKey("name"), "second");
  store.removeObject("name");
  EXPECT_FALSE(store.objectForKey("name").has_value());
}

TEST_F(DefaultsStoreTest, MurroArchivedObjectsAndArrays) {
  PlistDefaultsStore store(path(), kLazy);
  PlistDict rec = keyed_archive::record("Visit");
  rec["arrival"] = PlistValue(dateFromUnixSeconds(1767225600.5));
  const PlistArray visits = {PlistValue(rec), PlistValue(rec)};

  store.setAndEncodeArrayMurro(visits, "visits");
  store.setAndEncodeObjectMurro(PlistValue(rec), "last");
  EXPECT_TRUE(store.objectForKey("visits")->isData());  // stored as an archive
  EXPECT_EQ(store.getArrayMurro("visits"), visits);
  EXPECT_EQ(store.getObjectMurro("last"), PlistValue(rec));

  // Anything that is not an archived array reads as an empty array.
  store.setObject("plain", PlistValue(PlistArray{PlistValue(1)}));
  store.setObject("junk", PlistValue(Bytes{9, 9, 9}));
  for (const char* key : {"last", "plain", "junk", "absent"}) {
    EXPECT_TRUE(store.getArrayMurro(key).empty()) << key;
  }
  EXPECT_FALSE(store.getObjectMurro("plain").has_value());
}

TEST_F(DefaultsStoreTest, SynchronizePersistsAndANewStoreReadsItBack) {
  const PlistValue when(dateFromUnixSeconds(1767225600.123456));
  {
    PlistDefaultsStore store(path(), kLazy);
    store.setInteger("count", 3);
    store.setObject("when", when);
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk().at("count"), PlistValue(3));
    store.setInteger("count", 4);  // left to the destructor
  }
  PlistDefaultsStore reopened(path(), kLazy);
  EXPECT_EQ(reopened.integerForKey("count"), 4);
  EXPECT_EQ(reopened.objectForKey("when"), when);
  EXPECT_TRUE(reports_.empty());
}

// An erase leaves the kept keys alone, durably, and the erased keys stay
// erased however often a component that held them writes them again.
TEST_F(DefaultsStoreTest, EraseAllButKeepsOnlyTheKeptKeysForTheStoresLife) {
  {
    PlistDefaultsStore store(path(), kLazy);
    store.setObject("tavlo:userId", PlistValue(std::string("A1B2")));
    store.setBool("permanentlyStopped", true);
    store.setInteger("count", 3);
    EXPECT_TRUE(store.eraseAllBut({"permanentlyStopped"}));
    EXPECT_EQ(onDisk(), (PlistDict{{"permanentlyStopped", PlistValue(true)}}));
    store.setObject("tavlo:userId", PlistValue(std::string("A1B2")));
    store.setInteger("count", 4);
    store.removeObject("permanentlyStopped");
    EXPECT_EQ(store.objectForKey("tavlo:userId"), std::nullopt);
    EXPECT_EQ(store.integerForKey("count"), 0);
    store.setBool("permanentlyStopped", false);  // the kept key is still the user's to change
    EXPECT_TRUE(store.synchronize());
  }
  EXPECT_EQ(onDisk(), (PlistDict{{"permanentlyStopped", PlistValue(false)}}));
  // A store opened afterwards (the next launch) writes freely.
  PlistDefaultsStore reopened(path(), kLazy);
  reopened.setObject("tavlo:userId", PlistValue(std::string("C3D4")));
  EXPECT_EQ(reopened.stringForKey("tavlo:userId"), "C3D4");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(DefaultsStoreTest, WriterThreadPersistsWithoutSynchronize) {
  PlistDefaultsStore store(path(), std::chrono::milliseconds(5));
  store.setInteger("count", 11);
  // Waiting on a real thread: poll generously, assert only the outcome.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = plist::readFile(*posixFileSystem(), path());
    if (r.ok() && r.value().isDict() && r.value().asDict()->count("count")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(onDisk().at("count"), PlistValue(11));
}

TEST_F(DefaultsStoreTest, UnreadableFilesAreMovedAsideNotOverwritten) {
  const std::string valid = [] {
    Bytes b = plist::encodeBinary(PlistValue(PlistDict{{"count", PlistValue(5)}, {"name", PlistValue("x")}}));
    return std::string(b.begin(), b.end());
  }();
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"garbage", "this is not a property list"},
      {"truncated", valid.substr(0, valid.size() - 5)},
      {"not a dictionary",
       [] {
         Bytes b = plist::encodeBinary(PlistValue(PlistArray{PlistValue(1)}));
         return std::string(b.begin(), b.end());
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    reports_.clear();
    const std::string file = dir.file("Library/Preferences/host.test.plist");
    dir.write("Library/Preferences/host.test.plist", c.content);
    {
      PlistDefaultsStore store(file, kLazy);
      EXPECT_FALSE(store.objectForKey("count").has_value());
      store.setInteger("fresh", 1);
      EXPECT_TRUE(store.synchronize());
    }
    EXPECT_EQ(dir.read("Library/Preferences/host.test.plist.corrupt-1"), c.content);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find(file), std::string::npos) << reports_[0];
    auto fresh = plist::readFile(*posixFileSystem(), file);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.value(), PlistValue(PlistDict{{"fresh", PlistValue(1)}}));
  }
}

TEST_F(DefaultsStoreTest, EarlierCorruptCopiesSurvive) {
  dir_.write("Library/Preferences/host.test.plist", "first");
  { PlistDefaultsStore store(path(), kLazy); }
  dir_.write("Library/Preferences/host.test.plist", "second");
  { PlistDefaultsStore store(path(), kLazy); }
  EXPECT_EQ(dir_.read("Library/Preferences/host.test.plist.corrupt-1"), "first");
  EXPECT_EQ(dir_.read("Library/Preferences/host.test.plist.corrupt-2"), "second");
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(DefaultsStoreTest, SynchronizeReportsFailure) {
  // The store's directory is occupied by a plain file, so no write can succeed.
  dir_.write("Library/Preferences", "not a directory");
  PlistDefaultsStore store(path(), kLazy);
  store.setInteger("count", 1);
  EXPECT_FALSE(store.synchronize());
  EXPECT_FALSE(store.synchronize());
  std::size_t saveFailures = 0;
  for (const auto& r : reports_) saveFailures += r.find("could not be saved") != std::string::npos;
  EXPECT_EQ(saveFailures, 1u);                 // once per streak of failures
  EXPECT_EQ(store.integerForKey("count"), 1);  // still served from memory
}

TEST_F(DefaultsStoreTest, ConcurrentWritersReadersAndSynchronize) {
  {
    PlistDefaultsStore store(path(), std::chrono::milliseconds(1));
    constexpr int kThreads = 4;
    constexpr int kWrites = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&store, t] {
        const std::string key = "k" + std::to_string(t);
        for (int i = 1; i <= kWrites; ++i) {
          store.setInteger(key, i);
          EXPECT_EQ(store.integerForKey(key), i);  // read-after-write, own key
          if (i % 50 == 0) {
            EXPECT_TRUE(store.synchronize());
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  const PlistDict disk = onDisk();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(disk.at("k" + std::to_string(t)), PlistValue(300));
}

// An independent reader: Debian's Python must read our file as a binary plist.
TEST_F(DefaultsStoreTest, PythonPlistlibReadsTheStoredFile) {
  {
    PlistDefaultsStore store(path(), kLazy);
    store.setInteger("count", -42);
    store.setBool("flag", true);
    store.setObject("name", PlistValue("Zürich"));
    store.setObject("when", PlistValue(dateFromUnixSeconds(1767225600.25)));
    store.setObject("blob", PlistValue(Bytes{0, 1, 254, 255}));
    ASSERT_TRUE(store.synchronize());
  }
  const std::string script = dir_.file("check.py");
  dir_.write("check.py",
             "import datetime, plistlib, sys\n"
             "raw = open(sys.argv[1], 'rb').read()\n"
             "assert raw.startswith(b'bplist00'), raw[:8]\n"
             "d = plistlib.loads(raw, fmt=plistlib.FMT_BINARY)\n"
             "want = datetime.datetime(2026, 1, 1, 0, 0, 0, 250000)\n"
             "got = d['when'].replace(tzinfo=None) if d['when'].tzinfo else d['when']\n"
             "assert got == want, got\n"
             "assert d['count'] == -42, d['count']\n"
             "assert d['flag'] is True\n"
             "assert d['name'] == 'Z\\u00fcrich', d['name']\n"
             "assert d['blob'] == bytes([0, 1, 254, 255]), d['blob']\n"
             "assert plistlib.load(open(sys.argv[1], 'rb')) == d\n"
             "print('ok')\n");
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + path() + "' 2>&1";
  const auto [status, out] = murro::tools::captureShellOutput(cmd);
  ASSERT_NE(status, -1) << "python3 did not run: " << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
}  // namespace murro
