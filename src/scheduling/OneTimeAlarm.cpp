#include "scheduling/OneTimeAlarm.h"

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"

namespace murro {
namespace {

constexpr const char* kClassName = "OneTimeAlarm";
constexpr const char* kFireDateKey = "fireDate";

}  // namespace

OneTimeAlarm::OneTimeAlarm(Date fireDate) : fireDate_(fireDate) {}

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::withInterval(double interval) {
  return std::make_shared<OneTimeAlarm>(AppClock::now() + secondsDuration(interval));
}

bool OneTimeAlarm::start(const std::shared_ptr<IScheduler>& scheduler, std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopped alarm counts as set: it was handed to an owner that has since
    // given up on it, and starting it late would resurrect a cancelled firing.
    if (timerSet_ || stopped_) {
      MURRO_TRACE("start(_:callback:)", "Timer already set. Not starting");
      return false;
    }
    timerSet_ = true;
    easyScheduler_ = scheduler;
    callback_ = std::move(callback);
  }
  // Outside our own lock: scheduling may fire this alarm (or others) at once.
  scheduler->scheduleAlarm(fireDate_, shared_from_this());
  // A stop on another thread between our lock and the scheduling found
  // nothing to remove yet; the item it was after is taken out here instead.
  bool stoppedMeanwhile = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stoppedMeanwhile = stopped_;
  }
  if (stoppedMeanwhile) scheduler->removeScheduledAlarm(shared_from_this());
  return true;
}

void OneTimeAlarm::stop() {
  std::shared_ptr<IScheduler> scheduler;
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    scheduler = easyScheduler_.lock();
    easyScheduler_.reset();
    dropped = std::move(callback_);
    callback_ = nullptr;
  }
  if (!scheduler) return;
  scheduler->removeScheduledAlarm(shared_from_this());
  scheduler->checkForExpiredAlarms();
  scheduler->setEasyTimer();
}

void OneTimeAlarm::elapsed() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop that raced with this firing already cleared the closure: the
    // owner asked for nothing more, which is not an error.
    if (stopped_) return;
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (!callback) {
    MURRO_TRACE_ERROR("elapsed()", "Nothing to call");
    return;
  }
  callback();
}

PlistValue OneTimeAlarm::archive() const {
  PlistDict dict = keyed_archive::record(kClassName);
  dict[kFireDateKey] = PlistValue(fireDate_);
  return PlistValue(std::move(dict));
}

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::fromArchive(const PlistValue& archived) {
  std::optional<Date> fireDate;
  if (const auto* dict = archived.asDict()) {
    auto it = dict->find(kFireDateKey);
    if (it != dict->end() && it->second.asDate()) fireDate = *it->second.asDate();
  }
  return std::make_shared<OneTimeAlarm>(fireDate.value_or(AppClock::now()));
}

}  // namespace murro
