#include "scheduling/AlarmScheduler.h"

#include <algorithm>
#include <mutex>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

// The schedulers whose expiry check the current thread is running.
thread_local std::vector<const AlarmScheduler*> tChecking;

}  // namespace

AlarmScheduler::AlarmScheduler(std::shared_ptr<IHeartbeatProvider> heartbeat, bool useEasyTimer,
                               EasyTimerQueues timerQueues)
    : heartbeat_(std::move(heartbeat)), useEasyTimer_(useEasyTimer), timerQueues_(std::move(timerQueues)) {}

void AlarmScheduler::start() {
  {
    std::lock_guard<Locker> lock(locker_);
    if (isStarted_) return;
    isStarted_ = true;
  }
  MURRO_TRACE("start()", "");
  if (!heartbeat_) return;
  // Weak: the provider lives as long as the process and must not keep a
  // scheduler alive that its owner has let go.
  std::weak_ptr<AlarmScheduler> weak = weak_from_this();
  heartbeat_->registerForHeartbeatsWithCallback([weak] {
    MURRO_TRACE("onHeartbeat()", "");
    if (auto self = weak.lock()) self->checkForExpiredAlarms();
  });
}

void AlarmScheduler::scheduleAlarm(Date date, std::shared_ptr<ISchedulerCallback> callback) {
  {
    std::lock_guard<Locker> lock(locker_);
    // An alarm is never pending twice.
    std::erase_if(alarms_, [&](const AlarmItem& item) { return item.callback == callback; });
    alarms_.push_back(AlarmItem{date, std::move(callback)});
  }
  checkForExpiredAlarms();
  setEasyTimer();
}

void AlarmScheduler::removeScheduledAlarm(const std::shared_ptr<ISchedulerCallback>& callback) {
  std::lock_guard<Locker> lock(locker_);
  std::erase_if(alarms_, [&](const AlarmItem& item) { return item.callback && item.callback == callback; });
}

int AlarmScheduler::numCallbacks() const {
  std::lock_guard<Locker> lock(locker_);
  return static_cast<int>(alarms_.size());
}

std::vector<AlarmScheduler::AlarmItem> AlarmScheduler::takeExpired() {
  std::lock_guard<Locker> lock(locker_);
  const Date limit = AppClock::now() + kAlarmTolerance;
  // stable_partition keeps both halves in list order: the due ones fire in
  // the order they were scheduled.
  auto firstLater = std::stable_partition(alarms_.begin(), alarms_.end(),
                                          [&](const AlarmItem& item) { return item.scheduledDate <= limit; });
  std::vector<AlarmItem> expired(std::make_move_iterator(alarms_.begin()), std::make_move_iterator(firstLater));
  alarms_.erase(alarms_.begin(), firstLater);
  return expired;
}

void AlarmScheduler::checkForExpiredAlarms() {
  // A callback of a check running on this thread that schedules or stops an
  // alarm lands here again. Rather than nest another check inside the
  // callback (and another inside that one, as long as callbacks make alarms
  // due), it returns: the running check looks again once the callback is
  // done, so the stack stays flat however many alarms fire in a row.
  if (std::find(tChecking.begin(), tChecking.end(), this) != tChecking.end()) return;
  tChecking.push_back(this);
  struct Leave {
    ~Leave() { tChecking.pop_back(); }
  } leave;

  bool firedAny = false;
  for (bool firstPass = true;; firstPass = false) {
    const std::vector<AlarmItem> expired = takeExpired();
    if (firstPass || !expired.empty())
      MURRO_TRACE("checkForExpiredAlarms()", "Expired=" + std::to_string(expired.size()));
    if (expired.empty()) break;
    firedAny = true;
    // Called with no lock held (see the header): a callback may schedule,
    // remove, update or stop alarms, on this thread or any other.
    for (const auto& item : expired) {
      if (item.callback) item.callback->elapsed();
    }
  }
  if (firedAny) setEasyTimer();
}

void AlarmScheduler::setEasyTimer() {
  if (!useEasyTimer_) return;
  double interval = 0;
  {
    std::lock_guard<Locker> lock(locker_);
    if (timer_) timer_->stop();
    if (alarms_.empty()) return;
    auto earliest = std::min_element(alarms_.begin(), alarms_.end(), [](const AlarmItem& a, const AlarmItem& b) {
      return a.scheduledDate < b.scheduledDate;
    });
    const Date now = AppClock::now();
    interval = std::max(static_cast<double>((earliest->scheduledDate - now).count()) / 1e6, 1.0);
    // Stopping and arming both post to the main queue, under the lock, so the
    // platform timers are invalidated and armed in the order the aims were
    // made, whichever threads made them.
    std::weak_ptr<AlarmScheduler> weak = weak_from_this();
    timer_ = std::make_shared<EasyTimer>(interval, timerQueues_);
    timer_->reset([weak] {
      MURRO_TRACE("easyTimerTick()", "");
      if (auto self = weak.lock()) self->checkForExpiredAlarms();
    });
  }
  MURRO_TRACE("setEasyTimer()", "Interval=" + secondsText(interval));
}

}  // namespace murro
