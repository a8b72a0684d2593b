/*
 * Wraps the platform notification center: one query for whether notifications are authorised, and
 * one request whose outcome is only traced.
 */
#include "surveys/PermissionChecker.h"

#include "diagnostics/Tracer.h"

namespace murro {

PermissionChecker::PermissionChecker(std::shared_ptr<IUserNotificationCenter> notificationCenter)
    : center_(std::move(notificationCenter)) {}

void PermissionChecker::areNotificationPermissionsGranted(std::function<void(bool)> result) {
  // Without a center the answer is false at once, on the calling thread, not on a platform queue.
  if (!center_) {
    result(false);
    return;
  }
  // The result callback is moved into the lambda and runs from the center's reply.
  center_->getAuthorizationStatus([result = std::move(result)](NotificationAuthorization status) {
    result(status == NotificationAuthorization::authorized);
  });
}

void PermissionChecker::requestNotificationPermissions() {
  if (!center_) {
    MURRO_TRACE_ERROR("requestNotificationPermissions()", "No notification center on this platform.");
    return;
  }
  center_->requestAuthorization([](bool granted, std::optional<std::string> error) {
    if (error) {
      MURRO_TRACE_ERROR("requestNotificationPermissions()", *error);
    } else {
      MURRO_TRACE("requestNotificationPermissions()",
                  std::string("Notifications granted: ") + (granted ? "true" : "false"));
    }
  });
}

}  // namespace murro
