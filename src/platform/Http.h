#pragma once
// One HTTP exchange, as the SDK's request component needs it: a request goes
// out, and exactly one completion comes back on a thread of the transport's
// own (never inside send() and never on the caller's thread).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murro {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Where a redirect may take a request.
enum class RedirectPolicy {
  // Only within the request's own origin (scheme, host and port): a request
  // that carries a key, a token or a signed body must not hand it to
  // whichever host an answer names. A redirect elsewhere ends the request
  // with the 3xx answer itself, which no caller counts as success.
  sameOrigin,
  // Anywhere the protocol rules allow, for requests that carry no secret.
  anyOrigin,
};

// The largest answer body a request keeps unless it says otherwise.
inline constexpr std::size_t kDefaultMaxAnswerBytes = 1024 * 1024;
// The most header bytes one answer may bring (all its header lines together).
inline constexpr std::size_t kMaxAnswerHeaderBytes = 256 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // empty: no URL at all
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Plain http is refused by the transport too (redirects included), so a
  // request that slipped past the caller's check still never leaves in clear.
  bool allowPlainHttp = false;
  // The longest answer body kept, counted after content decoding, so a small
  // gzip body that inflates without end is cut off as early as a long plain
  // one. A longer answer ends the request as a failure (no status, no body,
  // an error saying so) as soon as it passes the limit; memory stays bounded.
  std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
  RedirectPolicy redirects = RedirectPolicy::sameOrigin;
  // At most this many redirects are followed, whatever the policy.
  static constexpr int kMaxRedirects = 5;
};

struct HttpResponse {
  std::optional<int> status;  // none: no HTTP answer arrived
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
