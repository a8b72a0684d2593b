/*
 * Refines the fallback's route-based answer with the type of NetworkManager's primary connection.
 * The fallback's answer is kept for loopback, when NetworkManager's state is unknown, and for
 * types that name no medium.
 */
#include "platform/posix/NetworkManagerReachability.h"

#include <optional>
#include <string_view>
#include <utility>

namespace murro {
namespace {

std::optional<NetworkPathKind> kindOf(const NetworkManagerWifi::State& state) {
  // No primary connection at all reads as unreachable, not as the routed answer.
  if (!state.primaryType) return NetworkPathKind::unreachable;
  const std::string_view type = *state.primaryType;
  if (type == NetworkManagerWifi::kWifiType) return NetworkPathKind::wifi;
  if (type == "802-3-ethernet") return NetworkPathKind::wired;
  if (type == "gsm" || type == "cdma" || type == "bluetooth") return NetworkPathKind::cellular;
  // Types not listed here (a VPN, a bridge and the like) give nullopt, so pathTo keeps the routed
  // answer.
  return std::nullopt;
}

}  // namespace

NetworkManagerReachability::NetworkManagerReachability(std::shared_ptr<INetworkReachability> fallback,
                                                       std::shared_ptr<NetworkManagerWifi> networkManager)
    : fallback_(std::move(fallback)), networkManager_(std::move(networkManager)) {}

NetworkPathKind NetworkManagerReachability::pathTo(const std::string& host) {
  const NetworkPathKind routed = fallback_->pathTo(host);
  // Loopback returns before NetworkManager is asked at all.
  if (routed == NetworkPathKind::loopback) return routed;
  const auto state = networkManager_->state();
  // An Unknown error (no bus, no answer in time) leaves the routed answer standing.
  if (!state) return routed;
  return kindOf(state.value()).value_or(routed);
}

}  // namespace murro
