#pragma once
// Builds the visit-triggered collection strategy the coordinator runs.
#include <functional>
#include <memory>

#include "sensing/IVisitControlledStrategy.h"

namespace murro {

class RunnerContext;

class StrategyFactory {
 public:
  using Builder = std::function<std::shared_ptr<IVisitControlledStrategy>(RunnerContext&)>;

  // The visit-triggered location pull strategy over the runner context's
  // location components, or what an installed builder makes (none included).
  std::shared_ptr<IVisitControlledStrategy> createVisitToTimedLocationPullStrategy(RunnerContext& runnerContext);

  // Replaces how strategies are built (the simulator and tests drive the
  // coordinator with their own); null restores the default.
  static void setBuilder(Builder builder);
};

}  // namespace murro
