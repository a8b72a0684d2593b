#pragma once
// The operation queues the motion sensors deliver on, one of each per
// process, made from the installed platform on first use.
#include <memory>

#include "platform/Dispatch.h"

namespace murro {

std::shared_ptr<ISerialQueue> motionQueue();     // "tavlo:MotionQueue"
std::shared_ptr<ISerialQueue> altimeterQueue();  // "tavlo:AltimeterManager"
std::shared_ptr<ISerialQueue> activityQueue();   // "tavlo:ActivityManager"

}  // namespace murro
