#pragma once
// The small object database the SDK keeps visits, surveys and notification
// events in. A store is opened on one file for one model; work happens in
// contexts, each with its own serial queue. Several stores may open the same
// file (one per DataController): each sees what the others saved on its next
// fetch. Only the operations the SDK relies on are offered: insert, fetch
// (all objects, text equality, date earlier than), delete, lookup by identity
// and save as one transaction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "platform/Dispatch.h"
#include "platform/FileSystem.h"

namespace murro {

// Booleans are stored as the integers 0 and 1; dates as seconds since
// 2001-01-01 00:00:00 UTC.
enum class AttributeKind { text, integer, boolean, real, date };

struct AttributeDescription {
  std::string name;
  AttributeKind kind;
};

struct EntityDescription {
  std::string name;
  std::vector<AttributeDescription> attributes;
  const AttributeDescription* attribute(std::string_view attributeName) const;
};

struct ObjectModel {
  std::string name;
  std::vector<EntityDescription> entities;
  const EntityDescription* entity(std::string_view entityName) const;
};

// Every attribute is optional: an absent value is simply not in the map.
using AttributeValue = std::variant<std::string, std::int64_t, double, Date>;
using AttributeValues = std::map<std::string, AttributeValue>;

// The identity a store gives an object when it is first saved. It never
// changes and is never given to another object of the same file, so its URI
// can be kept and resolved later, by any store on that file.
struct ObjectId {
  std::string storeIdentifier;
  std::string entityName;
  std::int64_t row = 0;

  // "x-murro-objectdb://<store identifier>/<entity>/p<row>"
  std::string uriRepresentation() const;
  static Result<ObjectId> fromUriRepresentation(std::string_view uri);
  bool operator==(const ObjectId&) const = default;
};

// The two filters the SDK fetches with.
struct FetchPredicate {
  enum class Comparison { equalTo, earlierThan };
  std::string attribute;
  Comparison comparison;
  AttributeValue value;

  // "attribute = value" on a text attribute.
  static FetchPredicate textEquals(std::string attribute, std::string value);
  // "attribute < value" on a date attribute; objects without the date never match.
  static FetchPredicate dateEarlierThan(std::string attribute, Date value);
};

// What a store hands back for one stored object.
struct StoredObject {
  std::int64_t row = 0;
  AttributeValues values;
};

// The changes one save makes durable together. A present optional value
// writes that value; an empty one clears the attribute.
struct ObjectChanges {
  struct Insert {
    std::string entity;
    std::map<std::string, std::optional<AttributeValue>> values;
  };
  struct Update {
    std::string entity;
    std::int64_t row = 0;
    std::map<std::string, std::optional<AttributeValue>> values;
  };
  struct Delete {
    std::string entity;
    std::int64_t row = 0;
  };
  std::vector<Insert> inserts;
  std::vector<Update> updates;
  std::vector<Delete> deletes;
  bool empty() const { return inserts.empty() && updates.empty() && deletes.empty(); }
};

// An open store on one file (the coordinator). Safe to use from several
// contexts on different threads: each call is one unit of work on the file.
class IPersistentStore {
 public:
  virtual ~IPersistentStore() = default;
  virtual const ObjectModel& model() const = 0;
  // Kept in the file, so every store on the same file has the same one.
  virtual const std::string& identifier() const = 0;
  // Objects of the entity in the order they were first saved.
  virtual Result<std::vector<StoredObject>> fetch(const std::string& entity,
                                                  const std::optional<FetchPredicate>& predicate) = 0;
  virtual Result<StoredObject> fetchRow(const std::string& entity, std::int64_t row) = 0;
  // Applies every change in one transaction, or none of them. On success the
  // rows given to the inserts, in their order.
  virtual Result<std::vector<std::int64_t>> apply(const ObjectChanges& changes) = 0;
};

// Opens (creating when missing, with its directory) a SQLite store in
// write-ahead-logging mode at `path`, adding the tables and columns the model
// has and the file lacks. Waits up to `busyTimeout` for another connection's
// lock before a step fails. A file that is not a database, or that stays
// locked, is an error; the file is left as it was.
// The file's bytes go through `fs` (null: the platform's file system).
Result<std::shared_ptr<IPersistentStore>> openSqliteStore(
    const ObjectModel& model, const std::string& path, std::chrono::milliseconds busyTimeout = std::chrono::seconds(2),
    std::shared_ptr<IFileSystem> fs = nullptr);

struct OpenedStore {
  std::shared_ptr<IPersistentStore> store;
  // Set when the file at the path could not serve as a store and was
  // replaced: what was wrong with it and where it went, for the error log.
  std::optional<std::string> replaced;
};

// openSqliteStore for the SDK's own database, which nobody else repairs: a
// file that can never serve as the store does not stop every launch from
// storing anything. That is a file SQLite finds no database in or finds
// damaged (a short file, a malformed page), or one whose layout lacks what
// every version of the store has (a model's table without its identity key,
// a metadata table without key and value, a view where a table belongs).
// Such a file is moved aside as "<path>.corrupt-<n>" (first free n; never
// deleted), its write-ahead log, shared-memory index and rollback journal
// beside it as "<path>.corrupt-<n>-wal" and so on (where SQLite looks for
// them), and a fresh store is made at `path`.
// A file that is merely locked, unreadable, read-only or on a full disk is
// not the file's fault: it stays where it is and is an error, as with
// openSqliteStore. So does a database from a later version of the store with
// tables or columns this one does not know: it opens and they are kept.
Result<OpenedStore> openOrReplaceSqliteStore(const ObjectModel& model, const std::string& path,
                                             std::chrono::milliseconds busyTimeout = std::chrono::seconds(2),
                                             std::shared_ptr<IFileSystem> fs = nullptr);

class ObjectContextState;

// One object as a context sees it. Belongs to its context: use it only on
// that context's queue.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
 public:
  const std::string& entityName() const { return entity_; }
  // None until the object's insert has been saved.
  const std::optional<ObjectId>& objectId() const { return id_; }

  const AttributeValue* value(const std::string& key) const;
  // Takes effect in the store at the context's next save; a value of the
  // wrong kind or an attribute the entity lacks makes that save fail.
  void setValue(const std::string& key, std::optional<AttributeValue> value);

  // Typed reads: none when absent or of another kind. A number reads both
  // integers and reals; a boolean is an integer 0 or 1.
  std::optional<std::string> stringValue(const std::string& key) const;
  std::optional<double> numberValue(const std::string& key) const;
  std::optional<std::int64_t> integerValue(const std::string& key) const;
  std::optional<bool> boolValue(const std::string& key) const;
  std::optional<Date> dateValue(const std::string& key) const;

 private:
  friend class ObjectContext;
  ManagedObject(std::string entity, std::optional<ObjectId> id, AttributeValues values,
                std::weak_ptr<ObjectContextState> context);

  std::string entity_;
  std::optional<ObjectId> id_;
  AttributeValues values_;
  std::map<std::string, std::optional<AttributeValue>> changed_;  // since the last save
  std::weak_ptr<ObjectContextState> context_;
};

// A context: a scratch space of objects over a store, with its own serial
// queue. Apart from the two perform calls and persistentStore(), every
// operation must run on the context's queue.
class IObjectContext {
 public:
  virtual ~IObjectContext() = default;

  // Work items run one at a time, in submission order, on the context's queue.
  virtual void performBlock(std::function<void()> block) = 0;
  // Runs the block on the queue and waits; from the queue itself it runs at once.
  virtual void performBlockAndWait(const std::function<void()>& block) = 0;

  // None when the context was made without a store.
  virtual std::shared_ptr<IPersistentStore> persistentStore() const = 0;

  // A new object, held by the context until saved; null without a store or
  // when the model has no such entity.
  virtual std::shared_ptr<ManagedObject> insertNewObject(const std::string& entity) = 0;
  // What the store holds now, in the order the objects were first saved.
  virtual Result<std::vector<std::shared_ptr<ManagedObject>>> fetch(const std::string& entity,
                                                                    const std::optional<FetchPredicate>& predicate) = 0;
  // Removed from the store at the next save (an unsaved insert is just dropped).
  virtual void deleteObject(const std::shared_ptr<ManagedObject>& object) = 0;
  // The stored object with that identity; an error when there is none.
  virtual Result<std::shared_ptr<ManagedObject>> existingObject(const ObjectId& id) = 0;
  // Makes every insert, change and deletion since the last save durable
  // together. A failed save changes nothing in the store and discards the
  // changes it carried, so a later save never applies work whose failure was
  // already reported.
  virtual Result<std::monostate> save() = 0;
  virtual bool hasChanges() const = 0;
};

// `store` may be null: the context then exists but every store operation fails.
std::shared_ptr<IObjectContext> makeObjectContext(std::shared_ptr<ISerialQueue> queue,
                                                  std::shared_ptr<IPersistentStore> store);

}  // namespace murro
