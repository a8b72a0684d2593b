#pragma once
// Builds the visit-triggered collection strategy the coordinator runs.
#include <functional>
#include <memory>

namespace murro {

class RunnerContext;

class IVisitControlledStrategy {
 public:
  virtual ~IVisitControlledStrategy() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class StrategyFactory {
 public:
  using Builder = std::function<std::shared_ptr<IVisitControlledStrategy>(RunnerContext&)>;

  // None while the sensing stack cannot be built on this platform.
  std::shared_ptr<IVisitControlledStrategy> createVisitToTimedLocationPullStrategy(RunnerContext& runnerContext);

  // Replaces how strategies are built (the simulator and tests drive the
  // coordinator with their own); null restores the default.
  static void setBuilder(Builder builder);
};

}  // namespace murro
