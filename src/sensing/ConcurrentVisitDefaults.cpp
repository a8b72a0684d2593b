/*
 * Hands out visit ids and parent correlation ids kept in the defaults store, each
 * read-modify-write under one lock that all instances share. `getVisitId` increments the stored
 * counter and synchronizes before returning it. An arrival stores a fresh UUID for its departure,
 * and the departure reads and removes it.
 */
#include "sensing/ConcurrentVisitDefaults.h"

#include <mutex>

#include "base/Uuid.h"

namespace murro {

ConcurrentVisitDefaults::ConcurrentVisitDefaults(std::shared_ptr<IDefaultsStore> defaults, std::string visitIdKey,
                                                 std::int64_t visitId, std::string parentCorrelationIdKey,
                                                 std::string parentCorrelationId)
    : defaults_(std::move(defaults)),
      visitIdKey_(std::move(visitIdKey)),
      parentCorrelationIdKey_(std::move(parentCorrelationIdKey)),
      visitId_(visitId),
      parentCorrelationId_(std::move(parentCorrelationId)) {}

Locker& ConcurrentVisitDefaults::locker() {
  static auto* lock = new Locker();  // outlives every static that might draw an id at exit
  return *lock;
}

std::string ConcurrentVisitDefaults::getVisitId() {
  std::lock_guard<Locker> guard(locker());
  // Example: a stored 41 becomes 42, which is written back and returned as "42".
  visitId_ = defaults_->integerForKey(visitIdKey_) + 1;
  defaults_->setInteger(visitIdKey_, visitId_);
  // Synchronized before the id is handed out, still under the lock.
  defaults_->synchronize();
  return std::to_string(visitId_);
}

std::string ConcurrentVisitDefaults::getParentCorrelationId(VisitType visitType) {
  std::lock_guard<Locker> guard(locker());
  if (visitType == VisitType::departure) {
    // Read and removed together, so two departures never share one arrival's id.
    auto stored = defaults_->stringForKey(parentCorrelationIdKey_);
    defaults_->removeObject(parentCorrelationIdKey_);
    // With nothing stored (no arrival recorded, or its id already taken) the departure gets a
    // fresh UUID that nothing else holds.
    return stored ? *stored : makeUuidString();
  }
  // Every visit type other than departure takes the arrival path, overwriting any id an earlier
  // arrival left unclaimed.
  parentCorrelationId_ = makeUuidString();
  defaults_->setObject(parentCorrelationIdKey_, PlistValue(parentCorrelationId_));
  defaults_->synchronize();
  return parentCorrelationId_;
}

}  // namespace murro
