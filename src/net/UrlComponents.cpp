/*
 * Splits an absolute URL into scheme, user info, host, port, path, query and fragment by peeling
 * parts off in turn: the fragment at the first "#", the query at the first "?", then an authority
 * after "//" up to the next "/". Character validity is checked on the whole text first, the host
 * and port by readHostAndPort, and bracket placement last. requestUrl reassembles the parts for
 * http and https, leaving out the fragment.
 */
#include "net/UrlComponents.h"

#include <cctype>

namespace murro {
namespace {

bool isUrlChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  // "%" is accepted here; hasOnlyUrlCharacters checks the two hex digits that must follow it.
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isSchemeChar(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The host and port of an authority (user info already taken off).
bool readHostAndPort(std::string_view hostPort, UrlComponents& out) {
  std::string_view portText;
  bool hasPort = false;
  // A bracketed host is an IPv6 literal. Only hex digits, ":" and "." may stand inside it, and the
  // brackets are kept as part of host.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = hostPort.substr(1, close - 1);
    if (literal.empty()) return false;
    for (const char c : literal)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    out.host = std::string(hostPort.substr(0, close + 1));
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      // After "]" only ":port" may follow; for example, "[::1]x" is refused.
      if (rest.front() != ':') return false;
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    // Without brackets the first ":" splits host from port: "a.b:8080" gives host "a.b" and port
    // 8080. A second colon lands in the port text and fails the digit check.
    const auto colon = hostPort.find(':');
    out.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = hostPort.substr(colon + 1);
    }
    if (out.host.find_first_of("[]") != std::string::npos) return false;
  }
  // "host:" has an empty port, which means the scheme's own.
  if (!hasPort || portText.empty()) return true;
  // More than five digits can never be at most 65535, and this cap keeps the int in the loop from
  // overflowing.
  if (portText.size() > 5) return false;
  int port = 0;
  for (const char c : portText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    port = port * 10 + (c - '0');
  }
  // For example, "65536" is refused, while "65535" is accepted.
  if (port > 65535) return false;
  out.port = port;
  return true;
}

}  // namespace

bool hasOnlyUrlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!isUrlChar(c)) return false;
    // The check i + 2 >= size rejects a "%" with fewer than two characters after it: a trailing
    // "%4" fails, while "%41" passes.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
      return false;
  }
  return true;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
  if (!hasOnlyUrlCharacters(text)) return std::nullopt;
  const auto colon = text.find(':');
  // The scheme must be non-empty and start with a letter; for example, ":x" and "1a:x" are
  // refused.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text.front())))
    return std::nullopt;
  UrlComponents out;
  for (const char c : text.substr(0, colon))
    if (!isSchemeChar(static_cast<unsigned char>(c))) return std::nullopt;
  out.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment is cut off before the query, so a "?" inside the fragment stays part of it.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // An authority exists only after "//". For "mailto:x" the host stays empty and the whole rest
  // becomes the path.
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The path keeps its leading "/"; with no "/" after the authority, the path is empty.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" separates user info, so any earlier "@" stays inside the user info.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.userInfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (!readHostAndPort(authority, out)) return std::nullopt;
  }
  // Brackets belong to an IPv6 host alone.
  const auto outsideHost = [](std::string_view part) { return part.find_first_of("[]") != std::string_view::npos; };
  if (outsideHost(rest) || (out.userInfo && outsideHost(*out.userInfo)) || (out.query && outsideHost(*out.query)) ||
      (out.fragment && outsideHost(*out.fragment)))
    return std::nullopt;
  out.path = std::string(rest);
  return out;
}

std::optional<std::string> UrlComponents::requestUrl() const {
  // The scheme is compared case-insensitively: "HTTPS" passes and is written back exactly as
  // given.
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return std::nullopt;
  if (host.empty()) return std::nullopt;
  std::string url = scheme + "://";
  // User info, when present, is kept in the rebuilt URL.
  if (userInfo) url += *userInfo + "@";
  url += host;
  if (port) url += ":" + std::to_string(*port);
  url += path;
  if (query) url += "?" + *query;
  return url;
}

}  // namespace murro
