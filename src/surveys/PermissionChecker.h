#pragma once
// Whether the user lets the SDK show notifications, and the request for it.
#include <functional>
#include <memory>

#include "platform/Notifications.h"

namespace murro {

class IPermissionChecker {
 public:
  virtual ~IPermissionChecker() = default;
  // Calls back once, on a platform queue: true only for an explicit
  // authorization (a provisional or undetermined one is not enough).
  virtual void areNotificationPermissionsGranted(std::function<void(bool granted)> result) = 0;
  // Asks for alerts, badges and sounds; the answer is only traced.
  virtual void requestNotificationPermissions() = 0;
};

class PermissionChecker final : public IPermissionChecker {
 public:
  explicit PermissionChecker(std::shared_ptr<IUserNotificationCenter> notificationCenter);
  void areNotificationPermissionsGranted(std::function<void(bool)> result) override;
  void requestNotificationPermissions() override;

 private:
  const std::shared_ptr<IUserNotificationCenter> center_;
};

}  // namespace murro
