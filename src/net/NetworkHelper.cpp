/*
 * Reports Wi-Fi by asking the injected reachability for its path to the deployment's probe host.
 * Any reachable path that is not cellular counts as Wi-Fi, and the answer is traced on each call.
 */
#include "net/NetworkHelper.h"

#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"

namespace murro {

NetworkHelper::NetworkHelper(std::shared_ptr<INetworkReachability> reachability)
    : reachability_(std::move(reachability)) {}

bool NetworkHelper::isConnectedToWifi() {
  bool onWifi = false;
  if (auto deployment = installedDeployment(); deployment && reachability_) {
    const NetworkPathKind kind = reachability_->pathTo(deployment->reachabilityHost);
    // Any other path kind, such as wired or loopback, also yields true.
    onWifi = kind != NetworkPathKind::unreachable && kind != NetworkPathKind::cellular;
  }
  MURRO_TRACE("isConnectedToWifi()", std::string("Wifi ") + (onWifi ? "ON" : "OFF"));
  return onWifi;
}

}  // namespace murro
