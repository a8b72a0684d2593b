// The object store over SQLite. One table per entity, named after it, with a
// column per attribute and the identity in "pk" (AUTOINCREMENT, so the row of
// a deleted object is never given to a new one and a kept identity cannot
// come to name another object). The file's identifier lives in its own table.
// Every SQL text is built from the model's names only; values are bound.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/InfoPlist.h"
#include "platform/ObjectDatabase.h"
#include "platform/Platform.h"
#include "platform/SqliteVfs.h"

namespace murro {
namespace {

constexpr const char* kIdentityColumn = "pk";
constexpr const char* kMetadataTable = "murro_metadata";
// Dates beyond this many seconds from 2001 (tens of thousands of years) do not
// fit the SDK's date type; such a stored number is read as a plain number.
constexpr double kLargestDateSeconds = 1e12;

std::string quoted(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char* columnType(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::text:
      return "TEXT";
    case AttributeKind::integer:
    case AttributeKind::boolean:
      return "INTEGER";
    case AttributeKind::real:
    case AttributeKind::date:
      return "REAL";
  }
  return "";
}

const char* kindName(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::text:
      return "text";
    case AttributeKind::integer:
      return "an integer";
    case AttributeKind::boolean:
      return "a boolean (0 or 1)";
    case AttributeKind::real:
      return "a number";
    case AttributeKind::date:
      return "a date";
  }
  return "";
}

// A prepared statement, finalized on every path out.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  int bind(int index, const std::optional<AttributeValue>& value) {
    if (!value) return sqlite3_bind_null(stmt_, index);
    struct Binder {
      sqlite3_stmt* s;
      int i;
      int operator()(const std::string& t) const {
        return sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      int operator()(std::int64_t n) const { return sqlite3_bind_int64(s, i, n); }
      int operator()(double d) const { return sqlite3_bind_double(s, i, d); }
      int operator()(Date d) const { return sqlite3_bind_double(s, i, referenceSeconds(d)); }
    };
    return std::visit(Binder{stmt_, index}, *value);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::optional<std::string> execute(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  std::string text = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return text;
}

class SqlitePersistentStore final : public IPersistentStore {
 public:
  SqlitePersistentStore(ObjectModel model, sqlite3* db, std::string identifier, std::shared_ptr<IFileSystem> fs)
      : fs_(std::move(fs)), model_(std::move(model)), db_(db), identifier_(std::move(identifier)) {}
  ~SqlitePersistentStore() override { sqlite3_close_v2(db_); }

  const ObjectModel& model() const override { return model_; }
  const std::string& identifier() const override { return identifier_; }

  Result<std::vector<StoredObject>> fetch(const std::string& entityName,
                                          const std::optional<FetchPredicate>& predicate) override {
    const EntityDescription* entity = model_.entity(entityName);
    if (!entity) return fail("the model has no entity " + entityName);
    std::string sql = selectFrom(*entity);
    if (predicate) {
      auto condition = whereClause(*entity, *predicate);
      if (!condition) return fail(condition.error());
      sql += condition.value();
    }
    sql += " ORDER BY " + quoted(kIdentityColumn);
    std::lock_guard<std::mutex> lock(mutex_);
    Statement stmt(db_, sql);
    if (!stmt.prepared()) return fail(lastError("fetching " + entityName));
    if (predicate && stmt.bind(1, predicate->value) != SQLITE_OK) return fail(lastError("fetching " + entityName));
    std::vector<StoredObject> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) rows.push_back(readRow(*entity, stmt.get()));
    if (rc != SQLITE_DONE) return fail(lastError("fetching " + entityName));
    return rows;
  }

  Result<StoredObject> fetchRow(const std::string& entityName, std::int64_t row) override {
    const EntityDescription* entity = model_.entity(entityName);
    if (!entity) return fail("the model has no entity " + entityName);
    const ObjectId id{identifier_, entityName, row};
    std::lock_guard<std::mutex> lock(mutex_);
    Statement stmt(db_, selectFrom(*entity) + " WHERE " + quoted(kIdentityColumn) + " = ?");
    if (!stmt.prepared() || sqlite3_bind_int64(stmt.get(), 1, row) != SQLITE_OK)
      return fail(lastError("looking up " + id.uriRepresentation()));
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) return readRow(*entity, stmt.get());
    if (rc == SQLITE_DONE) return fail("no object " + id.uriRepresentation());
    return fail(lastError("looking up " + id.uriRepresentation()));
  }

  Result<std::vector<std::int64_t>> apply(const ObjectChanges& changes) override {
    // Checked before the transaction starts: a bad value never half-applies.
    for (const auto& insert : changes.inserts)
      if (auto bad = checkValues(insert.entity, insert.values)) return fail(*bad);
    for (const auto& update : changes.updates)
      if (auto bad = checkValues(update.entity, update.values)) return fail(*bad);
    for (const auto& del : changes.deletes)
      if (!model_.entity(del.entity)) return fail("the model has no entity " + del.entity);

    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock at once (waiting up to the busy timeout),
    // rather than failing halfway when a read lock cannot be upgraded.
    if (auto bad = execute(db_, "BEGIN IMMEDIATE")) return fail("saving: " + *bad);
    std::vector<std::int64_t> rows;
    auto failed = [&](const std::string& what) -> Result<std::vector<std::int64_t>> {
      std::string message = lastError(what);
      if (!sqlite3_get_autocommit(db_)) execute(db_, "ROLLBACK");
      return fail(std::move(message));
    };
    for (const auto& insert : changes.inserts) {
      std::string columns;
      std::string params;
      for (const auto& [name, value] : insert.values) {
        columns += (columns.empty() ? "" : ", ") + quoted(name);
        params += params.empty() ? "?" : ", ?";
      }
      const std::string sql =
          columns.empty() ? "INSERT INTO " + quoted(insert.entity) + " DEFAULT VALUES"
                          : "INSERT INTO " + quoted(insert.entity) + " (" + columns + ") VALUES (" + params + ")";
      Statement stmt(db_, sql);
      if (!stmt.prepared()) return failed("inserting " + insert.entity);
      int index = 1;
      for (const auto& [name, value] : insert.values)
        if (stmt.bind(index++, value) != SQLITE_OK) return failed("inserting " + insert.entity);
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) return failed("inserting " + insert.entity);
      rows.push_back(sqlite3_last_insert_rowid(db_));
    }
    for (const auto& update : changes.updates) {
      if (update.values.empty()) continue;
      std::string assignments;
      for (const auto& [name, value] : update.values)
        assignments += (assignments.empty() ? "" : ", ") + quoted(name) + " = ?";
      Statement stmt(db_, "UPDATE " + quoted(update.entity) + " SET " + assignments + " WHERE " +
                              quoted(kIdentityColumn) + " = ?");
      if (!stmt.prepared()) return failed("updating " + update.entity);
      int index = 1;
      for (const auto& [name, value] : update.values)
        if (stmt.bind(index++, value) != SQLITE_OK) return failed("updating " + update.entity);
      if (sqlite3_bind_int64(stmt.get(), index, update.row) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_DONE)
        return failed("updating " + update.entity);
    }
    for (const auto& del : changes.deletes) {
      Statement stmt(db_, "DELETE FROM " + quoted(del.entity) + " WHERE " + quoted(kIdentityColumn) + " = ?");
      if (!stmt.prepared() || sqlite3_bind_int64(stmt.get(), 1, del.row) != SQLITE_OK ||
          sqlite3_step(stmt.get()) != SQLITE_DONE)
        return failed("deleting from " + del.entity);
    }
    // A failed COMMIT (the busy handler has already waited) is final: the
    // transaction is rolled back and nothing of it is reported as done.
    if (execute(db_, "COMMIT")) return failed("committing");
    return rows;
  }

 private:
  // Must outlive the connection: its VFS reads and writes through it.
  const std::shared_ptr<IFileSystem> fs_;
  std::string selectFrom(const EntityDescription& entity) const {
    std::string sql = "SELECT " + quoted(kIdentityColumn);
    for (const auto& a : entity.attributes) sql += ", " + quoted(a.name);
    return sql + " FROM " + quoted(entity.name);
  }

  static Result<std::string> whereClause(const EntityDescription& entity, const FetchPredicate& predicate) {
    const AttributeDescription* attribute = entity.attribute(predicate.attribute);
    if (!attribute) return fail("entity " + entity.name + " has no attribute " + predicate.attribute);
    switch (predicate.comparison) {
      case FetchPredicate::Comparison::equalTo:
        if (attribute->kind != AttributeKind::text || !std::holds_alternative<std::string>(predicate.value))
          return fail("equality is offered on text attributes only, not on " + predicate.attribute);
        return " WHERE " + quoted(attribute->name) + " = ?";
      case FetchPredicate::Comparison::earlierThan:
        if (attribute->kind != AttributeKind::date || !std::holds_alternative<Date>(predicate.value))
          return fail("earlier-than is offered on date attributes only, not on " + predicate.attribute);
        return " WHERE " + quoted(attribute->name) + " < ?";
    }
    return fail(std::string("unknown comparison"));
  }

  // Values are read as SQLite holds them; only numbers in date columns become
  // dates. Whatever a foreign writer left of another kind stays that kind, so
  // the reader's typed accessors see it as wrong rather than as converted.
  static StoredObject readRow(const EntityDescription& entity, sqlite3_stmt* stmt) {
    StoredObject row;
    row.row = sqlite3_column_int64(stmt, 0);
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
      const int column = static_cast<int>(i) + 1;
      const AttributeDescription& a = entity.attributes[i];
      switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: {
          const std::int64_t n = sqlite3_column_int64(stmt, column);
          if (a.kind == AttributeKind::date && std::abs(static_cast<double>(n)) <= kLargestDateSeconds) {
            row.values[a.name] = dateFromReferenceSeconds(static_cast<double>(n));
          } else if (a.kind == AttributeKind::real || a.kind == AttributeKind::date) {
            row.values[a.name] = static_cast<double>(n);
          } else {
            row.values[a.name] = n;
          }
          break;
        }
        case SQLITE_FLOAT: {
          const double d = sqlite3_column_double(stmt, column);
          if (a.kind == AttributeKind::date && std::isfinite(d) && std::abs(d) <= kLargestDateSeconds) {
            row.values[a.name] = dateFromReferenceSeconds(d);
          } else {
            row.values[a.name] = d;
          }
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
          row.values[a.name] =
              std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
          break;
        }
        default:  // NULL, or a blob no attribute kind can hold
          break;
      }
    }
    return row;
  }

  std::optional<std::string> checkValues(const std::string& entityName,
                                         const std::map<std::string, std::optional<AttributeValue>>& values) const {
    const EntityDescription* entity = model_.entity(entityName);
    if (!entity) return "the model has no entity " + entityName;
    for (const auto& [name, value] : values) {
      const AttributeDescription* a = entity->attribute(name);
      if (!a) return "entity " + entityName + " has no attribute " + name;
      if (!value) continue;
      bool fits = false;
      switch (a->kind) {
        case AttributeKind::text:
          fits = std::holds_alternative<std::string>(*value);
          break;
        case AttributeKind::integer:
          fits = std::holds_alternative<std::int64_t>(*value);
          break;
        case AttributeKind::boolean: {
          const auto* i = std::get_if<std::int64_t>(&*value);
          fits = i && (*i == 0 || *i == 1);
          break;
        }
        case AttributeKind::real: {
          // SQLite would store NaN as NULL: the value would silently vanish.
          const auto* d = std::get_if<double>(&*value);
          fits = std::holds_alternative<std::int64_t>(*value) || (d && !std::isnan(*d));
          break;
        }
        case AttributeKind::date:
          fits = std::holds_alternative<Date>(*value);
          break;
      }
      if (!fits) return "attribute " + name + " of " + entityName + " must hold " + kindName(a->kind);
    }
    return std::nullopt;
  }

  std::string lastError(const std::string& what) const { return what + ": " + sqlite3_errmsg(db_); }

  const ObjectModel model_;
  sqlite3* const db_;
  const std::string identifier_;
  std::mutex mutex_;  // one unit of work on the connection at a time
};

std::optional<std::string> checkModel(const ObjectModel& model) {
  std::set<std::string> entities;
  for (const auto& e : model.entities) {
    if (e.name.empty() || e.name == kMetadataTable || e.name.rfind("sqlite_", 0) == 0 ||
        !entities.insert(e.name).second)
      return "the model's entity name \"" + e.name + "\" is empty, reserved or repeated";
    std::set<std::string> attributes;
    for (const auto& a : e.attributes)
      if (a.name.empty() || a.name == kIdentityColumn || !attributes.insert(a.name).second)
        return "the attribute name \"" + a.name + "\" of " + e.name + " is empty, reserved or repeated";
  }
  return std::nullopt;
}

// Why a file could not be opened as a store.
struct OpenFailure {
  // The file can never serve as this store: SQLite finds no database or a
  // damaged one in it, or its layout lacks what no version of the store can
  // do without. Anything else (a lock held elsewhere, an I/O error, a full
  // disk, a read-only file) may pass and is not the file's fault.
  bool unusable = false;
  std::string message;
};

bool damaged(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// Tables and columns the model has and the file lacks, and the file's
// identifier, made in one transaction so that stores opening a new file
// together agree on both.
//
// Our own statements failing for a logic error (SQLITE_ERROR) means the
// file's layout does not fit them: a metadata table without key and value, a
// view where a table belongs. That, like damage, makes the file unusable.
Result<std::string, OpenFailure> prepareSchema(sqlite3* db, const ObjectModel& model) {
  auto failed = [&](std::string message) -> Result<std::string, OpenFailure> {
    const int code = sqlite3_errcode(db);  // before the rollback replaces it
    if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
    return fail(OpenFailure{damaged(code) || code == SQLITE_ERROR, std::move(message)});
  };
  if (auto bad = execute(db, "BEGIN IMMEDIATE")) return failed(*bad);
  if (auto bad = execute(db, std::string("CREATE TABLE IF NOT EXISTS ") + kMetadataTable +
                                 " (key TEXT PRIMARY KEY, value TEXT NOT NULL)"))
    return failed(*bad);
  if (auto bad = execute(db, std::string("INSERT OR IGNORE INTO ") + kMetadataTable +
                                 " (key, value) VALUES ('storeIdentifier', upper(hex(randomblob(16))))"))
    return failed(*bad);
  for (const auto& entity : model.entities) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(entity.name) + " (" + quoted(kIdentityColumn) +
                      " INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& a : entity.attributes) sql += ", " + quoted(a.name) + " " + columnType(a.kind);
    if (auto bad = execute(db, sql + ")")) return failed(*bad);
    std::set<std::string> present;
    {
      Statement info(db, "SELECT name FROM pragma_table_info(?)");
      if (!info.prepared() || info.bind(1, AttributeValue(entity.name)) != SQLITE_OK) return failed(sqlite3_errmsg(db));
      while (sqlite3_step(info.get()) == SQLITE_ROW)
        present.insert(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0)));
    }
    for (const auto& a : entity.attributes) {
      if (present.count(a.name)) continue;
      if (auto bad = execute(
              db, "ALTER TABLE " + quoted(entity.name) + " ADD COLUMN " + quoted(a.name) + " " + columnType(a.kind)))
        return failed(*bad);
    }
  }
  std::string identifier;
  {
    Statement stmt(db, std::string("SELECT value FROM ") + kMetadataTable + " WHERE key = 'storeIdentifier'");
    if (!stmt.prepared() || sqlite3_step(stmt.get()) != SQLITE_ROW) return failed(sqlite3_errmsg(db));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    identifier = text ? text : "";
  }
  if (auto bad = execute(db, "COMMIT")) return failed(*bad);
  return identifier;
}

// What the file's layout lacks that every version of this store has, or
// none. Each table of the model the file has must have the identity as its
// own key (the store addresses objects by nothing else), the metadata table
// must hold keys and values, and no view, index or trigger may take a name
// the store needs for a table. Tables the file lacks are made later, and
// tables and columns the store does not know (a later version's) are no
// problem.
std::optional<std::string> layoutProblem(sqlite3* db, const ObjectModel& model) {
  std::vector<std::string> names{kMetadataTable};
  for (const auto& entity : model.entities) names.push_back(entity.name);
  for (const auto& name : names) {
    Statement other(db, "SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE AND type != 'table'");
    if (!other.prepared() || other.bind(1, AttributeValue(name)) != SQLITE_OK) return std::nullopt;
    if (sqlite3_step(other.get()) == SQLITE_ROW)
      return "a " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(other.get(), 0))) + " named " + name +
             " stands where a table belongs";
  }
  for (const auto& name : names) {
    const bool metadata = name == kMetadataTable;
    Statement info(db,
                   "SELECT count(*), coalesce(sum(name = ? AND pk = 1), 0), coalesce(sum(name IN ('key', 'value')), 0)"
                   " FROM pragma_table_info(?)");
    if (!info.prepared() || info.bind(1, AttributeValue(std::string(kIdentityColumn))) != SQLITE_OK ||
        info.bind(2, AttributeValue(name)) != SQLITE_OK || sqlite3_step(info.get()) != SQLITE_ROW)
      return std::nullopt;                                 // an error reading the layout says nothing about it
    if (sqlite3_column_int(info.get(), 0) == 0) continue;  // not there yet
    if (metadata && sqlite3_column_int(info.get(), 2) != 2) return "its table " + name + " has no key and value";
    if (!metadata && sqlite3_column_int(info.get(), 1) == 0)
      return "its table " + name + " has no " + kIdentityColumn + " key";
  }
  return std::nullopt;
}

Result<std::shared_ptr<IPersistentStore>, OpenFailure> openStore(const ObjectModel& model, const std::string& path,
                                                                 const std::shared_ptr<IFileSystem>& fs,
                                                                 std::chrono::milliseconds busyTimeout) {
  const std::string name = fileNameOf(path);
  if (auto bad = checkModel(model)) return fail(OpenFailure{false, *bad});
  if (auto made = fs->createDirectories(directoryOf(path)); !made)
    return fail(OpenFailure{false, "cannot make the directory of " + name + ": " + made.error().message()});

  sqlite3* db = nullptr;
  // The store serialises its own use of the connection.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 sqliteVfsFor(fs).c_str());
  auto failed = [&](const std::string& what, bool unusable) -> Result<std::shared_ptr<IPersistentStore>, OpenFailure> {
    OpenFailure failure{unusable, name + ": " + what};
    sqlite3_close_v2(db);
    return fail(std::move(failure));
  };
  // What SQLite said last, and whether it says the file itself is bad.
  auto failedWithSqlite = [&](const std::string& prefix) {
    return failed(prefix + sqlite3_errmsg(db), damaged(sqlite3_errcode(db)));
  };
  if (rc != SQLITE_OK) return failed(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), false);
  sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));

  // The file is checked before anything is written to it, so a file moved
  // aside is what was found. The check is also the first read of the file:
  // one that is not a database, or one held locked, fails here. It reads
  // every page once, because a file cut short (a crash while a backup was
  // copied in, a full disk) still has a good first page and would fail only
  // when a missing page is read, on every save from then on. The store holds
  // weeks of visits: a few hundred kilobytes.
  {
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.prepared()) return failedWithSqlite("");
    if (sqlite3_step(check.get()) != SQLITE_ROW) return failedWithSqlite("");
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!verdict || std::string(verdict) != "ok")
      return failed(std::string("database disk image is malformed (") + (verdict ? verdict : "no verdict") + ")", true);
  }
  if (auto problem = layoutProblem(db, model)) return failed(*problem, true);
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.prepared()) return failedWithSqlite("");
    if (sqlite3_step(wal.get()) != SQLITE_ROW) return failedWithSqlite("");
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(wal.get(), 0));
    if (!mode || std::string(mode) != "wal")
      return failed("cannot use write-ahead logging (journal mode " + std::string(mode ? mode : "none") + ")", false);
  }
  auto identifier = prepareSchema(db, model);
  if (!identifier) return failed(identifier.error().message, identifier.error().unusable);
  if (identifier.value().empty() || identifier.value().find('/') != std::string::npos)
    return failed("the file's store identifier is unusable: \"" + identifier.value() + "\"", true);
  return std::shared_ptr<IPersistentStore>(
      std::make_shared<SqlitePersistentStore>(model, db, std::move(identifier).value(), fs));
}

}  // namespace

Result<std::shared_ptr<IPersistentStore>> openSqliteStore(const ObjectModel& model, const std::string& path,
                                                          std::chrono::milliseconds busyTimeout,
                                                          std::shared_ptr<IFileSystem> fs) {
  if (!fs) fs = platformFileSystem();
  auto opened = openStore(model, path, fs, busyTimeout);
  if (!opened) return fail(opened.error().message);
  return std::move(opened).value();
}

Result<OpenedStore> openOrReplaceSqliteStore(const ObjectModel& model, const std::string& path,
                                             std::chrono::milliseconds busyTimeout, std::shared_ptr<IFileSystem> fs) {
  if (!fs) fs = platformFileSystem();
  // Two stores of the process may find the same bad file at once; the second
  // must not move aside the fresh file the first has just made. Nor may a
  // store still opening the bad file while it is moved aside: SQLite finds a
  // database's log by name, so it would read the fresh file's log against the
  // old file and write that into the casualty. Opening waits while a file is
  // replaced.
  static std::mutex replacing;
  std::lock_guard<std::mutex> lock(replacing);
  auto existing = openStore(model, path, fs, busyTimeout);
  if (existing) return OpenedStore{std::move(existing).value(), std::nullopt};
  if (!existing.error().unusable) return fail(existing.error().message);

  const std::string name = fileNameOf(path);
  const std::string aside = moveCorruptFileAside(*fs, path);
  if (aside.empty()) return fail(existing.error().message + "; it could not be moved aside");
  // The file's companions go with it, named as SQLite looks for them beside
  // the moved file. Left behind, a write-ahead log or hot journal would be
  // played into the fresh database.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path + suffix;
    if (!fs->exists(companion)) continue;
    if (fs->rename(companion, aside + suffix, Rename::kNoReplace)) continue;
    if (!fs->remove(companion))
      return fail(existing.error().message + "; moved it to " + aside + " but could not move or remove " + companion);
  }
  auto fresh = openStore(model, path, fs, busyTimeout);
  if (!fresh) return fail(fresh.error().message);
  return OpenedStore{std::move(fresh).value(), name + " could not serve as the store (" + existing.error().message +
                                                   "); moved it to " + fileNameOf(aside) +
                                                   " and started an empty store"};
}

}  // namespace murro
