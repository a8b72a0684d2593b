#pragma once
// Which interface traffic to a host leaves by, read from the kernel's IPv4
// routing table (/proc/net/route) and the interface's sysfs entry: a
// "wireless" directory or DEVTYPE=wlan is Wi-Fi, DEVTYPE=wwan is cellular.
#include <string>

#include "platform/Http.h"

namespace murro {

class ProcRouteReachability final : public INetworkReachability {
 public:
  // `root` prefixes /proc and /sys, so tests can describe a machine of their own.
  explicit ProcRouteReachability(std::string root = "");
  NetworkPathKind pathTo(const std::string& host) override;

 private:
  std::string root_;
};

}  // namespace murro
