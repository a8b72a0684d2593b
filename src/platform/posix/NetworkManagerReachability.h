#pragma once
// The path to a host as NetworkManager sees it where it runs, else as the
// routing table does.
//
// NetworkManager knows what medium its primary connection rides on where the
// kernel's view cannot tell (a modem's ppp0 looks wired to the routing table,
// a phone's Bluetooth tether too), so where it answers, its primary
// connection's type decides: Wi-Fi, Ethernet, a mobile modem (gsm, cdma) or
// a Bluetooth tether (a phone's mobile data), and no primary connection is
// unreachable. Two answers stay the fallback's: a host the machine keeps to
// itself (loopback), which no connection carries, and a primary connection
// whose type names no medium (a VPN, a bridge, a VLAN, WireGuard), whose
// traffic leaves by whatever the routes say. Where NetworkManager does not
// answer (not running, no system bus, no answer in time, an answer not
// understood) the fallback's answer stands.
#include <memory>

#include "platform/Http.h"
#include "platform/posix/NetworkManagerWifi.h"

namespace murro {

class NetworkManagerReachability final : public INetworkReachability {
 public:
  NetworkManagerReachability(std::shared_ptr<INetworkReachability> fallback,
                             std::shared_ptr<NetworkManagerWifi> networkManager);
  // Any thread; waits as NetworkManagerWifi::state() and the fallback do.
  NetworkPathKind pathTo(const std::string& host) override;

 private:
  const std::shared_ptr<INetworkReachability> fallback_;
  const std::shared_ptr<NetworkManagerWifi> networkManager_;
};

}  // namespace murro
