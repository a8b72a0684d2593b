#pragma once
// Makes sure the service hears from every installation: the device's details
// go to the configuration endpoint at the first start and then at most once
// per interval, and the answer's on/off switch is obeyed.
#include <memory>
#include <mutex>
#include <optional>

#include "base/Date.h"
#include "config/ILogDeviceInfoScheduler.h"
#include "murropellik/TavloTypes.h"
#include "net/HttpRequestHelper.h"
#include "platform/DefaultsStore.h"

namespace murro {

class LogDeviceInfoScheduler final : public ILogDeviceInfoScheduler {
 public:
  LogDeviceInfoScheduler(double interval, std::shared_ptr<IDefaultsStore> defaults,
                         std::shared_ptr<IHttpRequestHelper> httpRequestHelper);

  Date nextAlarmFireDate() override;
  void setNextAlarmFireDate(Date date) override;
  void log(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate,
           std::optional<QueryParameters> queryStringParams) override;

  // Follows the answer's on/off switch (PellikSdk::followRemoteSwitch) with the
  // arguments of the start that asked.
  void setConfigurationReceiver(ConfigurationReceiver receiver) override;

  static void reactivateSDK(const struct Configuration& configuration, bool sendNotifications,
                            std::shared_ptr<MurroNotificationDelegate> notificationDelegate);

 private:
  // `withRemoteSwitch`: whether the configuration receiver may apply the
  // answer's on/off switch.
  void sendRequest(std::optional<QueryParameters> params, bool withRemoteSwitch,
                   std::function<void(std::optional<struct Configuration>)> callback);

  double interval_;
  std::shared_ptr<IDefaultsStore> defaults_;
  std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  std::shared_ptr<std::mutex> receiverMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<ConfigurationReceiver> receiver_ =
      std::make_shared<ConfigurationReceiver>();  // GUARDED_BY(receiverMutex_)
};

}  // namespace murro
