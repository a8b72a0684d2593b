// The object database seam over SQLite, on the simulated queues: stores,
// contexts, the two predicates, identities, transactions and bad files.
#include "platform/ObjectDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "platform/sim/SimDispatch.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using std::chrono::seconds;

// Built once, on first call, as a function-local static, and returned by reference. Every store
// opened by these tests shares one model: a Note with one attribute of each kind and a Tag with
// one text attribute.
const ObjectModel& testModel() {
  static const ObjectModel model{"TestModel",
                                 {{"Note",
                                   {{"title", AttributeKind::text},
                                    {"count", AttributeKind::integer},
                                    {"done", AttributeKind::boolean},
                                    {"weight", AttributeKind::real},
                                    {"due", AttributeKind::date}}},
                                  {"Tag", {{"label", AttributeKind::text}}}}};
  return model;
}

// Serves both as the simulated clock's start and as the date saved. The quarter second checks that
// a date keeps its fraction through a save and read-back, compared with `==`.
const Date kDue = dateFromUnixSeconds(1800000000.25);

// Each test gets its own scratch directory, simulated clock and simulated dispatch. Queue work
// runs only when the dispatch is drained or a blocking call runs it. `clock` must stay declared
// before `dispatch`, which is built from it.
struct ObjectDatabaseTest : ::testing::Test {
  testing::ScratchDir dir;
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(kDue);
  std::shared_ptr<SimDispatch> dispatch = std::make_shared<SimDispatch>(clock);
  std::string path = dir.file("Documents/Test.sqlite");

  // Every open here passes the same 50 ms. A failed open records a non-fatal failure and returns
  // null, so callers can still `ASSERT` on the pointer.
  std::shared_ptr<IPersistentStore> open(const std::string& at) {
    auto store = openSqliteStore(testModel(), at, std::chrono::milliseconds(50));
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return store.ok() ? store.value() : nullptr;
  }
  // Each call makes a new serial queue, all with the same label. A null store is allowed and gives
  // a context whose operations fail.
  std::shared_ptr<IObjectContext> context(std::shared_ptr<IPersistentStore> store) {
    return makeObjectContext(dispatch->makeSerialQueue("tavlo:test-context"), std::move(store));
  }
  std::shared_ptr<IObjectContext> openContext() { return context(open(path)); }

  // Inserts notes with these titles (and `due` dates), saving once.
  static void insertNotes(IObjectContext& moc, const std::vector<std::pair<std::string, std::optional<Date>>>& notes) {
    // An `ASSERT` inside the block returns only from the block. A failed insert skips the save,
    // and the caller carries on.
    moc.performBlockAndWait([&] {
      for (const auto& [title, due] : notes) {
        auto note = moc.insertNewObject("Note");
        ASSERT_TRUE(note);
        note->setValue("title", title);
        // Notes given no date leave `due` unset. The date predicates rely on that.
        if (due) note->setValue("due", *due);
      }
      auto saved = moc.save();
      ASSERT_TRUE(saved.ok()) << saved.error();
    });
  }
  static std::vector<std::string> titles(IObjectContext& moc, const std::optional<FetchPredicate>& predicate) {
    std::vector<std::string> out;
    moc.performBlockAndWait([&] {
      auto notes = moc.fetch("Note", predicate);
      ASSERT_TRUE(notes.ok()) << notes.error();
      for (const auto& n : notes.value()) out.push_back(n->stringValue("title").value_or("<none>"));
    });
    return out;
  }
};

TEST_F(ObjectDatabaseTest, SavedAttributesReadBackWithTheirKindsAndAnIdentity) {
  auto moc = openContext();
  std::shared_ptr<ManagedObject> inserted;
  moc->performBlockAndWait([&] {
    inserted = moc->insertNewObject("Note");
    inserted->setValue("title", std::string("groceries"));
    inserted->setValue("count", std::int64_t{-7});
    inserted->setValue("done", std::int64_t{1});
    inserted->setValue("weight", 0.1);
    inserted->setValue("due", kDue);
    // An inserted object has no identity until a save gives it one.
    EXPECT_FALSE(inserted->objectId());
    ASSERT_TRUE(moc->save().ok());
    // A successful save leaves no pending changes.
    EXPECT_FALSE(moc->hasChanges());
  });
  ASSERT_TRUE(inserted->objectId());

  // A second store on the same file, as a second controller would open it.
  auto other = openContext();
  other->performBlockAndWait([&] {
    auto notes = other->fetch("Note", std::nullopt);
    ASSERT_TRUE(notes.ok());
    ASSERT_EQ(notes.value().size(), 1u);
    const auto& n = *notes.value()[0];
    EXPECT_EQ(n.stringValue("title"), "groceries");
    EXPECT_EQ(n.integerValue("count"), -7);
    EXPECT_EQ(n.boolValue("done"), true);
    // Exact equality on 0.1 shows the real is stored without loss, not rounded.
    EXPECT_EQ(n.numberValue("weight"), 0.1);
    EXPECT_EQ(n.dateValue("due"), kDue);
    // The identity read by a second store on the file equals the one the first store assigned.
    EXPECT_EQ(n.objectId(), inserted->objectId());
    // Typed reads of another kind answer none rather than converting.
    EXPECT_EQ(n.stringValue("count"), std::nullopt);
    EXPECT_EQ(n.dateValue("weight"), std::nullopt);
  });
}

TEST_F(ObjectDatabaseTest, PredicatesFilterByTextEqualityAndStrictlyEarlierDates) {
  auto moc = openContext();
  const Date t = kDue;
  // Three dates one second apart around `t`, a title made of SQL syntax, and an undated "A" that
  // differs from "a" only in case.
  insertNotes(*moc,
              {{"a", t - seconds(1)}, {"b", t}, {"a'); DROP TABLE Note; --", t + seconds(1)}, {"A", std::nullopt}});
  struct Case {
    const char* name;
    std::optional<FetchPredicate> predicate;
    std::vector<std::string> expected;
  };
  // With no predicate, notes come back in the order they were saved. "one microsecond later" moves
  // the bound just past b's date `t`, so b now counts as earlier. "a missing date" sets the bound
  // a year later, which covers every dated note but never the undated "A".
  const std::vector<Case> cases{
      {"none fetches all in save order", std::nullopt, {"a", "b", "a'); DROP TABLE Note; --", "A"}},
      {"equality is exact and case-sensitive", FetchPredicate::textEquals("title", "a"), {"a"}},
      {"a value is data, never SQL",
       FetchPredicate::textEquals("title", "a'); DROP TABLE Note; --"),
       {"a'); DROP TABLE Note; --"}},
      {"no match", FetchPredicate::textEquals("title", "z"), {}},
      {"the equal date is not earlier", FetchPredicate::dateEarlierThan("due", t), {"a"}},
      {"one microsecond later includes it",
       FetchPredicate::dateEarlierThan("due", t + std::chrono::microseconds(1)),
       {"a", "b"}},
      {"a missing date never matches",
       FetchPredicate::dateEarlierThan("due", t + std::chrono::hours(24 * 365)),
       {"a", "b", "a'); DROP TABLE Note; --"}},
  };
  // All cases fetch through the one context. The case name is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(titles(*moc, c.predicate), c.expected) << c.name;
}

TEST_F(ObjectDatabaseTest, PredicatesOnAttributesOfAnotherKindOrUnknownAreErrors) {
  auto moc = openContext();
  insertNotes(*moc, {{"a", kDue}});
  // `count` is an integer and `title` is text. A predicate of the wrong kind, or on an unknown
  // attribute, must fail rather than match nothing.
  for (const auto& predicate :
       {FetchPredicate::textEquals("count", "1"), FetchPredicate::dateEarlierThan("title", kDue),
        FetchPredicate::textEquals("missing", "a")}) {
    moc->performBlockAndWait([&] { EXPECT_FALSE(moc->fetch("Note", predicate).ok()) << predicate.attribute; });
  }
  // An entity the model lacks fails the fetch too.
  moc->performBlockAndWait([&] { EXPECT_FALSE(moc->fetch("Nothing", std::nullopt).ok()); });
}

TEST_F(ObjectDatabaseTest, ASaveWithOneBadValueWritesNothingAndIsNotRetriedLater) {
  auto moc = openContext();
  struct Case {
    const char* name;
    const char* key;
    AttributeValue value;
  };
  // Each case pairs an otherwise good insert with one bad value. The save must be refused as a
  // whole.
  const std::vector<Case> cases{
      {"text into an integer", "count", std::string("7")},
      {"a boolean other than 0 or 1", "done", std::int64_t{2}},
      {"NaN, which SQLite would store as nothing", "weight", std::nan("")},
      {"a number into a date", "due", 3.5},
      {"an attribute the entity lacks", "colour", std::string("red")},
  };
  // Every case runs on the same context. If a failed save left its inserts pending, the next case
  // would save them.
  for (const auto& c : cases) {
    moc->performBlockAndWait([&] {
      auto good = moc->insertNewObject("Note");
      good->setValue("title", std::string("good"));
      auto bad = moc->insertNewObject("Note");
      bad->setValue(c.key, c.value);
      auto saved = moc->save();
      EXPECT_FALSE(saved.ok()) << c.name;
      // After the refused save no changes are pending, so the rejected inserts are dropped rather
      // than kept for a retry.
      EXPECT_FALSE(moc->hasChanges()) << c.name;
      // The good object never receives an identity, because nothing was written.
      EXPECT_FALSE(good->objectId()) << c.name;
    });
    // A fresh fetch finds no notes at all: neither the good nor the bad row reached the file.
    EXPECT_TRUE(titles(*moc, std::nullopt).empty()) << c.name;
  }
  // The failed work is gone: the next save carries only what came after.
  insertNotes(*moc, {{"later", std::nullopt}});
  // Only "later" is found, so none of the five failed batches came back with the next save.
  EXPECT_EQ(titles(*moc, std::nullopt), std::vector<std::string>{"later"});
}

TEST_F(ObjectDatabaseTest, ChangesAndDeletionsOfFetchedObjectsBecomeDurableTogether) {
  auto moc = openContext();
  insertNotes(*moc, {{"keep", std::nullopt}, {"drop", std::nullopt}});
  moc->performBlockAndWait([&] {
    // `value()` is taken without a check. The two notes were just saved, in this order.
    auto notes = moc->fetch("Note", std::nullopt).value();
    notes[0]->setValue("title", std::string("kept"));
    notes[0]->setValue("count", std::int64_t{3});
    // The title change, the count and the deletion are all pending together and go out in one
    // save.
    moc->deleteObject(notes[1]);
    notes.clear();  // a changed object is saved even when its holder let go
    ASSERT_TRUE(moc->save().ok());
  });
  auto other = openContext();
  // A context on a newly opened store sees both the change and the deletion after that single
  // save.
  EXPECT_EQ(titles(*other, std::nullopt), std::vector<std::string>{"kept"});
  // Clearing an attribute stores it as absent.
  moc->performBlockAndWait([&] {
    // `at(0)` throws if the fetch came back empty. Only "kept" should remain.
    auto note = moc->fetch("Note", std::nullopt).value().at(0);
    // Setting `std::nullopt` clears the attribute, and the save stores it as absent.
    note->setValue("count", std::nullopt);
    ASSERT_TRUE(moc->save().ok());
  });
  other->performBlockAndWait(
      [&] { EXPECT_EQ(other->fetch("Note", std::nullopt).value().at(0)->value("count"), nullptr); });
}

TEST_F(ObjectDatabaseTest, IdentitiesResolveFromTheirUriInAnyStoreOnTheFileAndMissingOnesAreErrors) {
  auto moc = openContext();
  std::shared_ptr<ManagedObject> first, second;
  moc->performBlockAndWait([&] {
    first = moc->insertNewObject("Note");
    second = moc->insertNewObject("Note");
    first->setValue("title", std::string("first"));
    second->setValue("title", std::string("second"));
    ASSERT_TRUE(moc->save().ok());
  });
  // The URI is taken from the object's identity after the save gave it one.
  const std::string uri = second->objectId()->uriRepresentation();
  auto parsed = ObjectId::fromUriRepresentation(uri);
  ASSERT_TRUE(parsed.ok());
  // Parsing the URI gives back an identity equal to the original.
  EXPECT_EQ(parsed.value(), *second->objectId());

  auto other = openContext();
  other->performBlockAndWait([&] {
    // A different store on the same file resolves the parsed identity to the same row.
    auto found = other->existingObject(parsed.value());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value()->stringValue("title"), "second");
    other->deleteObject(found.value());
    ASSERT_TRUE(other->save().ok());
  });
  // The last row was deleted: a new object must not inherit its identity.
  insertNotes(*moc, {{"third", std::nullopt}});
  moc->performBlockAndWait([&] {
    auto gone = moc->existingObject(parsed.value());
    ASSERT_FALSE(gone.ok());
    // The error names the URI it could not resolve.
    EXPECT_NE(gone.error().find(uri), std::string::npos);
    ObjectId foreign = parsed.value();
    // The same entity and number under another store identifier must not resolve.
    foreign.storeIdentifier = "ANOTHERSTORE";
    EXPECT_FALSE(moc->existingObject(foreign).ok());
  });
  // Each string breaks one part of the form the identities produce: an empty string, no path, no
  // number after "p", zero, a number without "p", trailing text, no entity, another scheme, and a
  // number too large for 64 bits.
  for (const char* bad : {"", "x-murro-objectdb://", "x-murro-objectdb://S/Note/p", "x-murro-objectdb://S/Note/p0",
                          "x-murro-objectdb://S/Note/7", "x-murro-objectdb://S/Note/p7x", "x-murro-objectdb://S/p7",
                          "http://S/Note/p7", "x-murro-objectdb://S/Note/p99999999999999999999999"})
    EXPECT_FALSE(ObjectId::fromUriRepresentation(bad).ok()) << bad;
}

TEST_F(ObjectDatabaseTest, WorkRunsOnTheContextQueueInOrderAndOnlyWhenDrained) {
  auto moc = openContext();
  std::vector<int> order;
  // `performBlock` only queues work. It does not run until the queue is drained.
  moc->performBlock([&] { order.push_back(1); });
  moc->performBlock([&] {
    order.push_back(2);
    // Waiting from the queue itself runs at once rather than waiting for itself.
    moc->performBlockAndWait([&] { order.push_back(3); });
  });
  // Nothing has run yet, since the simulated queue has not been drained.
  EXPECT_TRUE(order.empty());
  // A blocking call runs what was queued before it first.
  moc->performBlockAndWait([&] { order.push_back(4); });
  // Block 3 was waited on from inside block 2, on the same queue, so it ran in place between 2 and
  // 4.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  moc->performBlock([&] { order.push_back(5); });
  // A queued block with no blocking call after it runs only once the dispatch is drained.
  dispatch->runUntilIdle();
  EXPECT_EQ(order.back(), 5);
}

TEST_F(ObjectDatabaseTest, AContextWithoutAStoreFailsEveryOperationWithoutCrashing) {
  // A context built with a null store.
  auto moc = context(nullptr);
  moc->performBlockAndWait([&] {
    EXPECT_EQ(moc->persistentStore(), nullptr);
    // With no store, inserting gives null rather than an object.
    EXPECT_EQ(moc->insertNewObject("Note"), nullptr);
    EXPECT_FALSE(moc->fetch("Note", std::nullopt).ok());
    EXPECT_FALSE(moc->existingObject(ObjectId{"S", "Note", 1}).ok());
    EXPECT_TRUE(moc->save().ok());  // nothing to save
  });
  auto withStore = openContext();
  // With a store, an entity the model lacks still gives null.
  withStore->performBlockAndWait([&] { EXPECT_EQ(withStore->insertNewObject("Nothing"), nullptr); });
}

TEST_F(ObjectDatabaseTest, AFileThatIsNotADatabaseIsAnErrorAndIsLeftAsItWas) {
  const std::string content = "these are the host's notes, not a database\n";
  // Writes plain text where the database file would be.
  dir.write("Documents/Test.sqlite", content);
  auto store = openSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_FALSE(store.ok());
  // The error names the file and says it is not a database.
  EXPECT_NE(store.error().find("Test.sqlite"), std::string::npos);
  EXPECT_NE(store.error().find("not a database"), std::string::npos) << store.error();
  // A failed open leaves the file's bytes untouched.
  EXPECT_EQ(dir.read("Documents/Test.sqlite"), content);
}

TEST_F(ObjectDatabaseTest, AFileHeldLockedByAnotherConnectionIsAnErrorNotAHang) {
  // Another process's exclusive hold on a database in rollback-journal mode.
  sqlite3* holder = nullptr;
  std::filesystem::create_directories(dir.file("Documents"));
  // A separate raw connection creates the file. It sits in the `Documents` folder made on the line
  // above.
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // Exclusive locking mode plus an open exclusive transaction that has written a table keeps the
  // file locked against every other connection.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE other (x);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // The open must fail within its 50 ms and report a lock, not block until the holder lets go.
  auto store = openSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.error().find("locked"), std::string::npos) << store.error();
  // Committing and closing releases the lock. The open after it must then succeed on the same
  // file.
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once released, the same file opens and keeps the other table.
  EXPECT_TRUE(openSqliteStore(testModel(), path, std::chrono::milliseconds(50)).ok());
}

TEST_F(ObjectDatabaseTest, AFileFromAnEarlierModelGainsTheNewAttributesAndKeepsItsObjects) {
  // An earlier model under the same name, whose Note has only a title.
  const ObjectModel older{"TestModel", {{"Note", {{"title", AttributeKind::text}}}}};
  {
    auto store = openSqliteStore(older, path);
    ASSERT_TRUE(store.ok());
    insertNotes(*context(store.value()), {{"old", std::nullopt}});
  }
  auto moc = openContext();
  insertNotes(*moc, {{"new", kDue}});
  // The old row survives gaining the new columns and still comes first.
  EXPECT_EQ(titles(*moc, std::nullopt), (std::vector<std::string>{"old", "new"}));
  // The old note has no `due`, so only "new" is earlier than the bound.
  EXPECT_EQ(titles(*moc, FetchPredicate::dateEarlierThan("due", kDue + seconds(1))), std::vector<std::string>{"new"});
}

// The file a damaged database leaves, and what must happen to it.
struct DamagedFile {
  // Doubles as the test's name through the instantiation's name generator and `PrintTo`.
  const char* name;
  // Lays the file (and any companions) at the test's path.
  std::function<void(ObjectDatabaseTest&)> make;
  bool replaced;              // moved aside and a fresh store made; else left exactly as it was
  // A fragment the replacement note must contain. Empty for files that are kept.
  const char* says;           // in the replacement note
  std::size_t notesKept = 0;  // when not replaced: the notes the store still finds
};

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens its own connection, runs the statements and closes it. SQLite's error text is printed with
// a failure and then freed.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A database as the store really writes it, with enough notes to fill pages.
void writeRealStore(ObjectDatabaseTest& t, const std::string& at, int notes) {
  // Each title is about 200 bytes, so with 200 notes the file spans many pages.
  auto store = t.open(at);
  ASSERT_TRUE(store);
  std::vector<std::pair<std::string, std::optional<Date>>> many;
  for (int i = 0; i < notes; ++i) many.push_back({"note " + std::to_string(i) + std::string(200, 'x'), kDue});
  ObjectDatabaseTest::insertNotes(*t.context(store), many);
}

const DamagedFile kDamagedFiles[] = {
    {"Garbage", [](ObjectDatabaseTest& t) { t.dir.write("Documents/Test.sqlite", std::string(5000, '\x5a')); }, true,
     "file is not a database"},
    {"GarbageWithAWriteAheadLogAndIndexLeftBeside",
     [](ObjectDatabaseTest& t) {
       // A live log with a committed change to one page of the old file:
       // nothing of it may reach the fresh file.
       const std::string old = t.dir.file("Documents/Old.sqlite");
       // Builds a real store beside the test's path. Its log will be borrowed.
       writeRealStore(t, old, 200);
       sqlite3* db = nullptr;
       ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
       // With automatic checkpoints off, the update stays only in the write-ahead log.
       ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE Note SET title = 'changed' WHERE pk = 150;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
       // The log and its index are copied while the connection is open. Closing the last
       // connection would move the log into the file and remove it.
       std::filesystem::copy_file(old + "-wal", t.path + "-wal");
       std::filesystem::copy_file(old + "-shm", t.path + "-shm");
       sqlite3_close(db);
       // The main file is then replaced with garbage, which the borrowed log cannot make good.
       t.dir.write("Documents/Test.sqlite", std::string(8192, '\x5a'));
     },
     true, "file is not a database"},
    {"TruncatedToHalf",
     [](ObjectDatabaseTest& t) {
       writeRealStore(t, t.path, 200);
       // Cutting a real file in half leaves pages that its header says exist missing.
       std::filesystem::resize_file(t.path, std::filesystem::file_size(t.path) / 2);
     },
     true, "malformed"},
    {"TruncatedInsideItsHeader",
     [](ObjectDatabaseTest& t) {
       writeRealStore(t, t.path, 3);
       // 50 bytes is shorter than SQLite's 100-byte file header.
       std::filesystem::resize_file(t.path, 50);
     },
     true, "malformed"},
    {"APageOverwritten",
     [](ObjectDatabaseTest& t) {
       writeRealStore(t, t.path, 200);
       std::fstream f(t.path, std::ios::in | std::ios::out | std::ios::binary);
       // At 4096-byte pages, this overwrites the whole fourth page of a real store.
       f.seekp(4096 * 3);
       f << std::string(4096, '\xff');
     },
     true, "malformed"},
    {"ATableWithoutItsIdentity",
     [](ObjectDatabaseTest& t) {
       std::filesystem::create_directories(t.dir.file("Documents"));
       // A Note table with no `pk` column cannot serve the model's identities.
       runSql(t.path, "CREATE TABLE Note (title TEXT); INSERT INTO Note VALUES ('no key');");
     },
     true, "its table Note has no pk key"},
    {"AMetadataTableOfAnotherLayout",
     [](ObjectDatabaseTest& t) {
       std::filesystem::create_directories(t.dir.file("Documents"));
       // A metadata table without `key` and `value` columns.
       runSql(t.path, "CREATE TABLE murro_metadata (something TEXT);");
     },
     true, "its table murro_metadata has no key and value"},
    {"AViewWhereATableBelongs",
     [](ObjectDatabaseTest& t) {
       std::filesystem::create_directories(t.dir.file("Documents"));
       // A view takes the name Note, so no Note table can be made there.
       runSql(t.path, "CREATE VIEW Note AS SELECT 1 AS pk, 'x' AS title;");
     },
     true, "a view named Note stands where a table belongs"},
    // Not the file's fault, or nothing lost by using it: left where it is.
    {"GarbageMaskedByAWriteAheadLogHoldingTheWholeDatabase",
     [](ObjectDatabaseTest& t) {
       // Every page of a new database is still in its log: SQLite reads the
       // database from there, whatever the main file holds.
       const std::string other = t.dir.file("Documents/Other.sqlite");
       // The store stays open while its log is copied, so every page of the new database is still
       // in the log.
       auto store = t.open(other);
       ASSERT_TRUE(store);
       ObjectDatabaseTest::insertNotes(*t.context(store), {{"from the log", kDue}});
       std::filesystem::copy_file(other + "-wal", t.path + "-wal");
       std::filesystem::copy_file(other + "-shm", t.path + "-shm");
       // With the log holding the whole database, the store must open and find the one note,
       // whatever this text in the main file says.
       t.dir.write("Documents/Test.sqlite", "SQLite format 3 is what this is not\n");
     },
     false, "", 1},
    {"Empty", [](ObjectDatabaseTest& t) { t.dir.write("Documents/Test.sqlite", ""); }, false, ""},
    {"ALaterVersionWithMoreTablesAndColumns",
     [](ObjectDatabaseTest& t) {
       // A file with an extra column and an extra table must be kept, along with its two notes.
       writeRealStore(t, t.path, 2);
       runSql(t.path,
              "ALTER TABLE Note ADD COLUMN colour TEXT; CREATE TABLE Future (x); INSERT INTO Future VALUES (1);");
     },
     false, "", 2},
    {"AnotherProgramsTables",
     [](ObjectDatabaseTest& t) {
       std::filesystem::create_directories(t.dir.file("Documents"));
       // Unrelated tables leave room for the model's own. The file is kept and no notes are found.
       runSql(t.path, "CREATE TABLE recipes (name TEXT); INSERT INTO recipes VALUES ('soup');");
     },
     false, ""},
};

// gtest prints the parameter through this: the case's name rather than its bytes.
void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.name; }

struct DamagedFileTest : ObjectDatabaseTest, ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, IsMovedAsideWithItsCompanionsOnlyWhenItCanNeverServe) {
  const DamagedFile& c = GetParam();
  // Lays the damaged file, and any companions, at `path`.
  c.make(*this);
  std::map<std::string, std::string> before;  // the file and its companions as they were
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (std::filesystem::exists(path + suffix)) before[suffix] = fileBytes(path + suffix);
  ASSERT_TRUE(before.count(""));

  auto opened = openOrReplaceSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_TRUE(opened.ok()) << opened.error();
  if (!c.replaced) {
    // A kept file gets no replacement note, and nothing is moved aside.
    EXPECT_FALSE(opened.value().replaced) << *opened.value().replaced;
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt-1"));
    auto moc = context(opened.value().store);
    // The kept store finds exactly the notes the case expects, and it can still save and fetch.
    EXPECT_EQ(titles(*moc, std::nullopt).size(), c.notesKept);
    insertNotes(*moc, {{"added", kDue}});
    EXPECT_EQ(titles(*moc, FetchPredicate::textEquals("title", "added")), std::vector<std::string>{"added"});
    return;
  }
  ASSERT_TRUE(opened.value().replaced);
  const std::string& note = *opened.value().replaced;
  EXPECT_NE(note.find("Test.sqlite"), std::string::npos) << note;
  EXPECT_NE(note.find("moved it to Test.sqlite.corrupt-1"), std::string::npos) << note;
  // The note names the file, where it was moved and what was wrong with it.
  EXPECT_NE(note.find(c.says), std::string::npos) << note;
  // Kept for diagnosis. SQLite itself plays a leftover log into the file (and
  // removes it) when the connection that found the damage closes: beyond the
  // damaged bytes, never over them. A companion it left is moved beside the
  // file, where SQLite looks for it; none stays for the fresh file.
  const bool hadCompanions = before.size() > 1;
  for (const auto& [suffix, bytes] : before) {
    const std::string aside = path + ".corrupt-1" + suffix;
    if (suffix.empty()) {
      EXPECT_EQ(hadCompanions ? fileBytes(aside).substr(0, bytes.size()) : fileBytes(aside), bytes);
      continue;
    }
    if (std::filesystem::exists(path + suffix)) {  // the fresh file's own
      // A companion now at `path` belongs to the fresh file and must not be the damaged one's.
      EXPECT_NE(fileBytes(path + suffix), bytes) << suffix;
    }
    if (std::filesystem::exists(aside)) {
      // A companion moved aside keeps its bytes exactly.
      EXPECT_EQ(fileBytes(aside), bytes) << aside;
    }
  }
  // A fresh, empty store that saves, and that the next launch opens as it is.
  auto moc = context(opened.value().store);
  // The replacement store starts empty, and it saves.
  EXPECT_EQ(titles(*moc, std::nullopt), std::vector<std::string>{});
  insertNotes(*moc, {{"after", kDue}});
  auto next = openOrReplaceSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_TRUE(next.ok()) << next.error();
  // The next open finds the fresh file sound and does not replace it again.
  EXPECT_FALSE(next.value().replaced);
  EXPECT_EQ(titles(*context(next.value().store), std::nullopt), std::vector<std::string>{"after"});
  // No second casualty is made.
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt-2"));
}

// Each instance is named after its case, from `name`.
INSTANTIATE_TEST_SUITE_P(ObjectDatabase, DamagedFileTest, ::testing::ValuesIn(kDamagedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectDatabaseTest, AFileHeldLockedIsNeverMovedAside) {
  sqlite3* holder = nullptr;
  std::filesystem::create_directories(dir.file("Documents"));
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE other (x);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // A locked file is an error, not damage: nothing is moved aside.
  auto opened = openOrReplaceSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("locked"), std::string::npos) << opened.error();
  EXPECT_FALSE(std::filesystem::exists(path + ".corrupt-1"));
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the lock is released, the same file opens as it is.
  auto later = openOrReplaceSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_FALSE(later.value().replaced);
}

TEST_F(ObjectDatabaseTest, AnEarlierCasualtyIsNeverOverwritten) {
  // An earlier moved-aside file already holds the first name.
  dir.write("Documents/Test.sqlite.corrupt-1", "the first damaged file");
  dir.write("Documents/Test.sqlite", "the second damaged file, not a database either");
  auto opened = openOrReplaceSqliteStore(testModel(), path, std::chrono::milliseconds(50));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(opened.value().replaced);
  // The next free number, -2, is used, and the note names it.
  EXPECT_NE(opened.value().replaced->find("Test.sqlite.corrupt-2"), std::string::npos) << *opened.value().replaced;
  // The earlier casualty keeps its bytes, and the new one is moved to -2 with its own.
  EXPECT_EQ(dir.read("Documents/Test.sqlite.corrupt-1"), "the first damaged file");
  EXPECT_EQ(dir.read("Documents/Test.sqlite.corrupt-2"), "the second damaged file, not a database either");
}

}  // namespace
}  // namespace murro
