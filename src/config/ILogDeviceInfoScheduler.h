#pragma once
// The device-information report the configuration controller asks for at
// start: owned here, implemented by the SDK's scheduler above.
#include <functional>
#include <memory>
#include <optional>

#include "base/Date.h"
#include "config/Configuration.h"
#include "murropellik/TavloTypes.h"
#include "net/HttpRequestHelper.h"

namespace murro {

class ILogDeviceInfoScheduler {
 public:
  virtual ~ILogDeviceInfoScheduler() = default;
  virtual Date nextAlarmFireDate() = 0;
  virtual void setNextAlarmFireDate(Date date) = 0;
  virtual void log(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate,
                   std::optional<QueryParameters> queryStringParams) = 0;

  // Hears every configuration a device-info answer brought, once it is
  // persisted, with the one persisted before it: the controller applies it
  // as it applies a pulled one (alarms and listeners), leaving the on/off
  // switch alone where `withRemoteSwitch` is false (the initial download).
  // Called on the request component's completion thread.
  using ConfigurationReceiver =
      std::function<void(const Configuration& received, const Configuration& previous, bool withRemoteSwitch)>;
  virtual void setConfigurationReceiver(ConfigurationReceiver receiver) = 0;
};

}  // namespace murro
