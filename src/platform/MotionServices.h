#pragma once
// The motion coprocessor as the sensor components use it: device motion, the
// barometric altimeter, the step counter and motion-activity classification.
// Each sensor is an object of its own, made by the service, so that every
// component owns its updates and stopping one never stops another.
//
// Handlers with a queue parameter run on that queue; the pedometer's run on a
// queue of the platform's own choosing. Either way they never run on the
// caller's thread during start or query, so callers may hold their own locks
// while starting and stopping.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "platform/Dispatch.h"

namespace murro {

struct MotionError {
  int code = 0;
  std::string description;
};

struct Vector3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

struct DeviceMotionSample {
  Date timestamp{};
  double roll = 0;  // attitude, radians
  double pitch = 0;
  double yaw = 0;
  Vector3 gravity;           // g
  Vector3 userAcceleration;  // g
  Vector3 rotationRate;      // radians per second
};

struct AltitudeSample {
  Date timestamp{};
  double relativeAltitude = 0;  // metres since updates started
  double pressure = 0;          // kilopascals
};

// Cumulative over [startDate, endDate]. Distance and floors are absent where
// the device cannot measure them.
struct PedometerSample {
  Date startDate{};
  Date endDate{};
  std::int64_t numberOfSteps = 0;
  std::optional<double> distance;  // metres
  std::optional<std::int64_t> floorsAscended;
  std::optional<std::int64_t> floorsDescended;
};

enum class MotionActivityConfidence : int { low = 0, medium = 1, high = 2 };

// One classification, valid from startDate until the next one.
struct MotionActivitySample {
  Date startDate{};
  bool stationary = false;
  bool walking = false;
  bool running = false;
  bool automotive = false;
  bool cycling = false;
  bool unknown = false;
  MotionActivityConfidence confidence = MotionActivityConfidence::low;
};

// Exactly one of sample and error is set, except that a platform may hand
// over neither (callers report that as a fault of the platform).
template <class Sample>
using MotionHandler = std::function<void(const std::optional<Sample>&, const std::optional<MotionError>&)>;

class IDeviceMotion {
 public:
  virtual ~IDeviceMotion() = default;
  virtual bool isDeviceMotionAvailable() const = 0;
  virtual double deviceMotionUpdateInterval() const = 0;  // seconds
  virtual void setDeviceMotionUpdateInterval(double seconds) = 0;
  // Replaces any running updates.
  virtual void startDeviceMotionUpdates(std::shared_ptr<ISerialQueue> queue,
                                        MotionHandler<DeviceMotionSample> handler) = 0;
  virtual void stopDeviceMotionUpdates() = 0;
};

class IAltimeter {
 public:
  virtual ~IAltimeter() = default;
  virtual bool isRelativeAltitudeAvailable() const = 0;
  // Replaces any running updates.
  virtual void startRelativeAltitudeUpdates(std::shared_ptr<ISerialQueue> queue,
                                            MotionHandler<AltitudeSample> handler) = 0;
  virtual void stopRelativeAltitudeUpdates() = 0;
};

class IPedometer {
 public:
  virtual ~IPedometer() = default;
  virtual bool isStepCountingAvailable() const = 0;
  virtual bool isDistanceAvailable() const = 0;
  virtual bool isFloorCountingAvailable() const = 0;
  // One answer for the whole span.
  virtual void queryPedometerData(Date from, Date to, MotionHandler<PedometerSample> handler) = 0;
  // Each update is cumulative from `from` to the time of the update.
  // Replaces any running updates.
  virtual void startPedometerUpdates(Date from, MotionHandler<PedometerSample> handler) = 0;
  virtual void stopPedometerUpdates() = 0;
};

class IMotionActivityManager {
 public:
  virtual ~IMotionActivityManager() = default;
  virtual bool isActivityAvailable() const = 0;
  // The classifications that began in [from, to], oldest first, in one answer.
  virtual void queryActivity(
      Date from, Date to, std::shared_ptr<ISerialQueue> queue,
      std::function<void(const std::vector<MotionActivitySample>&, const std::optional<MotionError>&)> handler) = 0;
  // One call per change of classification. Replaces any running updates.
  virtual void startActivityUpdates(std::shared_ptr<ISerialQueue> queue,
                                    std::function<void(const MotionActivitySample&)> handler) = 0;
  virtual void stopActivityUpdates() = 0;
};

class IMotionServices {
 public:
  virtual ~IMotionServices() = default;
  virtual std::shared_ptr<IDeviceMotion> makeDeviceMotion() = 0;
  virtual std::shared_ptr<IAltimeter> makeAltimeter() = 0;
  virtual std::shared_ptr<IPedometer> makePedometer() = 0;
  virtual std::shared_ptr<IMotionActivityManager> makeActivityManager() = 0;
};

// The error code with which a device without the sensor answers queries.
inline constexpr int kMotionNotAvailableCode = 109;

}  // namespace murro
