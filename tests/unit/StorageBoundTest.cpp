/*
 * Tests StorageBound, which deletes unsent event files once the bytes it governs pass a limit.
 * BoundedSandbox writes every kind of file into a TestSandbox while stepping its simulated clock,
 * so creation times give a fixed oldest-to-newest order, and remembers each path by name. It then
 * builds a bound with a fixed limit, the open file as its open-file source and one held file. Each
 * test derives a limit from the sandbox's own byte totals, runs enforce, release or
 * openFileWritten, and checks which named files survive, the counts returned, the stored bytes,
 * the single error Tracer records and the deletion counter's report.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "events/StorageBound.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/DeletionCounter.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::TestSandbox;

namespace {

// A sandbox holding every kind of file the bound meets, each made an hour
// after the one before it (in the order listed), with known event counts.
class BoundedSandbox {
 public:
  // The clock is read once, so each at() sets an absolute offset. The first call sets the start
  // itself and each later call one hour more, giving the order held, oldPayload, closedEdf,
  // damaged, closedVedf, newPayload, then open and the databases sharing one hour.
  BoundedSandbox() {
    std::filesystem::create_directories(logs());
    const Date start = sandbox_.sim().clock->now();
    int hour = 0;
    auto at = [&] { sandbox_.sim().clock->set(start + std::chrono::hours(hour++)); };
    at();
    plain("held", logs() + "/vedf_HELD.log", "{\"h\":1}\n");
    at();
    compressed("oldPayload", "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n");
    at();
    plain("closedEdf", logs() + "/edf_CLOSED.log", "{\"e\":1}\n{\"e\":2}\n{\"e\":3}\n{\"e\":4}\n");
    at();
    // Plain text under a gzip name. The main test expects it to be deleted right after oldPayload,
    // counted as unreadable and adding no events.
    plain("damaged", logs() + "/edz_BROKEN.gz.damaged", "not gzip at all");
    at();
    plain("closedVedf", logs() + "/vedf_CLOSED.log", "{\"v\":1}\n");
    at();
    compressed("newPayload", "{\"b\":1}\n{\"b\":2}\n");
    at();
    plain("open", logs() + "/vedf_OPEN.log", "{\"o\":1}\n");
    // The databases sit outside logs but count in governedBytes, so the bound's total includes
    // them although it never deletes them.
    plain("database", sandbox_.dir() + "/Documents/VisitModel.sqlite", std::string(3000, 'd'));
    plain("databaseWal", sandbox_.dir() + "/Documents/VisitModel.sqlite-wal", std::string(1000, 'w'));
    // The file log is not the bound's: neither counted nor deleted.
    plain("fileLog", sandbox_.dir() + "/Documents/log.txt", std::string(100000, 'l'));
    at();
  }

  std::string logs() const { return sandbox_.dir() + "/Documents/logs"; }
  const std::string& path(const std::string& name) { return paths_.at(name); }
  std::uint64_t size(const std::string& name) { return std::filesystem::file_size(path(name)); }
  // Sums every recorded file except fileLog. The main test checks this against the bound's
  // storedBytes before enforcing.
  std::uint64_t governedBytes() {
    std::uint64_t total = 0;
    for (const auto& [name, p] : paths_)
      if (name != "fileLog") total += std::filesystem::file_size(p);
    return total;
  }
  // Only names whose files still exist, so comparing it with the full list shows what enforce
  // removed.
  std::set<std::string> present() const {
    std::set<std::string> out;
    for (const auto& [name, p] : paths_)
      if (std::filesystem::exists(p)) out.insert(name);
    return out;
  }

  // The limit is fixed for the bound's life. The held file is held once before returning, so one
  // release frees it.
  std::shared_ptr<StorageBound> bound(std::uint64_t maxBytes) {
    auto bound = std::make_shared<StorageBound>(
        platform().fileSystem, std::make_shared<FileManager>(platform().files, platform().fileSystem),
        [maxBytes] { return maxBytes; }, DefaultOperationDispatcher::eventDispatcher());
    bound->setOpenFileSource([open = path("open")] { return std::optional<std::string>(open); });
    bound->hold({path("held")});
    return bound;
  }

 private:
  // Unlike compressed, this also reports the new file to the platform's file registry.
  void plain(const std::string& name, const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
    platform().files->fileCreated(file);
    paths_[name] = file;
  }
  // EXPECT rather than ASSERT, so a failed compress is reported and the constructor carries on.
  void compressed(const std::string& name, const std::string& lines) {
    const std::string file = logs() + "/edz_" + name + ".gz";
    EXPECT_TRUE(Zipper().compress(Bytes(lines.begin(), lines.end()), "test", file));
    paths_[name] = file;
  }

  TestSandbox sandbox_;
  std::map<std::string, std::string> paths_;
};

}  // namespace

// Over the bound (less its margin), the oldest unsent payloads go first (a damaged one among
// them), then the oldest closed event files; it stops once within the bound,
// and never touches the open file, a held file or the databases.
TEST(StorageBoundTest, DeletesOldestPayloadsThenOldestClosedFilesUntilWithinTheBound) {
  // deleted names the files expected gone, and events the unsent lines in them. oldPayload holds
  // 3, damaged 0, newPayload 2, closedEdf 4 and closedVedf 1.
  struct Case {
    const char* name;
    // What may stay: the bound less its margin for the open file.
    std::function<std::uint64_t(BoundedSandbox&)> target;
    std::set<std::string> deleted;
    std::size_t events;
  };
  const std::set<std::string> kept{"held", "open", "database", "databaseWal", "fileLog"};
  // For example, "just past the oldest payload" leaves one byte over after oldPayload, so damaged
  // goes too, with events still 3. "Past every payload" removes all three payloads and then
  // closedEdf, the oldest closed file: 3 + 2 + 4.
  const Case cases[] = {
      {"within the bound", [](BoundedSandbox& s) { return s.governedBytes(); }, {}, 0},
      {"a byte over", [](BoundedSandbox& s) { return s.governedBytes() - 1; }, {"oldPayload"}, 3},
      {"just past the oldest payload",
       [](BoundedSandbox& s) { return s.governedBytes() - s.size("oldPayload") - 1; },
       {"oldPayload", "damaged"},
       3},
      {"past every payload",
       [](BoundedSandbox& s) {
         return s.governedBytes() - s.size("oldPayload") - s.size("damaged") - s.size("newPayload") - 1;
       },
       {"oldPayload", "damaged", "newPayload", "closedEdf"},
       3 + 2 + 4},
      {"nothing left to give",
       [](BoundedSandbox&) { return 0; },
       {"oldPayload", "damaged", "newPayload", "closedEdf", "closedVedf"},
       3 + 2 + 4 + 1},
  };
  for (const auto& c : cases) {
    BoundedSandbox sandbox;
    Tracer::errorManager().clear();
    auto counter = std::make_shared<murro::testing::DeletionCounter>();
    setSdkActivityObserver(counter);
    // Adding the least margin makes the bound's target equal the case's target, as long as
    // marginFor gives kMinMargin for this limit.
    const std::uint64_t target = c.target(sandbox);
    const std::uint64_t limit = target + StorageBound::kMinMargin;
    ASSERT_EQ(StorageBound::marginFor(limit), StorageBound::kMinMargin) << "small files, the least margin";
    const std::uint64_t before = sandbox.governedBytes();
    const auto bound = sandbox.bound(limit);
    EXPECT_EQ(bound->storedBytes(), before) << c.name;
    const auto deleted = bound->enforce();
    // Detached right after enforce, so the next case's sandbox reports to its own counter only.
    setSdkActivityObserver(nullptr);

    std::set<std::string> expectedPresent;
    for (const auto& name : {"held", "oldPayload", "closedEdf", "damaged", "closedVedf", "newPayload", "open",
                             "database", "databaseWal", "fileLog"})
      if (!c.deleted.count(name)) expectedPresent.insert(name);
    EXPECT_EQ(sandbox.present(), expectedPresent) << c.name;
    for (const auto& name : kept) EXPECT_TRUE(sandbox.present().count(name)) << c.name << ": " << name;
    EXPECT_EQ(deleted.files, c.deleted.size()) << c.name;
    EXPECT_EQ(deleted.events, c.events) << c.name;
    EXPECT_EQ(deleted.unreadable, c.deleted.count("damaged")) << c.name;
    EXPECT_EQ(bound->storedBytes(), before - deleted.bytes) << c.name;
    // A target of 0 cannot be reached, because the held, open and database files stay.
    if (!c.deleted.empty() && target > 0) {
      EXPECT_LE(bound->storedBytes(), target) << c.name;
    }

    const auto errors = Tracer::errorManager().get();
    if (c.deleted.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name;
      EXPECT_TRUE(counter->bounded().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // rfind at position 0 is a prefix check. Only the start of the message is fixed.
    EXPECT_EQ(
        errors[0].message.rfind("deleted " + std::to_string(c.events) + " unsent events: storage over " +
                                    std::to_string(limit) + " bytes (" + std::to_string(c.deleted.size()) + " files",
                                0),
        0u)
        << errors[0].message;
    // One report per enforce that deletes, carrying its file and event counts.
    EXPECT_EQ(counter->bounded(), (std::vector<std::pair<std::size_t, std::size_t>>{{c.deleted.size(), c.events}}))
        << c.name;
  }
}

// A limit of 0 makes every enforce delete whatever it may. Holds are counted, so oldPayload, held
// twice, survives one release. held, held once by bound(), goes after its single release.
TEST(StorageBoundTest, AReleasedFileIsTheBoundsAgain) {
  BoundedSandbox sandbox;
  const auto bound = sandbox.bound(0);
  bound->hold({sandbox.path("oldPayload")});
  bound->hold({sandbox.path("oldPayload")});  // two holders: gone only when both are done
  bound->enforce();
  EXPECT_TRUE(sandbox.present().count("oldPayload"));
  bound->release({sandbox.path("oldPayload"), sandbox.path("held")});
  bound->enforce();
  EXPECT_TRUE(sandbox.present().count("oldPayload"));
  EXPECT_FALSE(sandbox.present().count("held"));
  bound->release({sandbox.path("oldPayload")});
  bound->enforce();
  EXPECT_FALSE(sandbox.present().count("oldPayload"));
  EXPECT_TRUE(sandbox.present().count("open"));
}

// The open file grows between rollovers: every half margin it grows by asks
// for a check, so the bound holds while it grows too.
TEST(StorageBoundTest, TheOpenFileGrowingByHalfTheMarginAsksForACheck) {
  // One byte over the target, so any check deletes oldPayload alone and stops.
  BoundedSandbox sandbox;
  const auto bound = sandbox.bound(sandbox.governedBytes() - 1 + StorageBound::kMinMargin);
  const auto half = static_cast<std::int64_t>(StorageBound::kMinMargin / 2);
  bound->openFileWritten(half - 1);
  EXPECT_TRUE(sandbox.present().count("oldPayload")) << "not yet grown enough to look";
  // Reaching half the margin triggers a check. One byte short did not.
  bound->openFileWritten(half);
  EXPECT_FALSE(sandbox.present().count("oldPayload"));
  EXPECT_TRUE(sandbox.present().count("damaged"));
  // A new file starts counting afresh; the next half margin looks again.
  std::ofstream(sandbox.path("open"), std::ios::app) << std::string(StorageBound::kMinMargin, 'x');
  // A drop from half to 10 starts a new count. 10 + half is then exactly half a margin on from it.
  bound->openFileWritten(10);
  EXPECT_TRUE(sandbox.present().count("damaged"));
  bound->openFileWritten(10 + half);
  EXPECT_FALSE(sandbox.present().count("damaged"));
}
