#pragma once
// An absolute URL taken apart into its components and put together again.
// URLs the SDK requests come from outside (the deployment file, a service's
// answer): reading them first lets a caller refuse a malformed one with its
// own message instead of handing the transport something it cannot send.
#include <optional>
#include <string>
#include <string_view>

namespace murro {

// True when every character may stand in a URL as written and every "%"
// starts an escape of two hexadecimal digits; spaces, controls and
// non-ASCII bytes never may.
bool hasOnlyUrlCharacters(std::string_view text);

struct UrlComponents {
  std::string scheme;                   // as written, without the ":"
  std::optional<std::string> userInfo;  // before "@" in the authority
  std::string host;                     // empty without an authority; "[...]" for an IPv6 literal
  std::optional<int> port;
  std::string path;                     // may be empty
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // None when `text` is not "scheme:[//authority]path[?query][#fragment]":
  // no scheme, a character a URL cannot hold, a broken escape, a port that is
  // not a number up to 65535, brackets anywhere but around an IPv6 host.
  static std::optional<UrlComponents> parse(std::string_view text);

  // The URL a request can be sent to: none unless the scheme is http or
  // https and there is a host. The fragment is left out: it never travels.
  std::optional<std::string> requestUrl() const;
};

}  // namespace murro
