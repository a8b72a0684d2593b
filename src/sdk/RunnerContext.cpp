#include "sdk/RunnerContext.h"

#include <mutex>

#include "config/ConfigurationController.h"
#include "config/ConfigurationManager.h"
#include "net/HttpRequestHelper.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"
#include "scheduling/AlarmScheduler.h"
#include "sdk/HeartbeatProvider.h"
#include "sdk/LogDeviceInfoScheduler.h"
#include "upload/SdkEventUploader.h"
#include "visits/DataController.h"

namespace murro {
namespace {
constexpr double kDeviceInfoInterval = 604800;  // 7 days
}  // namespace

RunnerContext::RunnerContext()
    : configManager(ConfigurationManager::instance()),
      heartbeatProvider(std::make_shared<HeartbeatProvider>()),
      scheduler(std::make_shared<AlarmScheduler>(heartbeatProvider, true)),
      httpRequestHelper(std::make_shared<HttpRequestHelper>("LogDeviceInfoScheduler")),
      logDeviceInfoScheduler(
          std::make_shared<LogDeviceInfoScheduler>(kDeviceInfoInterval, platform().defaults, httpRequestHelper)),
      configController(std::make_shared<ConfigurationController>(httpRequestHelper, logDeviceInfoScheduler)),
      visitDataController(std::make_shared<DataController>("VisitModel")),
      eventUploader(SdkEventUploader::make(scheduler, AlarmFactory::instance(),
                                           configManager->getConfiguration().uploadInterval.value_or(
                                               ConfigurationManager::defaultConfiguration().uploadInterval.value_or(14400)),
                                           "events_raw", configManager, visitDataController)) {}

RunnerContext& RunnerContext::shared() {
  static std::once_flag once;
  static RunnerContext* context = nullptr;
  std::call_once(once, [] {
    context = new RunnerContext();  // lives for the whole process
  });
  return *context;
}

}  // namespace murro
