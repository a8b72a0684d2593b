/*
 * Implements the model lookups, the URI form of object identities, the managed objects and the
 * context that collects their changes and saves them. A context hands out ManagedObjects from
 * insertNewObject, fetch and existingObject. Each object holds a weak pointer to the context's
 * shared ObjectContextState. setValue records each change in the object's changed_ map and enlists
 * an already stored object in the state's updated list. save turns the inserted, updated and
 * deleted lists into one ObjectChanges, applies it through the store, gives the inserts their
 * identities and empties the lists. Apart from the perform calls and persistentStore, every
 * context operation asserts that it runs on the context's queue.
 */
#include "platform/ObjectDatabase.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <utility>

namespace murro {
namespace {

constexpr std::string_view kUriScheme = "x-murro-objectdb://";

}  // namespace

// Linear scan that returns the first attribute with the name, or null when there is none.
const AttributeDescription* EntityDescription::attribute(std::string_view attributeName) const {
  for (const auto& a : attributes)
    if (a.name == attributeName) return &a;
  return nullptr;
}

const EntityDescription* ObjectModel::entity(std::string_view entityName) const {
  for (const auto& e : entities)
    if (e.name == entityName) return &e;
  return nullptr;
}

std::string ObjectId::uriRepresentation() const {
  return std::string(kUriScheme) + storeIdentifier + "/" + entityName + "/p" + std::to_string(row);
}

Result<ObjectId> ObjectId::fromUriRepresentation(std::string_view uri) {
  const std::string invalid = "not an object identifier: " + std::string(uri);
  if (uri.substr(0, kUriScheme.size()) != kUriScheme) return fail(invalid);
  std::string_view rest = uri.substr(kUriScheme.size());
  // The first slash ends the store identifier and the last one starts the row, so a valid URI
  // needs two distinct slashes. For "S/Visit/p7", firstSlash is 1 and lastSlash is 7, which leaves
  // the entity as the 5 characters "Visit".
  const auto firstSlash = rest.find('/');
  if (firstSlash == std::string_view::npos) return fail(invalid);
  const auto lastSlash = rest.rfind('/');
  if (lastSlash == firstSlash) return fail(invalid);
  ObjectId id;
  id.storeIdentifier = std::string(rest.substr(0, firstSlash));
  id.entityName = std::string(rest.substr(firstSlash + 1, lastSlash - firstSlash - 1));
  std::string_view row = rest.substr(lastSlash + 1);
  // Any extra slash lands in the entity name and is refused here. The row part must be "p"
  // followed by at least one character.
  if (id.storeIdentifier.empty() || id.entityName.empty() || id.entityName.find('/') != std::string::npos ||
      row.size() < 2 || row[0] != 'p')
    return fail(invalid);
  row.remove_prefix(1);
  // The digits must fill the rest exactly. A value too large for int64 fails with
  // result_out_of_range, and zero or a negative row is refused. Leading zeros pass, so "p007"
  // gives row 7.
  const auto [end, ec] = std::from_chars(row.data(), row.data() + row.size(), id.row);
  if (ec != std::errc() || end != row.data() + row.size() || id.row <= 0) return fail(invalid);
  return id;
}

FetchPredicate FetchPredicate::textEquals(std::string attribute, std::string value) {
  return FetchPredicate{std::move(attribute), Comparison::equalTo, AttributeValue(std::move(value))};
}

FetchPredicate FetchPredicate::dateEarlierThan(std::string attribute, Date value) {
  return FetchPredicate{std::move(attribute), Comparison::earlierThan, AttributeValue(value)};
}

// What a context has changed since its last save. Objects register here when
// they are changed, so a changed object is saved even if its holder let it go.
class ObjectContextState {
 public:
  // Kept in the order of insertNewObject, because save matches the store's returned rows to these
  // objects by index.
  std::vector<std::shared_ptr<ManagedObject>> inserted;
  // Holds only objects that have an identity, each at most once, and never one that is also in
  // deleted.
  std::vector<std::shared_ptr<ManagedObject>> updated;
  std::vector<std::shared_ptr<ManagedObject>> deleted;

  // Matches by pointer identity, not by ObjectId, so two fetched copies of the same row count as
  // different objects.
  static bool contains(const std::vector<std::shared_ptr<ManagedObject>>& list, const ManagedObject* object) {
    return std::any_of(list.begin(), list.end(), [&](const auto& o) { return o.get() == object; });
  }
  static void remove(std::vector<std::shared_ptr<ManagedObject>>& list, const ManagedObject* object) {
    std::erase_if(list, [&](const auto& o) { return o.get() == object; });
  }
  void clear() {
    inserted.clear();
    updated.clear();
    deleted.clear();
  }
};

ManagedObject::ManagedObject(std::string entity, std::optional<ObjectId> id, AttributeValues values,
                             std::weak_ptr<ObjectContextState> context)
    : entity_(std::move(entity)), id_(std::move(id)), values_(std::move(values)), context_(std::move(context)) {}

const AttributeValue* ManagedObject::value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void ManagedObject::setValue(const std::string& key, std::optional<AttributeValue> value) {
  if (value) {
    values_[key] = *value;
  } else {
    values_.erase(key);
  }
  // A cleared attribute is kept as an empty optional, so the save writes the clearing to the store
  // instead of leaving the old value. An object that is not yet saved has no id_, and its changes
  // travel with its insert. If the context is gone, the change stays only in the object.
  changed_[key] = std::move(value);
  // A stored object's change reaches the store only through its context's list.
  auto context = context_.lock();
  if (context && id_ && !ObjectContextState::contains(context->updated, this) &&
      !ObjectContextState::contains(context->deleted, this))
    context->updated.push_back(shared_from_this());
}

std::optional<std::string> ManagedObject::stringValue(const std::string& key) const {
  const auto* v = value(key);
  if (const auto* s = v ? std::get_if<std::string>(v) : nullptr) return *s;
  return std::nullopt;
}

std::optional<double> ManagedObject::numberValue(const std::string& key) const {
  const auto* v = value(key);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::int64_t> ManagedObject::integerValue(const std::string& key) const {
  const auto* v = value(key);
  if (const auto* i = v ? std::get_if<std::int64_t>(v) : nullptr) return *i;
  return std::nullopt;
}

std::optional<bool> ManagedObject::boolValue(const std::string& key) const {
  auto i = integerValue(key);
  // Any integer other than 0 or 1, such as 2, reads as no boolean rather than as true.
  if (i && (*i == 0 || *i == 1)) return *i == 1;
  return std::nullopt;
}

std::optional<Date> ManagedObject::dateValue(const std::string& key) const {
  const auto* v = value(key);
  if (const auto* d = v ? std::get_if<Date>(v) : nullptr) return *d;
  return std::nullopt;
}

class ObjectContext final : public IObjectContext {
 public:
  ObjectContext(std::shared_ptr<ISerialQueue> queue, std::shared_ptr<IPersistentStore> store)
      : queue_(std::move(queue)), store_(std::move(store)), state_(std::make_shared<ObjectContextState>()) {}

  void performBlock(std::function<void()> block) override { queue_->async(std::move(block)); }

  // Running the block directly when already on the queue means the call never waits for the queue
  // to run it while the queue itself is busy running that same call.
  void performBlockAndWait(const std::function<void()>& block) override {
    if (queue_->isCurrent()) {
      block();
    } else {
      queue_->sync(block);
    }
  }

  std::shared_ptr<IPersistentStore> persistentStore() const override { return store_; }

  std::shared_ptr<ManagedObject> insertNewObject(const std::string& entity) override {
    assert(queue_->isCurrent());
    if (!store_ || !store_->model().entity(entity)) return nullptr;
    // Uses new because the constructor is private and only this friend class can call it.
    std::shared_ptr<ManagedObject> object(new ManagedObject(entity, std::nullopt, {}, state_));
    state_->inserted.push_back(object);
    return object;
  }

  Result<std::vector<std::shared_ptr<ManagedObject>>> fetch(const std::string& entity,
                                                            const std::optional<FetchPredicate>& predicate) override {
    assert(queue_->isCurrent());
    if (!store_) return fail(std::string("no persistent store"));
    auto rows = store_->fetch(entity, predicate);
    if (!rows) return fail(rows.error());
    std::vector<std::shared_ptr<ManagedObject>> objects;
    objects.reserve(rows.value().size());
    // Each fetch creates new objects. Two fetches of the same row therefore return separate
    // objects, each with its own pending changes.
    for (auto& row : rows.value()) objects.push_back(make(entity, std::move(row)));
    return objects;
  }

  void deleteObject(const std::shared_ptr<ManagedObject>& object) override {
    assert(queue_->isCurrent());
    if (!object) return;
    // An object inserted but not yet saved was never written, so removing it from inserted is
    // enough.
    if (ObjectContextState::contains(state_->inserted, object.get())) {
      ObjectContextState::remove(state_->inserted, object.get());
      return;
    }
    // Ignores objects with no identity that are not pending inserts, and ignores repeated deletes.
    // Removing the object from updated keeps the save from updating a row it also deletes.
    if (!object->objectId() || ObjectContextState::contains(state_->deleted, object.get())) return;
    ObjectContextState::remove(state_->updated, object.get());
    state_->deleted.push_back(object);
  }

  Result<std::shared_ptr<ManagedObject>> existingObject(const ObjectId& id) override {
    assert(queue_->isCurrent());
    if (!store_) return fail(std::string("no persistent store"));
    // Refuses identities from another store's file before asking the store for the row.
    if (id.storeIdentifier != store_->identifier())
      return fail("object " + id.uriRepresentation() + " belongs to another store");
    if (!store_->model().entity(id.entityName))
      return fail("object " + id.uriRepresentation() + " has an entity the model lacks");
    auto row = store_->fetchRow(id.entityName, id.row);
    if (!row) return fail(row.error());
    return make(id.entityName, std::move(row).value());
  }

  Result<std::monostate> save() override {
    assert(queue_->isCurrent());
    if (!hasChanges()) return std::monostate{};
    // Without a store, the pending changes are discarded so that hasChanges turns false.
    if (!store_) {
      state_->clear();
      return fail(std::string("no persistent store"));
    }
    ObjectChanges changes;
    for (const auto& o : state_->inserted) {
      changes.inserts.push_back({o->entityName(), o->changed_});
    }
    for (const auto& o : state_->updated) {
      // Dereferencing objectId() here relies on updated and deleted holding only objects with an
      // identity, which setValue and deleteObject check before adding them.
      changes.updates.push_back({o->entityName(), o->objectId()->row, o->changed_});
    }
    for (const auto& o : state_->deleted) {
      changes.deletes.push_back({o->entityName(), o->objectId()->row});
    }
    auto applied = store_->apply(changes);
    if (!applied) {
      // On a failed save, every carried change is dropped. Inserted objects stay without an
      // identity, and a later save does not retry them.
      for (auto* list : {&state_->inserted, &state_->updated})
        for (const auto& o : *list) o->changed_.clear();
      state_->clear();
      return fail(applied.error());
    }
    const auto& rows = applied.value();
    // The store returns the new rows in insert order. For inserts [A, B] and rows [41, 42], A gets
    // row 41 and B gets row 42. Bounding by both sizes means a shorter reply leaves the remaining
    // inserts without an identity.
    for (std::size_t i = 0; i < state_->inserted.size() && i < rows.size(); ++i) {
      auto& o = state_->inserted[i];
      o->id_ = ObjectId{store_->identifier(), o->entityName(), rows[i]};
      o->changed_.clear();
    }
    for (const auto& o : state_->updated) o->changed_.clear();
    state_->clear();
    return std::monostate{};
  }

  bool hasChanges() const override {
    return !state_->inserted.empty() || !state_->updated.empty() || !state_->deleted.empty();
  }

 private:
  // Gives each object a weak pointer to state_, so an object that outlives its context does not
  // keep the change lists alive.
  std::shared_ptr<ManagedObject> make(const std::string& entity, StoredObject row) {
    return std::shared_ptr<ManagedObject>(
        new ManagedObject(entity, ObjectId{store_->identifier(), entity, row.row}, std::move(row.values), state_));
  }

  const std::shared_ptr<ISerialQueue> queue_;
  const std::shared_ptr<IPersistentStore> store_;
  const std::shared_ptr<ObjectContextState> state_;
};

std::shared_ptr<IObjectContext> makeObjectContext(std::shared_ptr<ISerialQueue> queue,
                                                  std::shared_ptr<IPersistentStore> store) {
  return std::make_shared<ObjectContext>(std::move(queue), std::move(store));
}

}  // namespace murro
