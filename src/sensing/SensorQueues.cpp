/*
 * Each function makes its named serial queue from the installed platform on the first call and
 * returns that same queue afterwards. Function-local static initialisation runs once, even under
 * concurrent first calls.
 */
#include "sensing/SensorQueues.h"

#include "platform/Platform.h"

namespace murro {

std::shared_ptr<ISerialQueue> motionQueue() {
  static const auto queue = platform().dispatch->makeSerialQueue("tavlo:MotionQueue");
  return queue;
}

std::shared_ptr<ISerialQueue> altimeterQueue() {
  static const auto queue = platform().dispatch->makeSerialQueue("tavlo:AltimeterManager");
  return queue;
}

std::shared_ptr<ISerialQueue> activityQueue() {
  static const auto queue = platform().dispatch->makeSerialQueue("tavlo:ActivityManager");
  return queue;
}

}  // namespace murro
