/*
 * Parses and prints gpsd addresses and maps location-source kinds to and from their setting names.
 * parse splits host from port, checks the host's characters and the port's range, and keeps the
 * defaults for whatever the text leaves out; text() brackets any host holding a colon, so its
 * output parses back to the same address.
 */
#include "platform/LocationSource.h"

#include <algorithm>
#include <cctype>

namespace murro {

std::optional<GpsdAddress> GpsdAddress::parse(std::string_view text) {
  GpsdAddress address;
  std::string_view host = text;
  std::optional<std::string_view> port;
  // "[::1]:3000" gives host "::1" and port "3000"; "[::1]" keeps port 2947; anything after "]"
  // other than ":port", or no "]" at all, is refused.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // Exactly one colon splits host from port: "gps.local:3000" gives "gps.local" and "3000",
    // while "fe80::1" has two and is refused.
    if (text.find(':') != colon) return std::nullopt;  // a bare IPv6 address needs its brackets
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // ':' is among the allowed characters only so that bracketed IPv6 hosts pass; an empty host
  // ("[]" or ":2947") is refused.
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':'))
      return std::nullopt;
  address.host = std::string(host);
  if (port) {
    // At most five digits keeps stoi from overflowing; an empty port ("host:") is refused, and the
    // range check then rejects "0" and "99999".
    if (port->empty() || port->size() > 5 ||
        !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const int number = std::stoi(std::string(*port));
    if (number < 1 || number > 65535) return std::nullopt;
    address.port = std::string(*port);
  }
  return address;
}

std::string GpsdAddress::text() const {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::optional<LocationSourceKind> locationSourceKindNamed(const std::string& name) {
  // Exact, case-sensitive match against the names below, so "GPSD" or " gpsd" yields none.
  for (auto kind :
       {LocationSourceKind::automatic, LocationSourceKind::gpsd, LocationSourceKind::geoclue, LocationSourceKind::none})
    if (name == locationSourceKindName(kind)) return kind;
  return std::nullopt;
}

const char* locationSourceKindName(LocationSourceKind kind) {
  switch (kind) {
    case LocationSourceKind::automatic:
      return "auto";
    case LocationSourceKind::gpsd:
      return "gpsd";
    case LocationSourceKind::geoclue:
      return "geoclue";
    case LocationSourceKind::none:
      return "none";
  }
  // Reached only for a value outside the listed enumerators, which maps to "auto".
  return "auto";
}

}  // namespace murro
