#pragma once
// What a pull asks of the sensors: start them with the pull's identity, stop
// them when the pull ends.
#include "sensing/SensorPullContext.h"

namespace murro {

class ISensorPullingManager {
 public:
  virtual ~ISensorPullingManager() = default;
  virtual void start(const SensorPullContext& context) = 0;
  virtual void stop() = 0;
};

class ISensorComponent {
 public:
  virtual ~ISensorComponent() = default;
  virtual void start(const SensorPullContext& context) = 0;
  virtual void stop() = 0;
};

class IAltimeterManager {
 public:
  virtual ~IAltimeterManager() = default;
  virtual void start(const SensorPullContext& context) = 0;
  virtual void stop() = 0;
};

class IWifiManager {
 public:
  virtual ~IWifiManager() = default;
  virtual void start(const SensorPullContext& context, double pollInterval) = 0;
  virtual void stop() = 0;
};

}  // namespace murro
