/*
 * Arms a one-shot platform timer on the main queue and passes its firing on to the SDK dispatcher.
 * reset() stores the callback under the mutex, then on the main queue cancels any earlier platform
 * timer and schedules a new one; stop() cancels and drops it there. The platform timer holds the
 * EasyTimer only weakly, so one released before firing calls nothing.
 */
#include "scheduling/EasyTimer.h"

#include "app/AppClock.h"
#include "platform/Platform.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {

EasyTimerQueues EasyTimerQueues::standard() {
  return EasyTimerQueues{platform().dispatch, DefaultOperationDispatcher::mainQueueDispatcher(),
                         platform().dispatch->mainQueue(), DefaultOperationDispatcher::sdkDispatcher()};
}

EasyTimer::EasyTimer(double interval, EasyTimerQueues queues) : interval_(interval), queues_(std::move(queues)) {}

void EasyTimer::reset(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
  }
  // The block keeps the timer alive until it has run, so a timer its owner
  // has already replaced still gets armed or invalidated in order.
  queues_.mainDispatcher->dispatch([self = shared_from_this()] {
    if (self->timer_) self->timer_->cancel();
    std::weak_ptr<EasyTimer> weak = self;
    // The delay counts from when the main queue runs this block; a NaN interval fires at once.
    const Date fireAt = AppClock::now() + secondsDuration(self->interval_);
    self->timer_ = self->queues_.dispatch->scheduleTimer(fireAt, self->queues_.mainQueue, [weak] {
      if (auto timer = weak.lock()) timer->callMeBack();
    });
  });
}

void EasyTimer::stop() {
  queues_.mainDispatcher->dispatch([self = shared_from_this()] {
    if (self->timer_) self->timer_->cancel();
    self->timer_.reset();
  });
}

void EasyTimer::callMeBack() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the mutex, then dispatched outside it.
    callback = callback_;
  }
  if (callback) queues_.sdkDispatcher->dispatch(std::move(callback));
}

}  // namespace murro
