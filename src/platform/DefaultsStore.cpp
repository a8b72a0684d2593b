/*
 * Implements the typed and archived accessors of IDefaultsStore on its virtual primitives, plus
 * the process-wide generation counter. Each read fetches the raw PlistValue and returns it only
 * when it has the asked-for kind; any other kind reads as none, an empty array or 0. Archived
 * values are keyed archives kept under the key as data.
 */
#include "platform/DefaultsStore.h"

#include <atomic>

#include "platform/KeyedArchive.h"

namespace murro {

std::uint64_t IDefaultsStore::nextGeneration() {
  static std::atomic<std::uint64_t> counter{0};
  // fetch_add returns the old value, so the first caller gets 1 and 0 is never handed out. Relaxed
  // order is enough because only uniqueness matters.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::optional<std::string> IDefaultsStore::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (const auto* s = v->asString()) return *s;
  return std::nullopt;
}

std::int64_t IDefaultsStore::integerForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (const auto* i = v->asInteger()) return *i;
  if (const auto* d = v->asReal()) {
    // Converting NaN or a value past the int64 range is undefined; such a
    // value says nothing, so it reads as absent.
    if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) return 0;
    // The cast truncates toward zero: 2.9 reads as 2, and -2.9 as -2.
    return static_cast<std::int64_t>(*d);
  }
  // A stored true reads as 1, and false as 0.
  if (const auto* b = v->asBool()) return *b ? 1 : 0;
  return 0;
}

std::optional<Bytes> IDefaultsStore::dataForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (const auto* d = v->asData()) return *d;
  return std::nullopt;
}

void IDefaultsStore::setInteger(const std::string& key, std::int64_t value) { setObject(key, PlistValue(value)); }

void IDefaultsStore::setBool(const std::string& key, bool value) { setObject(key, PlistValue(value)); }

std::optional<PlistValue> IDefaultsStore::getObjectMurro(const std::string& key) const {
  auto data = dataForKey(key);
  // A missing key, or a value that is not data, gives none without trying to unarchive.
  if (!data) return std::nullopt;
  return keyed_archive::unarchive(*data);
}

void IDefaultsStore::setAndEncodeArrayMurro(const PlistArray& array, const std::string& key) {
  setObject(key, PlistValue(keyed_archive::archive(PlistValue(array))));
}

PlistArray IDefaultsStore::getArrayMurro(const std::string& key) const {
  auto object = getObjectMurro(key);
  if (!object) return {};
  // An archive whose root is not an array reads as an empty array, the same as an absent key.
  if (const auto* a = object->asArray()) return *a;
  return {};
}

void IDefaultsStore::setAndEncodeObjectMurro(const PlistValue& object, const std::string& key) {
  setObject(key, PlistValue(keyed_archive::archive(object)));
}

}  // namespace murro
