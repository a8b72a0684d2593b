/*
 * Classifies how traffic to a host leaves the machine. pathTo resolves the host to one IPv4
 * address and treats 127/8 as loopback. Otherwise it picks the interface of the best matching up
 * route in <root>/proc/net/route, then reads that interface's sysfs entry to tell Wi-Fi, cellular
 * or wired. A failure to resolve, or no usable route, gives unreachable.
 */
#include "platform/posix/ProcRouteReachability.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace murro {
namespace {

// The Flags column bit a route must carry to be used; routes without it are skipped.
constexpr unsigned kRouteUp = 0x1;

// The host's IPv4 address in network byte order, as the route table holds it.
std::optional<std::uint32_t> resolve(const std::string& host) {
  in_addr numeric{};
  // A numeric address is taken as it is, with no resolver lookup.
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return numeric.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 result is used; a resolver failure or an empty result gives none.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  // The cast is sound because hints asked for AF_INET only; the address is copied out before the
  // list is freed.
  const auto address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return address;
}

bool isLoopback(std::uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

// The interface of the most specific usable route (lowest metric on a tie).
std::optional<std::string> routeInterface(const std::string& routeFile, std::uint32_t address) {
  std::ifstream in(routeFile);
  std::string line;
  // The first line is the column header; an empty or unreadable file routes nothing.
  if (!std::getline(in, line)) return std::nullopt;  // header
  std::optional<std::string> best;
  int bestPrefix = -1;
  long bestMetric = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than the eight leading columns are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    try {
      const auto dest = static_cast<std::uint32_t>(std::stoul(destination, nullptr, 16));
      const auto m = static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16));
      const auto f = std::stoul(flags, nullptr, 16);
      const long metricValue = std::stol(metric);
      // The masked address must equal the destination; a default route (destination 0, mask 0)
      // matches every address.
      if (!(f & kRouteUp) || (address & m) != dest) continue;
      const int prefix = std::popcount(m);
      // Prefix length is the mask's bit count, so a /24 match beats the default route's 0. On
      // equal prefixes the lower metric wins, and on a full tie the first line read is kept.
      if (prefix > bestPrefix || (prefix == bestPrefix && metricValue < bestMetric)) {
        best = iface;
        bestPrefix = prefix;
        bestMetric = metricValue;
      }
    } catch (const std::exception&) {
      continue;  // a line we cannot read routes nothing
    }
  }
  return best;
}

std::string deviceType(const std::string& ueventFile) {
  std::ifstream in(ueventFile);
  std::string line;
  while (std::getline(in, line)) {
    // A line starting with "DEVTYPE=" gives the text after its 8 characters.
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  // Empty when the file is unreadable or has no DEVTYPE line, which leads to wired unless a
  // wireless directory exists.
  return "";
}

}  // namespace

ProcRouteReachability::ProcRouteReachability(std::string root) : root_(std::move(root)) {}

NetworkPathKind ProcRouteReachability::pathTo(const std::string& host) {
  const auto address = resolve(host);
  if (!address) return NetworkPathKind::unreachable;
  // Loopback lives in the kernel's local table, which /proc/net/route omits.
  if (isLoopback(*address)) return NetworkPathKind::loopback;
  const auto iface = routeInterface(root_ + "/proc/net/route", *address);
  // The name becomes part of a sysfs path, so a name containing '/' or equal to "." or ".." is
  // refused as unreachable.
  if (!iface || iface->find('/') != std::string::npos || *iface == "." || *iface == "..")
    return NetworkPathKind::unreachable;
  if (*iface == "lo") return NetworkPathKind::loopback;
  const std::string sys = root_ + "/sys/class/net/" + *iface;
  const std::string type = deviceType(sys + "/uevent");
  std::error_code ec;
  // The error_code overload turns a failed check into false instead of throwing.
  if (type == "wlan" || std::filesystem::exists(sys + "/wireless", ec)) return NetworkPathKind::wifi;
  if (type == "wwan") return NetworkPathKind::cellular;
  return NetworkPathKind::wired;
}

}  // namespace murro
