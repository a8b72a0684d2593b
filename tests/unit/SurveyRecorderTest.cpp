// The survey store on a real SQLite file: what is written reads back, state
// changes, deletions by id and in full, and a context without a store.
#include "surveys/SurveyRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/ConfigurationTestSupport.h"
#include "support/TestSandbox.h"
#include "visits/DataController.h"
#include "visits/VisitModel.h"

namespace murro {
namespace {

// Builds a survey whose fields are all fixed except the id, which also ends the URL, and the
// priority. Priority defaults to 1; passing std::nullopt gives a survey the store keeps but
// getSurveys leaves out, as the first test shows.
TavloSurvey recordedSurvey(const std::string& id, std::optional<std::int64_t> priority = 1) {
  return TavloSurvey(id, true, "description", "https://surveys.example/" + id, "title", "P1", 10, "host-user",
                     std::nullopt, priority, std::nullopt, std::nullopt);
}

// Keeps the order getSurveys returned, so comparing with a vector checks order as well as
// membership.
std::vector<std::string> surveyIds(const std::vector<TavloSurvey>& surveys) {
  std::vector<std::string> out;
  for (const auto& s : surveys) out.push_back(s.surveyId());
  return out;
}

// Members are built in declaration order: the sandbox first, then the controller, then the
// recorder on the controller's context. Both store objects therefore live inside the sandbox and
// are destroyed before it.
struct SurveyRecorderTest : ::testing::Test {
  testing::TestSandbox sandbox;
  DataController data{"VisitModel"};
  SurveyRecorder recorder{data.managedObjectContext()};
};

// A carries the two optional fields set below and B has no priority. Reading back with no
// predicate and reading back by the new state both give A then C, in write order.
TEST_F(SurveyRecorderTest, WrittenSurveysReadBackWholeInOrderAsNew) {
  TavloSurvey full = recordedSurvey("A");
  full.setInviteExpirationUtcMs(1800000000123);
  full.setViewedTimestampUtc("2027-01-15T08:00:00Z");
  recorder.writeSurvey(full);
  recorder.writeSurvey(recordedSurvey("B", std::nullopt));
  recorder.writeSurvey(recordedSurvey("C"));
  const auto stored = recorder.getSurveys(std::nullopt);
  // A survey sent without a priority is written but not offered.
  ASSERT_EQ(surveyIds(stored), (std::vector<std::string>{"A", "C"}));
  // Whole-value equality shows that the expiration and the viewed time survive the write and the
  // read.
  EXPECT_EQ(stored[0], full);
  EXPECT_EQ(surveyIds(recorder.getSurveys(FetchPredicate::textEquals("state", SurveyRecorder::kStateNew))),
            (std::vector<std::string>{"A", "C"}));
  auto moc = data.managedObjectContext();
  // A fetch straight on the context, run on its queue, skips getSurveys' filtering and shows that
  // B's record really was written.
  moc->performBlockAndWait([&] {
    auto b = moc->fetch(SurveyRecorder::kSurveyEntity, FetchPredicate::textEquals("surveyId", "B"));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value().size(), 1u);
  });
}

TEST_F(SurveyRecorderTest, MarkingAsOldChangesOnlyTheStateAndAnUnknownIdChangesNothing) {
  recorder.writeSurvey(recordedSurvey("A"));
  recorder.writeSurvey(recordedSurvey("B"));
  // An id that no record has is ignored without error, and marking A leaves B new.
  recorder.markSurveyAsOld("A");
  recorder.markSurveyAsOld("nobody");
  EXPECT_EQ(surveyIds(recorder.getSurveys(FetchPredicate::textEquals("state", SurveyRecorder::kStateNew))),
            std::vector<std::string>{"B"});
  recorder.markAllSurveysAsOld();
  EXPECT_EQ(recorder.getSurveys(FetchPredicate::textEquals("state", SurveyRecorder::kStateNew)).size(), 0u);
  // Marking only changes state: both records still come back with no predicate.
  EXPECT_EQ(recorder.getSurveys(std::nullopt).size(), 2u);
}

TEST_F(SurveyRecorderTest, DeletingByIdAndDeletingAllLeaveNothingOfThem) {
  recorder.writeSurvey(recordedSurvey("A"));
  recorder.writeSurvey(recordedSurvey("B", std::nullopt));
  recorder.writeSurvey(recordedSurvey("C"));
  recorder.writeSurvey(recordedSurvey("D"));
  // The survey passed is a fresh value built like the stored one, so the stored record is found
  // from what the value carries, not from the object that was written.
  recorder.deleteSurveys({recordedSurvey("A")});
  EXPECT_EQ(surveyIds(recorder.getSurveys(std::nullopt)), (std::vector<std::string>{"C", "D"}));
  // Traces are switched on only now, and the lines below are read back filtered by class and
  // method name.
  testing::enableConsoleTraces();
  recorder.deleteAllSurveys();
  EXPECT_EQ(recorder.getSurveys(std::nullopt).size(), 0u);
  // One line per survey the host could see; none for the record it could not.
  EXPECT_EQ(testing::tracesOf(sandbox.console().consoleLines(), "SurveyRecorder", "deleteAllSurveys()"),
            (std::vector<std::string>{"Successfully remove C survey object from core data",
                                      "Successfully remove D survey object from core data"}));
  // Nothing is left in the file either, not even the record that reads as no
  // survey: every download would otherwise add to those.
  auto moc = data.managedObjectContext();
  moc->performBlockAndWait([&] {
    auto all = moc->fetch(SurveyRecorder::kSurveyEntity, std::nullopt);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().size(), 0u);
  });
}

// Counts the transactions a store is asked to apply.
struct CountingStore final : IPersistentStore {
  explicit CountingStore(std::shared_ptr<IPersistentStore> inner) : inner(std::move(inner)) {}
  const ObjectModel& model() const override { return inner->model(); }
  const std::string& identifier() const override { return inner->identifier(); }
  Result<std::vector<StoredObject>> fetch(const std::string& entity,
                                          const std::optional<FetchPredicate>& predicate) override {
    return inner->fetch(entity, predicate);
  }
  Result<StoredObject> fetchRow(const std::string& entity, std::int64_t row) override {
    return inner->fetchRow(entity, row);
  }
  // Only apply increments the counter; each other override forwards unchanged, so the count is of
  // transactions sent to the store and never of reads.
  Result<std::vector<std::int64_t>> apply(const ObjectChanges& changes) override {
    ++applied;
    return inner->apply(changes);
  }
  // Shared ownership of the wrapped store. The test below wraps the controller's own coordinator,
  // so counted writes reach the same store the fixture uses.
  std::shared_ptr<IPersistentStore> inner;
  int applied = 0;
};

// After A is marked old, writing A again moves it behind B, gives it the new title and puts it
// back in the new state.
TEST_F(SurveyRecorderTest, AnIdWrittenAgainReplacesItsRecordWithTheNewSurvey) {
  recorder.writeSurvey(recordedSurvey("A"));
  recorder.writeSurvey(recordedSurvey("B"));
  recorder.markSurveyAsOld("A");
  TavloSurvey newer = recordedSurvey("A");
  newer.setSurveyTitle("newer title");
  recorder.writeSurvey(newer);
  const auto stored = recorder.getSurveys(std::nullopt);
  ASSERT_EQ(surveyIds(stored), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(stored[1], newer);
  EXPECT_EQ(surveyIds(recorder.getSurveys(FetchPredicate::textEquals("state", SurveyRecorder::kStateNew))),
            (std::vector<std::string>{"B", "A"}));
}

TEST_F(SurveyRecorderTest, ReplacingAllKeepsOneRecordPerIdAndSavesOnce) {
  auto store = std::make_shared<CountingStore>(data.persistentStoreCoordinator());
  // A second recorder, on its own serial queue, whose every save passes through the counting
  // store.
  SurveyRecorder counted(makeObjectContext(sandbox.sim().dispatch->makeSerialQueue("tavlo:test"), store));
  counted.writeSurvey(recordedSurvey("OLD"));
  std::vector<TavloSurvey> answer;
  // Odd i gives the id "odd" and even i gives "S0", "S2" … "S48". That makes 25 distinct ids plus
  // 25 copies of one id, and the last entry, i = 49, is an "odd" one.
  for (int i = 0; i < 50; ++i) answer.push_back(recordedSurvey(i % 2 ? "odd" : "S" + std::to_string(i)));
  answer.back().setSurveyTitle("the last odd");
  // Taken after OLD was written, so only the replacement's transactions count.
  const int before = store->applied;
  counted.replaceAllSurveys(answer);
  // All 50 entries, the removal of OLD and the merging of the repeated id reach the store as one
  // transaction.
  EXPECT_EQ(store->applied - before, 1);
  const auto stored = counted.getSurveys(std::nullopt);
  // 25 even ids, and one "odd": the last of them, where it last came.
  ASSERT_EQ(stored.size(), 26u);
  EXPECT_EQ(stored.front().surveyId(), "S0");
  EXPECT_EQ(stored.back().surveyId(), "odd");
  EXPECT_EQ(stored.back().surveyTitle(), "the last odd");
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const TavloSurvey& s) { return s.surveyId() == "OLD"; }), 0);
  // Nothing at all replaces everything.
  counted.replaceAllSurveys({});
  EXPECT_EQ(counted.getSurveys(std::nullopt).size(), 0u);
}

// A context built with no store: every call below must return, and reads come back empty.
TEST_F(SurveyRecorderTest, WithoutAStoreEveryOperationReturnsAndReadsNothing) {
  SurveyRecorder storeless(makeObjectContext(sandbox.sim().dispatch->makeSerialQueue("tavlo:test"), nullptr));
  storeless.writeSurvey(recordedSurvey("A"));
  storeless.replaceAllSurveys({recordedSurvey("B")});
  storeless.deleteSurveys({recordedSurvey("A")});
  storeless.deleteAllSurveys();
  storeless.markAllSurveysAsOld();
  EXPECT_EQ(storeless.getSurveys(std::nullopt).size(), 0u);
}

}  // namespace
}  // namespace murro
