#pragma once
// The one scheduler every alarm of the SDK is pending on. It keeps the
// pending one-time alarms in memory only: after a restart the owners start
// their repeatable alarms again and the stored last firings carry the rhythm.
//
// Locking. The scheduler's lock guards its list and its timer and nothing
// else: no alarm, owner callback or other lock is ever called or taken while
// it is held. A repeatable alarm's own lock is likewise never held while it
// calls the scheduler or its owner. Firing an alarm therefore takes the
// scheduler lock only to pick the due items out of the list, releases it,
// and then calls them; so an interval update on one thread (alarm lock, then
// scheduler) and a firing on another (scheduler, then alarm lock) can never
// each hold the lock the other waits for. Because due items are taken out of
// the list under the lock, each fires on exactly one thread.
#include <memory>
#include <vector>

#include "scheduling/Alarms.h"
#include "scheduling/EasyTimer.h"
#include "scheduling/IHeartbeatProvider.h"
#include "scheduling/Locker.h"

namespace murro {

class AlarmScheduler final : public IScheduler, public std::enable_shared_from_this<AlarmScheduler> {
 public:
  // `heartbeat` may be null: the timer alone then wakes the scheduler.
  // `useEasyTimer` false runs no timer at all (only heartbeats and calls wake it).
  AlarmScheduler(std::shared_ptr<IHeartbeatProvider> heartbeat, bool useEasyTimer,
                 EasyTimerQueues timerQueues = EasyTimerQueues::standard());

  void start() override;
  void scheduleAlarm(Date date, std::shared_ptr<ISchedulerCallback> callback) override;
  void removeScheduledAlarm(const std::shared_ptr<ISchedulerCallback>& callback) override;
  int numCallbacks() const override;
  void checkForExpiredAlarms() override;
  void setEasyTimer() override;

 private:
  struct AlarmItem {
    Date scheduledDate;
    std::shared_ptr<ISchedulerCallback> callback;
  };
  // Takes the due items out of the list, under the lock.
  std::vector<AlarmItem> takeExpired();

  mutable Locker locker_;
  std::vector<AlarmItem> alarms_;  // insertion order
  std::shared_ptr<EasyTimer> timer_;
  const std::shared_ptr<IHeartbeatProvider> heartbeat_;
  bool isStarted_ = false;
  const bool useEasyTimer_;
  const EasyTimerQueues timerQueues_;
};

}  // namespace murro
