#pragma once
// A bounded list of archived records under one defaults key, oldest first.
// save() and clear() run on different threads (tracing callers, upload
// completions), so they are serialised here: a read-modify-write of the list
// must never interleave with a removal.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DefaultsStore.h"

namespace murro {

void traceDefaultsRemoval(const std::string& key);

template <class T>
class DefaultsManager {
 public:
  // Where the list lives: asked at every operation, so a manager made before
  // the host chose its sandbox keeps its list in that sandbox.
  using StoreProvider = std::function<std::shared_ptr<IDefaultsStore>()>;

  DefaultsManager(std::optional<std::int64_t> limit, std::string key, std::shared_ptr<IDefaultsStore> defaults)
      : DefaultsManager(limit, std::move(key), StoreProvider([defaults = std::move(defaults)] { return defaults; })) {}
  DefaultsManager(std::optional<std::int64_t> limit, std::string key, StoreProvider store)
      : limit_(limit), key_(std::move(key)), store_(std::move(store)) {}

  void save(const T& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<T> items = readLocked();
    if (limit_) {
      auto keep = static_cast<std::size_t>(*limit_ > 0 ? *limit_ - 1 : 0);
      if (items.size() > keep) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(keep));
    }
    items.push_back(item);
    PlistArray array;
    array.reserve(items.size());
    for (const auto& i : items) array.push_back(i.toArchive());
    store_()->setAndEncodeArrayMurro(array, key_);
  }

  // Empty when the key is absent or does not hold an archived list of T.
  std::vector<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked();
  }

  // Removes the stored items `match` picks, in one write; the rest keep their order.
  template <class Predicate>
  void removeWhere(Predicate match) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<T> items = readLocked();
    const auto before = items.size();
    std::erase_if(items, match);
    if (items.size() == before) return;
    if (items.empty()) {
      store_()->removeObject(key_);
      return;
    }
    PlistArray array;
    array.reserve(items.size());
    for (const auto& i : items) array.push_back(i.toArchive());
    store_()->setAndEncodeArrayMurro(array, key_);
  }

  void clear() {
    traceDefaultsRemoval(key_);
    std::lock_guard<std::mutex> lock(mutex_);
    store_()->removeObject(key_);
  }

  // Writes the store to disk now rather than shortly after; false when that failed.
  bool synchronize() { return store_()->synchronize(); }

  const std::string& key() const { return key_; }
  std::optional<std::int64_t> limit() const { return limit_; }

 private:
  std::vector<T> readLocked() const {
    std::vector<T> items;
    for (const auto& value : store_()->getArrayMurro(key_)) {
      auto item = T::fromArchive(value);
      if (!item) return {};  // not a list of T: treat as nothing stored
      items.push_back(std::move(*item));
    }
    return items;
  }

  std::optional<std::int64_t> limit_;
  std::string key_;
  StoreProvider store_;
  mutable std::mutex mutex_;
};

}  // namespace murro
