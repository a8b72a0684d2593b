#pragma once
// The device-information report the configuration controller asks for at
// start: owned here, implemented by the SDK's scheduler above.
#include <memory>
#include <optional>

#include "murropellik/TavloTypes.h"
#include "net/HttpRequestHelper.h"
#include "platform/Date.h"

namespace murro {

class ILogDeviceInfoScheduler {
 public:
  virtual ~ILogDeviceInfoScheduler() = default;
  virtual Date nextAlarmFireDate() = 0;
  virtual void setNextAlarmFireDate(Date date) = 0;
  virtual void log(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate,
                   std::optional<QueryParameters> queryStringParams) = 0;
};

}  // namespace murro
