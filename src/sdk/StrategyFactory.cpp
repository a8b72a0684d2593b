#include "sdk/StrategyFactory.h"

#include <mutex>

namespace murro {
namespace {
std::mutex& builderMutex() {
  static std::mutex m;
  return m;
}
StrategyFactory::Builder& builderSlot() {
  static StrategyFactory::Builder b;
  return b;
}
}  // namespace

std::shared_ptr<IVisitControlledStrategy> StrategyFactory::createVisitToTimedLocationPullStrategy(
    RunnerContext& runnerContext) {
  Builder builder;
  {
    std::lock_guard<std::mutex> lock(builderMutex());
    builder = builderSlot();
  }
  // The location-pull strategy joins here with the sensing components.
  return builder ? builder(runnerContext) : nullptr;
}

void StrategyFactory::setBuilder(Builder builder) {
  std::lock_guard<std::mutex> lock(builderMutex());
  builderSlot() = std::move(builder);
}

}  // namespace murro
