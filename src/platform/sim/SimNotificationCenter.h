#pragma once
// The notification center of the simulated device: a request is shown once
// its trigger has passed in virtual time, the list of shown notifications is
// kept, permission answers as the simulator or a test scripts it, and the
// simulator can tap a shown notification.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Notifications.h"

namespace murro {

class SimNotificationCenter final : public IUserNotificationCenter,
                                    public std::enable_shared_from_this<SimNotificationCenter> {
 public:
  SimNotificationCenter(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch);

  void add(LocalNotificationRequest request, std::function<void(std::optional<std::string>)> completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override;
  void getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) override;
  void requestAuthorization(std::function<void(bool, std::optional<std::string>)> completion) override;
  void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override;
  void registerCategory(const std::string& identifier) override;

  // The script: the status reported now, and what a request for permission
  // turns an undetermined status into (authorized unless told otherwise).
  void setAuthorization(NotificationAuthorization status);
  void setAnswerToRequest(bool grant);
  // Taps a shown notification: it leaves the screen and its response goes to
  // the handler on the main queue. False when none with that identifier is shown.
  bool tap(const std::string& identifier, const std::string& action = NotificationResponse::kDefaultAction);

  // Told of each notification as it is shown, on the center's queue (the
  // simulated user decides there whether to tap it).
  void setDeliveryObserver(std::function<void(const DeliveredNotification&)> observer);

  // What the simulator reports.
  std::vector<DeliveredNotification> delivered() const;
  std::size_t pendingCount() const;
  std::size_t deliveredCount() const;  // over the whole run, taken away or not
  std::set<std::string> categories() const;

 private:
  void deliver(const std::string& identifier, std::uint64_t generation);

  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<IDispatch> dispatch_;
  const std::shared_ptr<ISerialQueue> queue_;
  mutable std::mutex mutex_;
  struct Pending {
    LocalNotificationRequest request;
    std::uint64_t generation;
    std::shared_ptr<ITimer> timer;
  };
  std::map<std::string, Pending> pending_;        // GUARDED_BY(mutex_)
  std::vector<DeliveredNotification> delivered_;  // GUARDED_BY(mutex_), in delivery order
  std::uint64_t nextGeneration_ = 0;              // GUARDED_BY(mutex_)
  std::size_t deliveredCount_ = 0;                // GUARDED_BY(mutex_)
  NotificationAuthorization status_ = NotificationAuthorization::notDetermined;  // GUARDED_BY(mutex_)
  bool grantOnRequest_ = true;                                                   // GUARDED_BY(mutex_)
  std::function<void(const NotificationResponse&)> handler_;                     // GUARDED_BY(mutex_)
  std::function<void(const DeliveredNotification&)> deliveryObserver_;           // GUARDED_BY(mutex_)
  std::set<std::string> categories_;                                             // GUARDED_BY(mutex_)
};

}  // namespace murro
