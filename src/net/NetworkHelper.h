#pragma once
// Whether the device reaches the network over Wi-Fi, which decides whether
// large uploads may go now. Asked of the platform's reachability for the
// deployment's probe host.
#include <memory>

#include "platform/Http.h"
#include "platform/Platform.h"

namespace murro {

class INetworkHelper {
 public:
  virtual ~INetworkHelper() = default;
  virtual bool isConnectedToWifi() = 0;
};

class NetworkHelper final : public INetworkHelper {
 public:
  explicit NetworkHelper(std::shared_ptr<INetworkReachability> reachability = platform().reachability);
  // True when the probe host is reachable over anything but a cellular link
  // (a wired or loopback path counts, as a reachable non-cellular path does
  // on a phone); false without a deployment to name the probe host.
  bool isConnectedToWifi() override;

 private:
  const std::shared_ptr<INetworkReachability> reachability_;
};

}  // namespace murro
