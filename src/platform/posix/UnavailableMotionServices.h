#pragma once
// Linux machines have none of the motion sensors: every sensor reports
// itself unavailable, starting updates delivers nothing, and queries answer
// with the not-available error, as a phone without the sensor does.
#include <memory>
#include <mutex>

#include "platform/MotionServices.h"

namespace murro {

class UnavailableMotionServices final : public IMotionServices {
 public:
  explicit UnavailableMotionServices(std::shared_ptr<IDispatch> dispatch);

  std::shared_ptr<IDeviceMotion> makeDeviceMotion() override;
  std::shared_ptr<IAltimeter> makeAltimeter() override;
  std::shared_ptr<IPedometer> makePedometer() override;
  std::shared_ptr<IMotionActivityManager> makeActivityManager() override;

  struct AnswerQueue;

 private:
  // Where refusals are answered; made on first use, since a queue costs a
  // thread and most processes never ask a pedometer anything.
  std::shared_ptr<AnswerQueue> answers_;
};

}  // namespace murro
