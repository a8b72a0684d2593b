#pragma once
// Visit ids and the parent correlation id that ties an arrival to its
// departure, kept in the defaults store so both survive restarts. Visit ids
// are also drawn outside the visit detector (data verification), so every
// read-modify-write of these keys holds one process-wide lock.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DefaultsStore.h"
#include "scheduling/Locker.h"
#include "visits/VisitType.h"

namespace murro {

class IConcurrentVisitDefaults {
 public:
  virtual ~IConcurrentVisitDefaults() = default;
  // The decimal text of the next visit id: one more than the last, from 1.
  virtual std::string getVisitId() = 0;
  // An arrival gets a new id and leaves it for its departure; a departure
  // takes the id its arrival left (a new one when there is none).
  virtual std::string getParentCorrelationId(VisitType visitType) = 0;
};

class ConcurrentVisitDefaults final : public IConcurrentVisitDefaults {
 public:
  ConcurrentVisitDefaults(std::shared_ptr<IDefaultsStore> defaults, std::string visitIdKey, std::int64_t visitId,
                          std::string parentCorrelationIdKey, std::string parentCorrelationId);

  std::string getVisitId() override;
  std::string getParentCorrelationId(VisitType visitType) override;

  // The lock every instance shares.
  static Locker& locker();

 private:
  const std::shared_ptr<IDefaultsStore> defaults_;
  const std::string visitIdKey_;
  const std::string parentCorrelationIdKey_;
  // The last values this object handed out; guarded by locker().
  std::int64_t visitId_;
  std::string parentCorrelationId_;
};

}  // namespace murro
