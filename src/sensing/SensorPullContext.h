#pragma once
// The identity of one visit-triggered pull, stamped on every event the pull
// records. The empty context means no pull is running.
#include <string>

namespace murro {

class SensorPullContext {
 public:
  SensorPullContext() = default;
  SensorPullContext(std::string correlationId, std::string visitId, std::string parentCorrelationId)
      : correlationId(std::move(correlationId)),
        visitId(std::move(visitId)),
        parentCorrelationId(std::move(parentCorrelationId)) {}

  std::string correlationId;
  std::string visitId;
  std::string parentCorrelationId;

  std::string description() const {
    return "SensorPullContext: correlationId:" + correlationId + ",visitId=" + visitId +
           ",parentCorrelationId=" + parentCorrelationId;
  }
  bool operator==(const SensorPullContext&) const = default;
};

}  // namespace murro
