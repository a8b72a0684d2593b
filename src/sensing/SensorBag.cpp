/*
 * Builds the sensor set for a pull over the installed platform. It holds the caller's location
 * manager plus an altimeter, Wi-Fi, pedometer and device-motion manager, and all of them record
 * through the same recorder. The Wi-Fi and pedometer managers share the platform's defaults store,
 * and device motion is given the device's boot time.
 */
#include "sensing/SensorBag.h"

#include "app/HostDevice.h"
#include "net/NetworkHelper.h"
#include "net/StringObfuscator.h"
#include "platform/Platform.h"
#include "scheduling/AlarmFactory.h"
#include "sensing/AltimeterManager.h"
#include "sensing/MotionManager.h"
#include "sensing/PedometerManager.h"
#include "sensing/WifiManager.h"

namespace murro {

SensorBag SensorBag::build(std::shared_ptr<ILocationManager> locationManager,
                           std::shared_ptr<IScheduler> alarmScheduler, std::shared_ptr<ISdkEventRecorder> recorder) {
  Platform& p = platform();
  SensorBag bag;
  bag.locationManager = std::move(locationManager);
  bag.altimeter = std::make_shared<AltimeterManager>(p.motion->makeAltimeter(), recorder);
  bag.wifi = std::make_shared<WifiManager>(std::move(alarmScheduler), recorder, std::make_shared<StringObfuscator>(),
                                           std::make_shared<NetworkHelper>(p.reachability), p.defaults,
                                           AlarmFactory::instance());
  bag.pedometer = std::make_shared<PedometerManager>(p.motion->makePedometer(), recorder, p.defaults);
  // No queue is passed here, so MotionManager falls back to the process-wide motion queue.
  bag.deviceMotion = std::make_shared<MotionManager>(p.motion->makeDeviceMotion(), recorder, HostDevice::bootTime());
  return bag;
}

}  // namespace murro
