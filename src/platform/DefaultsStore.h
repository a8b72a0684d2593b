#pragma once
// The key-value defaults store of the host app: flags, counters, dates and
// small records that survive restarts. Thread-safe; each key has one writer.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/PlistValue.h"

namespace murro {

class IDefaultsStore {
 public:
  virtual ~IDefaultsStore() = default;

  virtual std::optional<PlistValue> objectForKey(const std::string& key) const = 0;
  virtual void setObject(const std::string& key, PlistValue value) = 0;
  virtual void removeObject(const std::string& key) = 0;
  // Makes every write so far durable before returning; false when it could not.
  virtual bool synchronize() = 0;
  // Removes every key but those in `kept` and makes that durable (false when
  // it could not); from then on, for the store's life, writes to any other
  // key are ignored, so a component still holding an erased value cannot
  // store it again.
  virtual bool eraseAllBut(const std::set<std::string>& kept) = 0;
  // Changes with every write and is never the same for two stores (nor ever
  // 0), so a caller reading a value on every event can keep its copy for as
  // long as this stays the same instead of locking and copying each time.
  virtual std::uint64_t generation() const = 0;

  // Typed reads and writes, on top of the four above.
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;  // 0 when absent, not a number, NaN or out of range
  std::optional<Bytes> dataForKey(const std::string& key) const;
  void setInteger(const std::string& key, std::int64_t value);
  void setBool(const std::string& key, bool value);

  // The SDK's own additions: keyed archives stored as data.
  std::optional<PlistValue> getObjectMurro(const std::string& key) const;
  void setAndEncodeArrayMurro(const PlistArray& array, const std::string& key);
  PlistArray getArrayMurro(const std::string& key) const;
  void setAndEncodeObjectMurro(const PlistValue& object, const std::string& key);

 protected:
  // A generation no store has had: drawn once on creation and on each write.
  static std::uint64_t nextGeneration();
};

}  // namespace murro
