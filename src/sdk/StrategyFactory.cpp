#include "sdk/StrategyFactory.h"

#include <mutex>

#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/RunnerContext.h"
#include "sensing/DegreesObfuscator.h"
#include "sensing/SensorBag.h"
#include "sensing/SensorByConfigPullingManager.h"
#include "sensing/VisitToTimedLocationPullStrategy.h"
#include "visits/DataController.h"
#include "visits/PersonalizedPlacesRepository.h"
#include "visits/RegionChecker.h"
#include "visits/VisitRecorder.h"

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

// The sensing stack over the runner context's location components.
std::shared_ptr<IVisitControlledStrategy> buildVisitToTimedLocationPullStrategy(RunnerContext& context) {
  auto sdkQueue = DefaultOperationDispatcher::sdkDispatcher();
  auto sensorPullingManager = std::make_shared<SensorByConfigPullingManager>(
      SensorBag::build(context.locationManager, context.scheduler, context.recorder()), context.configController,
      context.configManager, context.recorder(), sdkQueue);
  auto places = std::make_shared<PersonalizedPlacesRepository>(platform().defaults);
  // The runner context's visit database: a second connection to the same
  // file would only contend with it.
  auto visitRecorder =
      std::make_shared<VisitRecorder>(VisitRecorder::kVisitEntity, context.visitDataController->managedObjectContext());
  return std::make_shared<VisitToTimedLocationPullStrategy>(
      context.configController, context.configManager, context.visitDetector, context.recorder(),
      context.locationManager, sensorPullingManager, std::make_shared<RegionChecker>(),
      std::make_shared<DegreesObfuscator>(places), visitRecorder, sdkQueue);
}

}  // namespace

std::shared_ptr<IVisitControlledStrategy> StrategyFactory::createVisitToTimedLocationPullStrategy(
    RunnerContext& runnerContext) {
  Builder builder;
  {
    std::lock_guard<std::mutex> lock(builderMutex());
    builder = builderSlot();
  }
  return builder ? builder(runnerContext) : buildVisitToTimedLocationPullStrategy(runnerContext);
}

void StrategyFactory::setBuilder(Builder builder) {
  std::lock_guard<std::mutex> lock(builderMutex());
  builderSlot() = std::move(builder);
}

}  // namespace murro
