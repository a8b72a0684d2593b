// Several stores and contexts on one database file, driven from real threads
// on the posix queues: saves from every side, fetches in between. Bounded
// work; nothing here asserts on how fast anything happens.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/ObjectDatabase.h"
#include "platform/posix/PosixDispatch.h"
#include "support/ScratchDir.h"
#include "visits/VisitModel.h"

namespace murro {
namespace {

constexpr int kContexts = 4;
constexpr int kSavesEach = 25;

TEST(ObjectDatabaseConcurrencyTest, ContextsOnOneFileSaveAndFetchFromManyThreadsWithoutLosingObjects) {
  testing::ScratchDir dir;
  auto clock = std::make_shared<PosixClock>();
  PosixDispatch dispatch(clock);
  const std::string path = dir.file("Documents/VisitModel.sqlite");

  // One store per context, as one DataController each; the last pair shares
  // a store, so one connection also serves two queues.
  std::vector<std::shared_ptr<IObjectContext>> contexts;
  std::shared_ptr<IPersistentStore> store;
  for (int i = 0; i < kContexts; ++i) {
    if (i < kContexts - 1) {
      auto opened = openSqliteStore(visitModel(), path, std::chrono::seconds(20));
      ASSERT_TRUE(opened.ok()) << opened.error();
      store = opened.value();
    }
    contexts.push_back(makeObjectContext(dispatch.makeSerialQueue("tavlo:DataController:" + std::to_string(i)), store));
  }

  std::vector<std::thread> threads;
  std::vector<std::string> failures(kContexts);
  std::vector<std::set<std::string>> ids(kContexts);
  for (int c = 0; c < kContexts; ++c) {
    threads.emplace_back([&, c] {
      auto& moc = *contexts[c];
      std::size_t seen = 0;
      for (int n = 0; n < kSavesEach; ++n) {
        // Half the saves queue and go on, half wait: both paths cross threads.
        auto work = [&, c, n] {
          auto visit = moc.insertNewObject("Visit");
          visit->setValue("visitId", std::to_string(c) + ":" + std::to_string(n));
          visit->setValue("latitude", 40.0 + n);
          auto saved = moc.save();
          if (!saved)
            failures[c] += saved.error() + "\n";
          else
            ids[c].insert(visit->objectId()->uriRepresentation());
        };
        if (n % 2)
          moc.performBlock(work);
        else
          moc.performBlockAndWait(work);
        moc.performBlockAndWait([&] {
          auto all = moc.fetch("Visit", std::nullopt);
          if (!all) {
            failures[c] += all.error() + "\n";
            return;
          }
          // Saved changes are never seen to go away.
          if (all.value().size() < seen) failures[c] += "fewer objects than before\n";
          seen = all.value().size();
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kContexts; ++c) EXPECT_EQ(failures[c], "") << "context " << c;

  std::set<std::string> allIds;
  for (const auto& s : ids) allIds.insert(s.begin(), s.end());
  EXPECT_EQ(allIds.size(), static_cast<std::size_t>(kContexts * kSavesEach));  // identities never shared
  for (auto& moc : contexts) {
    moc->performBlockAndWait([&] {
      auto all = moc->fetch("Visit", std::nullopt);
      ASSERT_TRUE(all.ok());
      EXPECT_EQ(all.value().size(), static_cast<std::size_t>(kContexts * kSavesEach));
      auto mine = moc->fetch("Visit", FetchPredicate::textEquals("visitId", "2:7"));
      ASSERT_TRUE(mine.ok());
      EXPECT_EQ(mine.value().size(), 1u);
    });
  }
}

// Every DataController of a launch opens the same file; when it is damaged,
// they find it so at once. Exactly one moves it aside, and every store ends
// up on the same fresh file: none moves aside the file another just made.
TEST(ObjectDatabaseConcurrencyTest, StoresFindingTheSameDamagedFileReplaceItOnce) {
  testing::ScratchDir dir;
  dir.write("Documents/VisitModel.sqlite", std::string(10000, 'x'));
  const std::string path = dir.file("Documents/VisitModel.sqlite");
  constexpr int kStores = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> identifiers(kStores), failures(kStores);
  std::vector<int> replaced(kStores, 0);
  for (int i = 0; i < kStores; ++i) {
    threads.emplace_back([&, i] {
      auto opened = openOrReplaceSqliteStore(visitModel(), path, std::chrono::seconds(20));
      if (!opened) {
        failures[i] = opened.error();
        return;
      }
      identifiers[i] = opened.value().store->identifier();
      replaced[i] = opened.value().replaced.has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kStores; ++i) EXPECT_EQ(failures[i], "") << i;
  int replacements = 0;
  for (int r : replaced) replacements += r;
  EXPECT_EQ(replacements, 1);
  for (int i = 1; i < kStores; ++i) EXPECT_EQ(identifiers[i], identifiers[0]) << i;
  EXPECT_EQ(dir.read("Documents/VisitModel.sqlite.corrupt-1"), std::string(10000, 'x'));
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt-2"));
}

}  // namespace
}  // namespace murro
