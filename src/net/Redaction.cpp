/*
 * Replaces secret values in a text with "<redacted>". redactSecrets first returns texts that
 * contain none of its hint substrings unchanged. Otherwise it gathers value ranges in two ways:
 * values after known secret names (in query, JSON, header and property-list syntax) and anything
 * shaped like a compact JWS. The ranges are sorted and merged while the text is copied, so
 * overlapping ranges produce a single marker.
 */
#include "net/Redaction.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

namespace murro {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

struct SecretName {
  std::string_view name;
  bool anyCase;  // HTTP header names are case-insensitive
};

// Query and form parameters, JSON and property-list keys, and headers.
constexpr std::array<SecretName, 9> kSecretNames{{
    {"jwt", false},
    {"access_id", false},
    {"a_key", false},
    {"s_key", false},
    {"aKey", false},
    {"sKey", false},
    {"api_key", false},
    {"apiKey", false},
    {"X-API-Key", true},
}};

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) of a value

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// The bounds check comes first, so a word that would run past the end never matches. With anyCase,
// both sides are lowercased byte by byte.
bool sameAt(std::string_view text, std::size_t at, std::string_view word, bool anyCase) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char a = text[at + i], b = word[i];
    if (anyCase ? std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))
                : a != b)
      return false;
  }
  return true;
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The value after "name", "name=", "name:", "\"name\": " or "name = ".
// None when the name is not followed by such an assignment.
std::optional<Range> valueAfter(std::string_view text, std::size_t nameEnd, char openingQuote) {
  std::size_t at = nameEnd;
  // When the name was preceded by a quote, the same quote must follow it, as in "\"jwt\": ...".
  if (openingQuote) {
    if (at >= text.size() || text[at] != openingQuote) return std::nullopt;
    ++at;
  }
  at = skipSpaces(text, at);
  // Only "=" or ":" counts as an assignment; for example, "jwt value" yields none.
  if (at >= text.size() || (text[at] != '=' && text[at] != ':')) return std::nullopt;
  at = skipSpaces(text, at + 1);
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '"' || text[at] == '\'') {
    const char quote = text[at];
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    return Range{begin, end};
  }
  std::size_t end = at;
  // An unquoted value ends at the first of these delimiters; for example, "jwt=abc&x=1" gives the
  // range of "abc".
  static constexpr std::string_view kStops = "&#\"',;}]) \t\r\n<";
  while (end < text.size() && kStops.find(text[end]) == std::string_view::npos) ++end;
  return Range{at, end};
}

// "<key>aKey</key> <string>value</string>" in an XML property list.
std::optional<Range> plistValueAfter(std::string_view text, std::size_t nameBegin, std::size_t nameEnd) {
  constexpr std::string_view open = "<key>", close = "</key>", stringOpen = "<string>", stringClose = "</string>";
  // The name must sit directly between "<key>" and "</key>"; whitespace is allowed only between
  // "</key>" and "<string>".
  if (nameBegin < open.size() || text.substr(nameBegin - open.size(), open.size()) != open) return std::nullopt;
  if (text.substr(nameEnd, close.size()) != close) return std::nullopt;
  std::size_t at = nameEnd + close.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (text.substr(at, stringOpen.size()) != stringOpen) return std::nullopt;
  const std::size_t begin = at + stringOpen.size();
  const std::size_t end = text.find(stringClose, begin);
  // A missing "</string>" makes the value run to the end of the text.
  return Range{begin, end == std::string_view::npos ? text.size() : end};
}

void findNamedValues(std::string_view text, std::vector<Range>& out) {
  for (const auto& secret : kSecretNames) {
    // Every occurrence of every name is tried, so the cost is the number of names times the text
    // length.
    for (std::size_t at = 0; at + secret.name.size() <= text.size(); ++at) {
      if (!sameAt(text, at, secret.name, secret.anyCase)) continue;
      const std::size_t end = at + secret.name.size();
      const char before = at > 0 ? text[at - 1] : '\0';
      // A name that touches another name character is part of a longer word; "my_jwt=" and "jwt2="
      // are both skipped.
      if (isNameChar(before) || (end < text.size() && isNameChar(text[end]))) continue;
      // The property-list form is tried first. Otherwise the character before the name is passed
      // as the quote that must close it, or "\0" for none.
      std::optional<Range> value = plistValueAfter(text, at, end);
      if (!value) value = valueAfter(text, end, before == '"' || before == '\'' ? before : '\0');
      // Empty values such as "jwt=&" add no range.
      if (value && value->second > value->first) out.push_back(*value);
    }
  }
}

bool isBase64Url(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// A compact JWS ("eyJ...".""."...") anywhere, whatever it is labelled.
void findTokens(std::string_view text, std::vector<Range>& out) {
  // Each "eyJ" is a candidate start. One preceded by a base64url character is in the middle of a
  // word and is skipped.
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at + 1)) {
    if (at > 0 && isBase64Url(text[at - 1])) continue;
    std::size_t end = at;
    int dots = 0;
    // At most two dots are taken, so a third dot ends the candidate, as does any non-base64url
    // character.
    while (end < text.size() && (isBase64Url(text[end]) || (text[end] == '.' && dots < 2))) {
      if (text[end] == '.') ++dots;
      ++end;
    }
    // Exactly two dots are required, and the token must not end in a dot: "eyJa.b.c" qualifies,
    // "eyJa.b." does not. An empty middle part, as in "eyJa..c", is still accepted.
    if (dots == 2 && text[end - 1] != '.') out.push_back({at, end});
  }
}

// A cheap prefilter: a text containing none of these substrings skips both scans entirely.
bool mayHoldSecret(std::string_view text) {
  for (std::string_view hint : {"jwt", "access_id", "ey", "key", "Key", "KEY"})
    if (text.find(hint) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string redactSecrets(const std::string& text) {
  if (!mayHoldSecret(text)) return text;
  std::vector<Range> ranges;
  findNamedValues(text, ranges);
  findTokens(text, ranges);
  if (ranges.empty()) return text;
  // Sorting by begin (then by end) lets a single forward pass merge overlapping and nested ranges.
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : ranges) {
    if (end <= copied) continue;  // inside a range already redacted
    // A range that starts before `copied` but ends after it overlaps the previous one. It adds no
    // second marker and only extends how far the source is skipped.
    if (begin >= copied) {
      out.append(text, copied, begin - copied);
      out.append(kRedacted);
    }
    copied = end;
  }
  // The text after the last redacted range is copied unchanged.
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace murro
