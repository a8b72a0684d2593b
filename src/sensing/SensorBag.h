#pragma once
// The sensors a pull can run, held together so the pulling manager takes
// them as one collaborator.
#include <memory>

#include "events/ISdkEventRecorder.h"
#include "scheduling/Alarms.h"
#include "sensing/ILocationManager.h"
#include "sensing/ISensorPullingManager.h"

namespace murro {

struct SensorBag {
  std::shared_ptr<ILocationManager> locationManager;
  std::shared_ptr<IAltimeterManager> altimeter;
  std::shared_ptr<IWifiManager> wifi;
  std::shared_ptr<ISensorComponent> pedometer;
  std::shared_ptr<ISensorComponent> deviceMotion;

  // The runner context's bag: the given location manager, and an
  // AltimeterManager, a WifiManager (polling on `alarmScheduler`), a
  // PedometerManager and a MotionManager over the installed platform, each
  // recording through `recorder`.
  static SensorBag build(std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<IScheduler> alarmScheduler,
                         std::shared_ptr<ISdkEventRecorder> recorder = sharedEventRecorder());
};

}  // namespace murro
