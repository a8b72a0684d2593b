#pragma once
// Local notifications: what the SDK posts to invite the user to a survey,
// what the device shows, and the user's tap. The SDK sees the platform's
// notification center only through IUserNotificationCenter.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "platform/Dispatch.h"

namespace murro {

struct LocalNotificationContent {
  std::string title;
  std::string body;
  std::string categoryIdentifier;
  std::map<std::string, std::string> userInfo;
  bool operator==(const LocalNotificationContent&) const = default;
};

// Shown `triggerAfter` after it was added, once. A request with the
// identifier of one pending or shown replaces it.
struct LocalNotificationRequest {
  std::string identifier;
  LocalNotificationContent content;
  std::chrono::seconds triggerAfter{0};
};

struct DeliveredNotification {
  std::string identifier;
  LocalNotificationContent content;
  Date deliveredAt;
};

// What the user did with a shown notification.
struct NotificationResponse {
  static constexpr const char* kDefaultAction = "default";  // a tap on the notification itself
  std::string identifier;
  LocalNotificationContent content;
  std::string actionIdentifier = kDefaultAction;
};

enum class NotificationAuthorization { notDetermined, denied, authorized, provisional };

// Completions run on a queue of the platform, never on the caller's stack.
class IUserNotificationCenter {
 public:
  virtual ~IUserNotificationCenter() = default;
  // Schedules the request; the completion gets an error text or none.
  virtual void add(LocalNotificationRequest request, std::function<void(std::optional<std::string>)> completion) = 0;
  // Takes shown notifications with these identifiers off the screen; pending ones stay.
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  virtual void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) = 0;
  virtual void getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) = 0;
  // Asks the user (where the platform asks) for alerts, badges and sounds.
  virtual void requestAuthorization(std::function<void(bool granted, std::optional<std::string> error)> completion) = 0;
  // Where taps go; one handler, replaced by the next. Called on the main queue.
  virtual void setResponseHandler(std::function<void(const NotificationResponse&)> handler) = 0;
  // Adds a category that notifications are posted under to those the
  // platform knows, keeping every category registered before (a host's own
  // among them); one registered again changes nothing. Thread-safe.
  virtual void registerCategory(const std::string& identifier) = 0;
};

// A center for a host without a notification service (a server, a test box):
// permission stays undetermined, and nothing is ever shown.
class UnavailableNotificationCenter final : public IUserNotificationCenter {
 public:
  explicit UnavailableNotificationCenter(std::shared_ptr<ISerialQueue> completionQueue);
  void add(LocalNotificationRequest request, std::function<void(std::optional<std::string>)> completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override;
  void getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) override;
  void requestAuthorization(std::function<void(bool, std::optional<std::string>)> completion) override;
  void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override;
  // Nothing is ever posted here, so there is nothing to file it under.
  void registerCategory(const std::string& identifier) override;

 private:
  const std::shared_ptr<ISerialQueue> queue_;
};

}  // namespace murro
