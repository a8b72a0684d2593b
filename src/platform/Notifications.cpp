/*
 * Gives a host without notifications a center whose every query answers at once with a fixed
 * result, posted to the completion queue rather than run inline, and whose calls without a
 * completion do nothing. Adding always fails with an error text, the delivered list is always
 * empty, authorization stays notDetermined, and a request for it is declined without error.
 */
#include "platform/Notifications.h"

namespace murro {

UnavailableNotificationCenter::UnavailableNotificationCenter(std::shared_ptr<ISerialQueue> completionQueue)
    : queue_(std::move(completionQueue)) {}

void UnavailableNotificationCenter::add(LocalNotificationRequest,
                                        std::function<void(std::optional<std::string>)> completion) {
  // Posted even though the answer is known at once, so a completion never runs on the caller's
  // stack while it may hold its own locks.
  queue_->async(
      [completion = std::move(completion)] { completion(std::string("this host has no notification service")); });
}

void UnavailableNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>&) {}

void UnavailableNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<DeliveredNotification>)> completion) {
  queue_->async([completion = std::move(completion)] { completion({}); });
}

void UnavailableNotificationCenter::getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) {
  queue_->async([completion = std::move(completion)] { completion(NotificationAuthorization::notDetermined); });
}

void UnavailableNotificationCenter::requestAuthorization(
    std::function<void(bool, std::optional<std::string>)> completion) {
  // Not granted and no error text: the request is declined rather than failed.
  queue_->async([completion = std::move(completion)] { completion(false, std::nullopt); });
}

// The handler is dropped; with nothing ever shown, no tap can reach it.
void UnavailableNotificationCenter::setResponseHandler(std::function<void(const NotificationResponse&)>) {}

void UnavailableNotificationCenter::registerCategory(const std::string&) {}

}  // namespace murro
