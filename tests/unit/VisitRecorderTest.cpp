// The visit store in a simulated sandbox: <sandbox>/Documents/VisitModel.sqlite,
// checked through the SDK and through the sqlite3 command-line tool.
#include "visits/VisitRecorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/AppClock.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "sdk/RunnerContext.h"
#include "support/TestSandbox.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using std::chrono::seconds;
using testing::runCommand;
using testing::TestSandbox;

// A configuration manager that answers one fixed configuration.
class VisitConfigurationManager final : public IConfigurationManager {
 public:
  // Only skipNaCheck is set, and every other field keeps Configuration's defaults. Passing nullopt
  // lets the recorder see the setting as absent rather than false.
  explicit VisitConfigurationManager(std::optional<bool> skipNaCheck) { config_.skipNaCheck = skipNaCheck; }
  // The same stored configuration is returned on every call, so a recorder never sees a change
  // during a test.
  Configuration getConfiguration() override { return config_; }
  // Listeners are dropped because config_ is set only in the constructor, so there is never a
  // change to report.
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}

 private:
  Configuration config_;
};

Visit recordedVisitAt(double latitude, double longitude, std::string id, Date eventDate, bool departed = true) {
  const Date arrival = eventDate - seconds(600);
  return Visit(latitude, longitude, 20, arrival, departed ? eventDate : Visit::noDeparture, "corr-" + id, id,
               "parent-" + id, false, true, eventDate, false);
}

// Keeps the order getVisits returned, so comparing with an expected list also checks ordering.
std::vector<std::string> visitIds(const std::vector<Visit>& visits) {
  std::vector<std::string> ids;
  for (const auto& v : visits) ids.push_back(v.visitId);
  return ids;
}

// Joins each traced error as "method: message", the form the tests compare against whole or by
// prefix.
std::vector<std::string> recordedErrorMessages() {
  std::vector<std::string> out;
  for (const auto& e : Tracer::errorManager().get()) out.push_back(e.method + ": " + e.message);
  return out;
}

// Each test gets a fresh sandbox, and dbPath is the file DataController("VisitModel") opens there.
// This lets the sqlite3 tool read the same database without going through the SDK.
struct VisitRecorderTest : ::testing::Test {
  TestSandbox sandbox;
  std::string dbPath = sandbox.dir() + "/Documents/VisitModel.sqlite";

  // Each call makes a new recorder on the controller's context, so several recorders may share one
  // store. entity names the table the rows go to, and skipNaCheck goes into the fixed
  // configuration.
  std::unique_ptr<VisitRecorder> recorder(DataController& controller, std::optional<bool> skipNaCheck = false,
                                          std::string entity = "Visit") {
    return std::make_unique<VisitRecorder>(std::move(entity), controller.managedObjectContext(),
                                           std::make_shared<VisitConfigurationManager>(skipNaCheck),
                                           std::make_shared<RegionChecker>());
  }
  // Saves and drains the context queue; the callback's answer, none when it was not called.
  std::optional<bool> save(VisitRecorder& r, const Visit& v) {
    std::optional<bool> answer;
    // The callback captures a local by reference, which works only because drain() runs it before
    // this frame returns.
    r.saveVisit(v, [&](bool ok) { answer = ok; });
    sandbox.drain();
    return answer;
  }
  // Works like save: it returns the callback's answer after draining, or nullopt if the recorder
  // never called back.
  std::optional<bool> prune(VisitRecorder& r, Date date) {
    std::optional<bool> answer;
    r.removeVisitsOlderThan(date, [&](bool ok) { answer = ok; });
    sandbox.drain();
    return answer;
  }
  std::string sqlite(const std::string& sql) {
    // For the shell, the path is single-quoted and the SQL double-quoted, so SQL here may use only
    // single quotes. Stderr is folded into the output so that a failing statement's message shows
    // in the EXPECT.
    auto result = runCommand("sqlite3 -batch '" + dbPath + "' \"" + sql + "\" 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }
};

TEST_F(VisitRecorderTest, ASavedVisitReadsBackEqualWithItsDerivedTypeAndNeverFake) {
  DataController controller("VisitModel");
  auto r = recorder(controller);
  const Date t = AppClock::now();
  Visit arriving = recordedVisitAt(40.7128, -74.006, "1", t, false);
  arriving.isFake = true;
  Visit leaving = recordedVisitAt(34.05, -118.25, "2", t + seconds(60));
  leaving.obfuscated = true;

  EXPECT_EQ(save(*r, arriving), true);
  EXPECT_EQ(save(*r, leaving), true);
  auto visits = r->getVisits();
  ASSERT_EQ(visits.size(), 2u);
  // Visit equality ignores dates and isFake, so this holds even though the stored copy lost the
  // fake flag.
  EXPECT_EQ(visits[0], arriving);
  EXPECT_EQ(visits[0].type(), VisitType::arrival);
  EXPECT_EQ(visits[0].departureDate, Visit::noDeparture);
  // Fakeness is not persisted: a visit saved with isFake true reads back false.
  EXPECT_FALSE(visits[0].isFake);
  EXPECT_EQ(visits[1], leaving);
  EXPECT_EQ(visits[1].type(), VisitType::departure);
  // Dates are checked one by one because == skips them. In the rows below, the leaving visit's
  // departureDate and eventDate are both 821692860, which is 60 seconds after the first visit's
  // 821692800.
  EXPECT_EQ(visits[1].arrivalDate, leaving.arrivalDate);
  EXPECT_EQ(visits[1].eventDate, leaving.eventDate);
  EXPECT_TRUE(recordedErrorMessages().empty());

  // An independent reader sees the rows as stored: types 1 and 2, flags as
  // 0/1, dates in seconds since 2001, the distant future for "not departed".
  EXPECT_EQ(sqlite("SELECT visitId, type, obfuscated, precise, departureDate, eventDate FROM Visit ORDER BY visitId"),
            "1|1|0|1|63113904000.0|821692800.0\n"
            "2|2|1|1|821692860.0|821692860.0\n");
  // WAL mode lets readers keep reading while another connection holds the write lock, which the
  // lock-holder test below expects.
  EXPECT_EQ(sqlite("PRAGMA journal_mode"), "wal\n");
}

TEST_F(VisitRecorderTest, OnlyVisitsInsideTheUnitedStatesBoxesAreReadUnlessTheCheckIsSkipped) {
  struct Place {
    const char* name;
    double latitude;
    double longitude;
    bool inside;
  };
  // Points exactly on a box edge count as inside, while 1e-7 degrees beyond one is outside, so the
  // box comparisons are inclusive. The outside list also covers gaps between boxes and points far
  // from any box.
  const Place places[] = {
      {"shared edge of the western and eastern boxes", 40, -100.73, true},
      {"shared edge of the eastern box and the southern band", 31.26, -90, true},
      {"western box, north-west corner", 48.96, -126.07, true},
      {"eastern box, north-east corner", 47.62698, -66.546929, true},
      {"southern band, south-west corner", 24.89, -105.75, true},
      {"Alaska, corner", 71.54, -168.08, true},
      {"Hawaii, corner", 17.92, -153.33, true},
      {"just west of the western box", 40, -126.0700001, false},
      {"north of the eastern box but under the western top", 48, -90, false},
      {"just south of the southern band", 24.8899999, -90, false},
      {"between the mainland and Alaska", 52, -130, false},
      {"Europe", 52.52, 13.405, false},
      {"nowhere", 0, 0, false},
  };
  DataController controller("VisitModel");
  auto strict = recorder(controller);
  // All three recorders share one context and so one store. They differ only in skipNaCheck:
  // false, true, and unset.
  auto lenient = recorder(controller, true);
  auto unset = recorder(controller, std::nullopt);
  const Date t = AppClock::now();
  std::vector<std::string> all, inside;
  // Ids run from 1 to 13 in table order, so each expected list keeps that order.
  int n = 0;
  for (const auto& p : places) {
    const std::string id = std::to_string(++n);
    // Every place saves successfully through the strict recorder, even Europe and 0,0, because the
    // region check filters on reading, not on saving.
    ASSERT_EQ(save(*strict, recordedVisitAt(p.latitude, p.longitude, id, t)), true) << p.name;
    all.push_back(id);
    if (p.inside) inside.push_back(id);
  }
  EXPECT_EQ(visitIds(strict->getVisits()), inside);
  EXPECT_EQ(visitIds(unset->getVisits()), inside);  // absent means the default: check
  // With the check skipped all 13 rows come back, which shows the others were stored and only
  // hidden.
  EXPECT_EQ(visitIds(lenient->getVisits()), all);
}

TEST_F(VisitRecorderTest, PruningRemovesOnlyVisitsWithAStrictlyEarlierEventDate) {
  DataController controller("VisitModel");
  auto r = recorder(controller);
  const Date t = AppClock::now();
  // The first test's rows hold values near 8.2e8 seconds, and a double there resolves about 1.2e-7
  // s, so this one-microsecond gap survives storage as a REAL.
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "older", t - std::chrono::microseconds(1))), true);
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "exact", t)), true);
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "newer", t + seconds(1))), true);

  EXPECT_EQ(prune(*r, t - seconds(3600)), true);  // earlier than all: nothing, still true
  EXPECT_EQ(visitIds(r->getVisits()), (std::vector<std::string>{"older", "exact", "newer"}));
  // The cutoff is exclusive: "older" at t minus 1 µs goes, and "exact" at t stays.
  EXPECT_EQ(prune(*r, t), true);
  EXPECT_EQ(visitIds(r->getVisits()), (std::vector<std::string>{"exact", "newer"}));
  // The rows are deleted from the file, not just hidden from getVisits.
  EXPECT_EQ(sqlite("SELECT count(*) FROM Visit"), "2\n");
}

TEST_F(VisitRecorderTest, SavesAndPrunesRunInOrderOnTheContextQueue) {
  DataController controller("VisitModel");
  auto r = recorder(controller);
  const Date t = AppClock::now();
  std::vector<std::string> done;
  // None of the three calls is drained, so each one only enqueues work. The callbacks record the
  // order in which they ran.
  r->saveVisit(recordedVisitAt(40, -90, "a", t), [&](bool) { done.push_back("save a"); });
  r->removeVisitsOlderThan(t + seconds(1), [&](bool) { done.push_back("prune"); });
  r->saveVisit(recordedVisitAt(40, -90, "b", t), [&](bool) { done.push_back("save b"); });
  EXPECT_TRUE(done.empty());  // nothing runs until the queue is drained
  // A read waits for the queued work, so it sees the store after all three.
  EXPECT_EQ(visitIds(r->getVisits()), std::vector<std::string>{"b"});
  // Order matters here. "a" and "b" share event date t, which is earlier than the cutoff t + 1 s,
  // yet only "a" is removed, because the prune ran before "b" was saved.
  EXPECT_EQ(done, (std::vector<std::string>{"save a", "prune", "save b"}));
}

TEST_F(VisitRecorderTest, TwoControllersOnOneFileSeeEachOthersSavedVisits) {
  DataController first("VisitModel");
  DataController second("VisitModel");
  auto a = recorder(first);
  auto b = recorder(second);
  // The coordinators are distinct but use one file, so whatever each sees of the other's writes
  // came through the database file.
  ASSERT_NE(first.persistentStoreCoordinator(), second.persistentStoreCoordinator());
  const Date t = AppClock::now();
  ASSERT_EQ(save(*a, recordedVisitAt(40, -90, "from-first", t)), true);
  EXPECT_EQ(visitIds(b->getVisits()), std::vector<std::string>{"from-first"});
  ASSERT_EQ(save(*b, recordedVisitAt(40, -90, "from-second", t + seconds(5))), true);
  EXPECT_EQ(visitIds(a->getVisits()), (std::vector<std::string>{"from-first", "from-second"}));
  // The cutoff t + 1 s removes "from-first" (event date t) and keeps "from-second" (t + 5 s). The
  // other controller sees the deletion.
  ASSERT_EQ(prune(*a, t + seconds(1)), true);
  EXPECT_EQ(visitIds(b->getVisits()), std::vector<std::string>{"from-second"});
}

TEST_F(VisitRecorderTest, VisitsSurviveARestartOnTheSameFile) {
  const Date t = AppClock::now();
  const Visit kept = recordedVisitAt(21.3, -157.85, "hawaii", t);
  {
    DataController controller("VisitModel");
    // The recorder is a temporary destroyed at the end of this statement, and the controller is
    // destroyed at the closing brace. Nothing from this session is open when the file is reopened.
    ASSERT_EQ(save(*recorder(controller), kept), true);
  }  // the store is closed with the controller
  ASSERT_TRUE(std::filesystem::exists(dbPath));
  DataController reopened("VisitModel");
  auto visits = recorder(reopened)->getVisits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0], kept);
  // Dates are compared apart from == because equality ignores them.
  EXPECT_EQ(visits[0].eventDate, kept.eventDate);
}

TEST_F(VisitRecorderTest, StoredRowsWithAMissingOrMistypedAttributeAreSkipped) {
  DataController controller("VisitModel");
  auto r = recorder(controller);
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "whole", AppClock::now())), true);
  // Rows another writer left incomplete or odd: copies of the good one, each spoiled once.
  const char* spoilers[] = {"visitId = NULL", "latitude = 'forty'", "precise = 2", "eventDate = 'yesterday'",
                            "arrivalDate = NULL"};
  // Each pass uses the sqlite3 tool, not the SDK. It copies the good row under visitId 'spoilt'
  // with INSERT ... SELECT, then applies the spoiler text through UPDATE.
  for (const char* spoil : spoilers) {
    sqlite(std::string("INSERT INTO Visit (latitude, longitude, accuracy, type, obfuscated, precise, arrivalDate, "
                       "departureDate, eventDate, correlationId, parentCorrelationId, visitId) SELECT latitude, "
                       "longitude, accuracy, type, obfuscated, precise, arrivalDate, departureDate, eventDate, "
                       "correlationId, parentCorrelationId, 'spoilt' FROM Visit WHERE visitId = 'whole'; "
                       "UPDATE Visit SET ") +
           spoil + " WHERE visitId = 'spoilt';");
  }
  // The file holds one good row plus five inserted copies.
  EXPECT_EQ(sqlite("SELECT count(*) FROM Visit"), "6\n");
  EXPECT_EQ(visitIds(r->getVisits()), std::vector<std::string>{"whole"});
  // Skipping the damaged rows traces nothing, so a bad row is left out silently rather than
  // reported.
  EXPECT_TRUE(recordedErrorMessages().empty());
}

TEST_F(VisitRecorderTest, AnotherEntityNameInsertsNothingAndSaysWhy) {
  DataController controller("VisitModel");
  // The model and context are the same, but this recorder is asked for an entity named Survey.
  auto r = recorder(controller, false, "Survey");
  // nullopt means the callback never ran: the failure is traced instead of answered.
  EXPECT_EQ(save(*r, recordedVisitAt(40, -90, "x", AppClock::now())), std::nullopt);
  EXPECT_EQ(recordedErrorMessages(),
            std::vector<std::string>{"saveVisit(_:callback:): couldn't create the Survey entity"});
  // Neither table gains a row.
  EXPECT_EQ(sqlite("SELECT (SELECT count(*) FROM Survey) + (SELECT count(*) FROM Visit)"), "0\n");
}

// A database file that is not SQLite (the write-ahead log checkpointed
// beside it): left in place it would make every launch fail the same way and
// store nothing, forever. It is moved aside with its companions, the reason
// is traced once, and visits are stored in a fresh file from then on.
TEST_F(VisitRecorderTest, AFileThatIsNotADatabaseIsMovedAsideAndVisitsAreStoredAgain) {
  const std::string content = "{\"this\": \"is not SQLite\"}";
  std::filesystem::create_directories(sandbox.dir() + "/Documents");
  // The temporary ofstream writes and closes at the end of the statement, so the bad file is
  // complete before the controller opens it.
  std::ofstream(dbPath, std::ios::binary) << content;
  // An empty write-ahead log sits beside the bad file, so moving the store aside must carry its
  // companions too.
  std::ofstream(dbPath + "-wal", std::ios::binary).flush();  // checkpointed: empty

  DataController controller("VisitModel");
  auto r = recorder(controller);
  // A coordinator exists despite the bad file, because the store is recreated after the move.
  ASSERT_NE(controller.persistentStoreCoordinator(), nullptr);
  const Date t = AppClock::now();
  EXPECT_EQ(save(*r, recordedVisitAt(40, -90, "kept", t)), true);
  EXPECT_EQ(visitIds(r->getVisits()), std::vector<std::string>{"kept"});

  const auto errors = recordedErrorMessages();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // rfind(prefix, 0) == 0 is a starts-with test, since it looks for the prefix only at position 0.
  EXPECT_EQ(errors[0].rfind("persistentStoreCoordinator: VisitModel.sqlite could not serve as the store (", 0), 0u)
      << errors[0];
  EXPECT_NE(errors[0].find("not a database"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("moved it to VisitModel.sqlite.corrupt-1"), std::string::npos) << errors[0];

  // The damaged file is kept for diagnosis; an independent reader finds the visit in the new one.
  std::ifstream in(dbPath + ".corrupt-1", std::ios::binary);
  // The moved file holds exactly the original bytes.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_TRUE(std::filesystem::exists(dbPath + ".corrupt-1-wal"));
  EXPECT_EQ(sqlite("SELECT visitId FROM Visit"), "kept\n");

  // The next launch opens the new file as it is.
  DataController next("VisitModel");
  // A fresh controller on the new file finds the visit, traces no new error and moves nothing. The
  // recovery happens once, not on every launch.
  EXPECT_EQ(visitIds(recorder(next)->getVisits()), std::vector<std::string>{"kept"});
  EXPECT_EQ(recordedErrorMessages().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dbPath + ".corrupt-2"));
}

// Another connection holding the file's lock, as another process would.
class LockHolder {
 public:
  // Opens a separate connection, which creates the file if it is absent, and runs sql on it. A
  // failure is recorded as a test failure, but the object is still built.
  LockHolder(const std::string& path, const char* sql) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  // ROLLBACK ends any transaction still open and so releases its lock before the connection
  // closes. Its result is ignored because there may be no transaction.
  ~LockHolder() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(VisitRecorderTest, AFileLockedWhenTheStoreOpensLeavesTheStoreEmptyWithErrorsTraced) {
  std::filesystem::create_directories(sandbox.dir() + "/Documents");
  // The Documents directory must exist before this open can create the file. The transaction stays
  // open until holder is destroyed, so the file stays locked for the whole test.
  LockHolder holder(dbPath, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE hostData (x);");
  DataController controller("VisitModel");
  auto r = recorder(controller);
  // Without a coordinator the save never answers.
  EXPECT_EQ(save(*r, recordedVisitAt(40, -90, "lost", AppClock::now())), std::nullopt);
  EXPECT_TRUE(r->getVisits().empty());
  const auto errors = recordedErrorMessages();
  // There is one error for the failed open, then one for each later call that found no
  // coordinator.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind("persistentStoreCoordinator: error while creating coordinator VisitModel.sqlite: ", 0), 0u)
      << errors[0];
  EXPECT_NE(errors[0].find("locked"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "saveVisit(_:callback:): nil persistent store coordinator");
  EXPECT_EQ(errors[2], "getVisits(): nil persistent store coordinator");
}

TEST_F(VisitRecorderTest, AWriterHoldingTheLockFailsASaveWhileReadsKeepTheSavedVisits) {
  DataController controller("VisitModel");
  auto r = recorder(controller);
  const Date t = AppClock::now();
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "before", t)), true);
  {
    // This transaction deletes every visit but is never committed; the destructor rolls it back at
    // the closing brace.
    LockHolder holder(dbPath, "BEGIN EXCLUSIVE; DELETE FROM Visit;");
    // The save answers false rather than not at all, unlike when the store never opened.
    EXPECT_EQ(save(*r, recordedVisitAt(40, -90, "during", t)), false);
    // Readers are not blocked by a writer, and never see its uncommitted work.
    EXPECT_EQ(visitIds(r->getVisits()), std::vector<std::string>{"before"});
  }
  const auto errors = recordedErrorMessages();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("saveVisit(_:callback:): error saving data ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("locked"), std::string::npos) << errors[0];
  // Once the lock is gone the store works again, without the failed visit.
  ASSERT_EQ(save(*r, recordedVisitAt(40, -90, "after", t)), true);
  // "during" is absent: the failed save left nothing behind.
  EXPECT_EQ(visitIds(r->getVisits()), (std::vector<std::string>{"before", "after"}));
}

TEST_F(VisitRecorderTest, AModelTheSdkDoesNotShipIsTracedAndLeavesNoStore) {
  DataController controller("NoSuchModel");
  // With no model loaded, no coordinator is built either.
  EXPECT_EQ(controller.managedObjectModel(), nullptr);
  EXPECT_EQ(controller.persistentStoreCoordinator(), nullptr);
  EXPECT_EQ(recorder(controller)->getVisits().size(), 0u);
  EXPECT_EQ(recordedErrorMessages(), (std::vector<std::string>{"managedObjectModel: no model named NoSuchModel found",
                                                               "getVisits(): nil persistent store coordinator"}));
  // No file is created for a model that failed to load.
  EXPECT_FALSE(std::filesystem::exists(sandbox.dir() + "/Documents/NoSuchModel.sqlite"));
}

TEST_F(VisitRecorderTest, TheComponentGraphHoldsTheVisitModelController) {
  // This controller comes from the shared component graph, not one built here, so the test checks
  // the wiring itself.
  auto controller = RunnerContext::shared().visitDataController;
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->modelName(), "VisitModel");
  // This recorder is constructed with only an entity name and a context, unlike the fixture's
  // helper.
  VisitRecorder r("Visit", controller->managedObjectContext());
  std::optional<bool> answer;
  r.saveVisit(recordedVisitAt(40, -90, "graph", AppClock::now()), [&](bool ok) { answer = ok; });
  // The queue is drained by hand because the fixture's save helper is not used.
  sandbox.drain();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(sqlite("SELECT visitId FROM Visit"), "graph\n");
}

}  // namespace
}  // namespace murro
