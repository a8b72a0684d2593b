#pragma once
// Desktop notifications on a Linux host: the freedesktop notification service
// on the user's session bus (what GNOME Shell, KDE Plasma, dunst, mako and
// xfce4-notifyd answer), spoken through sd-bus.
//
// The bus is reached lazily, on the first call that needs it, and again after
// it went away, so a host that starts before the user's session (or runs with
// none) simply gets undetermined permission and errors until one appears.
// Every bus object lives on one thread of the center's own, which also hears
// the service's signals (a click, a notification closed); sd-bus objects are
// not thread-safe, and the service's answers must not hold up the caller.
#include <memory>

#include "platform/Notifications.h"

namespace murro {

class DbusNotificationCenter final : public IUserNotificationCenter {
 public:
  DbusNotificationCenter(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch);
  // Stops the bus thread; completions not yet run are dropped with it.
  ~DbusNotificationCenter() override;
  DbusNotificationCenter(const DbusNotificationCenter&) = delete;
  DbusNotificationCenter& operator=(const DbusNotificationCenter&) = delete;

  // A request whose trigger is still ahead completes once it is scheduled (with
  // an error when no session bus can be reached); one already due completes
  // once the service has answered for it. A scheduled request the service
  // later refuses is reported as a platform error.
  void add(LocalNotificationRequest request, std::function<void(std::optional<std::string>)> completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  // What the service took and has not closed since.
  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override;
  // Authorized while a notification service answers on the session bus; the
  // desktop asks the user nothing, so there is no denied.
  void getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) override;
  void requestAuthorization(std::function<void(bool, std::optional<std::string>)> completion) override;
  void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override;
  // The notification service keeps no categories: each notification carries
  // its own as the "category" hint, so there is nothing to register.
  void registerCategory(const std::string& identifier) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murro
