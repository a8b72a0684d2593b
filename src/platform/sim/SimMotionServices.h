#pragma once
// Deterministic motion sensors on the platform clock. Sample values follow
// from the seed and the virtual time alone, so a run with the same seed and
// timeline records the same sensor events.
//
// The day is cut into ten-minute slots and each slot gets one activity drawn
// from the seed (mostly still, some walking, a little running, driving and
// cycling). Steps, distance and floors accumulate only in walking and running
// slots; classifications change only at slot boundaries. The pattern does not
// follow the location trace: it only has to be plausible and repeatable.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/MotionServices.h"

namespace murro {

struct MotionAvailability {
  bool deviceMotion = true;
  bool altimeter = true;
  bool stepCounting = true;
  bool distance = true;
  bool floorCounting = true;
  bool activity = true;
};

class SimMotionServices final : public IMotionServices {
 public:
  static constexpr double kActivitySlotSeconds = 600;
  static constexpr double kAltimeterPeriodSeconds = 2;
  static constexpr double kPedometerUpdatePeriodSeconds = 5;

  SimMotionServices(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch, std::uint64_t seed = 1);

  std::shared_ptr<IDeviceMotion> makeDeviceMotion() override;
  std::shared_ptr<IAltimeter> makeAltimeter() override;
  std::shared_ptr<IPedometer> makePedometer() override;
  std::shared_ptr<IMotionActivityManager> makeActivityManager() override;

  // Both apply to sensors made before as well, from their next sample on.
  void setSeed(std::uint64_t seed);
  std::uint64_t seed() const;
  void setAvailability(const MotionAvailability& availability);
  MotionAvailability availability() const;

  // The pattern itself, for tests and the simulator's report.
  MotionActivitySample activityAt(Date date) const;
  PedometerSample pedometerData(Date from, Date to) const;

  struct Model;

 private:
  std::shared_ptr<IClock> clock_;
  std::shared_ptr<IDispatch> dispatch_;
  std::shared_ptr<Model> model_;
  // Where pedometer handlers run: the platform's own queue, as on a phone.
  std::shared_ptr<ISerialQueue> pedometerQueue_;
};

}  // namespace murro
