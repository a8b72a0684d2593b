#pragma once
// The host app's side of the survey road in a run: its notification delegate
// and survey listener, and the simulated user who taps a shown notification
// (or not) as the run's seed decides.
#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunTally.h"
#include "murropellik/TavloSurvey.h"
#include "murropellik/TavloTypes.h"
#include "platform/sim/SimPlatform.h"

namespace pelliksim {

struct TapHabit {
  double probability = 0.5;  // of each shown notification
  double meanMinutes = 45;   // exponential delay before the tap
};

class SurveyUser final : public murro::MurroNotificationDelegate,
                         public murro::TavloSurveyDownloadDelegate,
                         public std::enable_shared_from_this<SurveyUser> {
 public:
  SurveyUser(murro::SimPlatform& sim, std::shared_ptr<Timeline> timeline, TapHabit habit, unsigned seed);
  // Watches the simulated notification center; call once, before the SDK starts.
  void watch();

  void notificationClicked(const murro::NotificationClickData& clickData) override;
  void notificationSent() override;
  void notificationsWillBeRemoved() override;
  void handleNewSurvey(const std::vector<murro::TavloSurvey>& surveys) override;

  // The run report's "surveys" member.
  nlohmann::json report() const;

 private:
  void shown(const murro::DeliveredNotification& notification);

  murro::SimPlatform& sim_;
  const std::shared_ptr<Timeline> timeline_;
  const TapHabit habit_;
  mutable std::mutex mutex_;
  std::mt19937_64 random_;                                                       // GUARDED_BY(mutex_)
  std::vector<std::shared_ptr<murro::ITimer>> taps_;                             // GUARDED_BY(mutex_)
  std::vector<double> alarmToShownSeconds_;                                      // GUARDED_BY(mutex_)
  long answers_ = 0, surveys_ = 0, clicked_ = 0, sent_ = 0, willBeRemoved_ = 0;  // GUARDED_BY(mutex_)
  long shown_ = 0, tapsPlanned_ = 0, tapsLanded_ = 0;                            // GUARDED_BY(mutex_)
};

}  // namespace pelliksim
