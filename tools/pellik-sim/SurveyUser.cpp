/*
 * Plays the host app and its user in a run, counting what the SDK's notification and survey
 * delegates report. For each notification the simulated center shows, a seeded random generator
 * decides whether and when the user taps it. A planned tap becomes a main-queue timer at the
 * delivery time plus an exponential delay. The timer holds only a weak reference, so a SurveyUser
 * destroyed before it fires taps nothing. One mutex guards the counters and the generator.
 * report() gathers them, with the time from the scheduler alarm's last fire to each showing, into
 * the run report's surveys member.
 */
#include "SurveyUser.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/Date.h"
#include "sdk/PellikSdk.h"
#include "surveys/PeriodicSurveyNotificationScheduler.h"

namespace pelliksim {

// The same seed gives the same tap decisions and delays as long as notifications are shown in the
// same order.
SurveyUser::SurveyUser(murro::SimPlatform& sim, std::shared_ptr<Timeline> timeline, TapHabit habit, unsigned seed)
    : sim_(sim), timeline_(std::move(timeline)), habit_(habit), random_(0x5e7a7105ULL ^ seed) {}

void SurveyUser::watch() {
  // weak_from_this is empty unless a shared_ptr already owns this object, and the observer would
  // then ignore every showing; so watch must be called after the object is made shared.
  std::weak_ptr<SurveyUser> weak = weak_from_this();
  sim_.notifications->setDeliveryObserver([weak](const murro::DeliveredNotification& notification) {
    if (auto self = weak.lock()) self->shown(notification);
  });
}

void SurveyUser::shown(const murro::DeliveredNotification& notification) {
  // How long after the alarm's tick the invitation reached the screen.
  std::optional<double> sinceTick;
  // The latency is measured only when a scheduler and an alarm exist and the alarm's last fire is
  // not after the delivery; otherwise the showing still counts in shown_.
  if (auto scheduler = murro::PellikSdk::notificationScheduler())
    if (auto alarm = scheduler->alarm())
      if (auto tick = alarm->lastFireDate(); tick && *tick <= notification.deliveredAt)
        sinceTick = std::chrono::duration<double>(notification.deliveredAt - *tick).count();
  bool tap = false;
  double delayMinutes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shown_;
    if (sinceTick) alarmToShownSeconds_.push_back(*sinceTick);
    // The draws happen under the lock, because delivery can come from several queues and the
    // generator's order of draws fixes the outcome. A delay is drawn only for a tap with a
    // positive mean; a mean of 0 taps at the moment of delivery.
    tap = std::bernoulli_distribution(habit_.probability)(random_);
    if (tap && habit_.meanMinutes > 0)
      delayMinutes = std::exponential_distribution<double>(1.0 / habit_.meanMinutes)(random_);
    if (tap) ++tapsPlanned_;
  }
  timeline_->mark("notification", "shown " + notification.identifier);
  if (!tap) return;
  // Minutes become whole microseconds: a 2.5-minute delay adds 150,000,000 µs.
  const auto at = notification.deliveredAt + std::chrono::microseconds(std::llround(delayMinutes * 60e6));
  std::weak_ptr<SurveyUser> weak = weak_from_this();
  const std::string id = notification.identifier;
  auto timer = sim_.dispatch->scheduleTimer(at, sim_.dispatch->mainQueue(), [weak, id] {
    auto self = weak.lock();
    // Taken away or replaced meanwhile: there is nothing left to tap.
    if (!self || !self->sim_.notifications->tap(id)) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->tapsLanded_;
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // Each scheduled timer's handle is kept in taps_ alongside the others.
  taps_.push_back(std::move(timer));
}

void SurveyUser::notificationClicked(const murro::NotificationClickData& clickData) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clicked_;
  }
  timeline_->mark("notification", "tapped " + clickData.surveyId());
}

void SurveyUser::notificationSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++sent_;
}

void SurveyUser::notificationsWillBeRemoved() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++willBeRemoved_;
}

void SurveyUser::handleNewSurvey(const std::vector<murro::TavloSurvey>& surveys) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++answers_;
  // Each call counts as one answer carrying surveys, however many surveys it brings, even none.
  surveys_ += static_cast<long>(surveys.size());
}

nlohmann::json SurveyUser::report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // count is always reported; min, max and mean appear only once at least one latency was
  // measured.
  nlohmann::json latency = {{"count", alarmToShownSeconds_.size()}};
  if (!alarmToShownSeconds_.empty()) {
    const auto [low, high] = std::minmax_element(alarmToShownSeconds_.begin(), alarmToShownSeconds_.end());
    latency["min"] = *low;
    latency["max"] = *high;
    latency["mean"] = std::accumulate(alarmToShownSeconds_.begin(), alarmToShownSeconds_.end(), 0.0) /
                      static_cast<double>(alarmToShownSeconds_.size());
  }
  return {{"answers_with_surveys", answers_},
          {"surveys_downloaded", surveys_},
          {"taps_planned", tapsPlanned_},
          {"taps", tapsLanded_},
          {"pages_opened", sim_.urlOpener->opened().size()},
          {"host_told", {{"sent", sent_}, {"clicked", clicked_}, {"will_be_removed", willBeRemoved_}}},
          {"alarm_to_shown_seconds", latency}};
}

}  // namespace pelliksim
