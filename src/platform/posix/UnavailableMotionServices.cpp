/*
 * Makes motion sensor objects that all report themselves unavailable: starting and stopping
 * updates does nothing, and pedometer and activity queries call their handler back later with a
 * not-available error. Every pedometer shares one answer queue with the services object, and that
 * queue is made on the first refusal. Activity queries answer on whatever queue the caller passes
 * instead.
 */
#include "platform/posix/UnavailableMotionServices.h"

#include <atomic>

namespace murro {

// Held through shared_ptr by the services object and by every pedometer it makes, so the queue
// stays alive for whichever of them is destroyed last.
struct UnavailableMotionServices::AnswerQueue {
  std::shared_ptr<IDispatch> dispatch;
  std::once_flag once;
  std::shared_ptr<ISerialQueue> queue;
  std::shared_ptr<ISerialQueue> get() {
    // call_once makes the queue exactly once, even when refusals on several threads arrive
    // together; every later call returns that same queue.
    std::call_once(once, [this] { queue = dispatch->makeSerialQueue("tavlo:MotionAnswers"); });
    return queue;
  }
};

namespace {

MotionError notAvailable(const std::string& what) {
  return MotionError{kMotionNotAvailableCode, what + " is not available on this device"};
}

class NoDeviceMotion final : public IDeviceMotion {
 public:
  bool isDeviceMotionAvailable() const override { return false; }
  double deviceMotionUpdateInterval() const override { return interval_; }
  void setDeviceMotionUpdateInterval(double seconds) override { interval_ = seconds; }
  void startDeviceMotionUpdates(std::shared_ptr<ISerialQueue>, MotionHandler<DeviceMotionSample>) override {}
  void stopDeviceMotionUpdates() override {}

 private:
  // Only stored and returned, since no updates ever run. It is atomic so that a set and a get on
  // different threads do not race.
  std::atomic<double> interval_{0.1};
};

class NoAltimeter final : public IAltimeter {
 public:
  bool isRelativeAltitudeAvailable() const override { return false; }
  void startRelativeAltitudeUpdates(std::shared_ptr<ISerialQueue>, MotionHandler<AltitudeSample>) override {}
  void stopRelativeAltitudeUpdates() override {}
};

class NoPedometer final : public IPedometer {
 public:
  explicit NoPedometer(std::shared_ptr<UnavailableMotionServices::AnswerQueue> answers)
      : answers_(std::move(answers)) {}
  bool isStepCountingAvailable() const override { return false; }
  bool isDistanceAvailable() const override { return false; }
  bool isFloorCountingAvailable() const override { return false; }
  void queryPedometerData(Date, Date, MotionHandler<PedometerSample> handler) override { refuse(std::move(handler)); }
  void startPedometerUpdates(Date, MotionHandler<PedometerSample> handler) override { refuse(std::move(handler)); }
  void stopPedometerUpdates() override {}

 private:
  void refuse(MotionHandler<PedometerSample> handler) {
    // The handler runs later on the answer queue, never inside the query call. It gets no sample
    // and the not-available error.
    answers_->get()->async([handler = std::move(handler)] { handler(std::nullopt, notAvailable("Step counting")); });
  }
  std::shared_ptr<UnavailableMotionServices::AnswerQueue> answers_;
};

class NoActivityManager final : public IMotionActivityManager {
 public:
  bool isActivityAvailable() const override { return false; }
  void queryActivity(Date, Date, std::shared_ptr<ISerialQueue> queue,
                     std::function<void(const std::vector<MotionActivitySample>&, const std::optional<MotionError>&)>
                         handler) override {
    // Answers on the caller's queue with an empty list and the error, in the same asynchronous way
    // as the pedometer's refusal.
    queue->async([handler = std::move(handler)] { handler({}, notAvailable("Motion activity")); });
  }
  void startActivityUpdates(std::shared_ptr<ISerialQueue>, std::function<void(const MotionActivitySample&)>) override {}
  void stopActivityUpdates() override {}
};

}  // namespace

UnavailableMotionServices::UnavailableMotionServices(std::shared_ptr<IDispatch> dispatch)
    : answers_(std::make_shared<AnswerQueue>()) {
  // Only the dispatch is stored here; AnswerQueue::get makes the queue on its first use.
  answers_->dispatch = std::move(dispatch);
}

std::shared_ptr<IDeviceMotion> UnavailableMotionServices::makeDeviceMotion() {
  return std::make_shared<NoDeviceMotion>();
}
std::shared_ptr<IAltimeter> UnavailableMotionServices::makeAltimeter() { return std::make_shared<NoAltimeter>(); }
std::shared_ptr<IPedometer> UnavailableMotionServices::makePedometer() {
  return std::make_shared<NoPedometer>(answers_);
}
std::shared_ptr<IMotionActivityManager> UnavailableMotionServices::makeActivityManager() {
  return std::make_shared<NoActivityManager>();
}

}  // namespace murro
