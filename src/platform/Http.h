#pragma once
// One HTTP exchange, as the SDK's request component needs it: a request goes
// out, and exactly one completion comes back on a thread of the transport's
// own (never inside send() and never on the caller's thread).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murro {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // empty: no URL at all
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Plain http is refused by the transport too (redirects included), so a
  // request that slipped past the caller's check still never leaves in clear.
  bool allowPlainHttp = false;
};

struct HttpResponse {
  std::optional<int> status;         // none: no HTTP answer arrived
  HttpHeaders headers;
  std::optional<std::string> body;   // present whenever an answer arrived, even empty
  std::optional<std::string> error;  // transport failure text
};

class IHttpTransport {
 public:
  virtual ~IHttpTransport() = default;
  // Every request keeps nothing behind: no cookies, cache or credentials.
  virtual void send(HttpRequest request, std::function<void(HttpResponse)> completion) = 0;
};

// What reaching a host goes through, as far as the SDK cares: metered
// (cellular) or not.
enum class NetworkPathKind { unreachable, wifi, cellular, wired, loopback };

class INetworkReachability {
 public:
  virtual ~INetworkReachability() = default;
  // The kind of interface traffic to `host` (a name or IPv4 address) leaves by.
  virtual NetworkPathKind pathTo(const std::string& host) = 0;
};

}  // namespace murro
