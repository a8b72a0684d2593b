#include "diagnostics/Redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/JsonText.h"
#include "base/Utf8.h"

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

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool sameAt(std::string_view text, std::size_t at, std::string_view word, bool anyCase) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char a = text[at + i], b = word[i];
    if (anyCase ? std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)) : a != b)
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
  if (openingQuote) {
    if (at >= text.size() || text[at] != openingQuote) return std::nullopt;
    ++at;
  }
  at = skipSpaces(text, at);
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
  static constexpr std::string_view kStops = "&#\"',;}]) \t\r\n<";
  while (end < text.size() && kStops.find(text[end]) == std::string_view::npos) ++end;
  return Range{at, end};
}

constexpr std::string_view kKeyOpen = "<key>", kKeyClose = "</key>";

// The "<string>value</string>" that follows a "</key>" ending just before `at`.
std::optional<Range> plistStringAt(std::string_view text, std::size_t at) {
  constexpr std::string_view stringOpen = "<string>", stringClose = "</string>";
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (text.substr(at, stringOpen.size()) != stringOpen) return std::nullopt;
  const std::size_t begin = at + stringOpen.size();
  const std::size_t end = text.find(stringClose, begin);
  return Range{begin, end == std::string_view::npos ? text.size() : end};
}

// "<key>aKey</key> <string>value</string>" in an XML property list.
std::optional<Range> plistValueAfter(std::string_view text, std::size_t nameBegin, std::size_t nameEnd) {
  if (nameBegin < kKeyOpen.size() || text.substr(nameBegin - kKeyOpen.size(), kKeyOpen.size()) != kKeyOpen)
    return std::nullopt;
  if (text.substr(nameEnd, kKeyClose.size()) != kKeyClose) return std::nullopt;
  return plistStringAt(text, nameEnd + kKeyClose.size());
}

bool isSecretName(std::string_view name) {
  for (const auto& secret : kSecretNames)
    if (name.size() == secret.name.size() && sameAt(name, 0, secret.name, secret.anyCase)) return true;
  return false;
}

std::optional<std::uint32_t> hexDigits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The character references of XML text decoded ("&#95;", "&#x5F;", "&amp;").
// None when a reference is malformed.
std::optional<std::string> decodeXmlText(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool known = false;
    for (const auto& [name, c] : kNamed)
      if (entity == name) out.push_back(c), known = true;
    if (!known) {
      if (entity.size() < 2 || entity[0] != '#') return std::nullopt;
      std::uint32_t scalar = 0;
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      for (char c : digits) {
        auto d = hex ? hexDigits(std::string_view(&c, 1), 0, 1)
                     : (c >= '0' && c <= '9' ? std::optional<std::uint32_t>(c - '0') : std::nullopt);
        if (!d) return std::nullopt;
        scalar = scalar * (hex ? 16 : 10) + *d;
      }
      if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, scalar);
    }
    i = semicolon;
  }
  return out;
}

bool escapedAt(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && text[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The closing quote of the JSON string whose opening quote is at `open`.
std::size_t closingQuote(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return std::min(at, text.size());
}

// Names a reader decodes but a plain search cannot see: JSON member names
// written with escapes ("s\u005fkey" is s_key to every JSON reader, and so
// to whoever later reads the log) and property-list keys written with
// character references.
void findEncodedNames(std::string_view text, std::vector<Range>& out) {
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    if (escapedAt(text, open)) {
      open = text.find('"', open + 1);
      continue;
    }
    const std::size_t close = closingQuote(text, open);
    if (close >= text.size()) break;
    const std::string_view raw = text.substr(open + 1, close - open - 1);
    if (raw.find('\\') != std::string_view::npos) {
      if (auto name = json_text::unescaped(raw); name && isSecretName(*name)) {
        if (auto value = valueAfter(text, close, '"'); value && value->second > value->first) {
          out.push_back(*value);
          // Go on after the value, which is redacted whole.
          open = text.find('"', value->second);
          continue;
        }
      }
    }
    open = close;  // a closing quote may open the next string
  }
  // From each closing tag back to the nearest opening one: every part of the
  // text is looked at once, however many openings come without a close.
  std::size_t searched = 0;  // no opening tag before here belongs to a later close
  for (std::size_t nameEnd = text.find(kKeyClose); nameEnd != std::string_view::npos;
       nameEnd = text.find(kKeyClose, nameEnd + 1)) {
    const std::size_t open = text.substr(searched, nameEnd - searched).rfind(kKeyOpen);
    const std::size_t from = searched;
    searched = nameEnd + kKeyClose.size();
    if (open == std::string_view::npos) continue;
    const std::size_t nameBegin = from + open + kKeyOpen.size();
    const std::string_view raw = text.substr(nameBegin, nameEnd - nameBegin);
    if (raw.find('&') == std::string_view::npos) continue;
    if (auto name = decodeXmlText(raw); name && isSecretName(*name))
      if (auto value = plistStringAt(text, nameEnd + kKeyClose.size()); value && value->second > value->first)
        out.push_back(*value);
  }
}

void findNamedValues(std::string_view text, std::vector<Range>& out) {
  for (const auto& secret : kSecretNames) {
    for (std::size_t at = 0; at + secret.name.size() <= text.size(); ++at) {
      if (!sameAt(text, at, secret.name, secret.anyCase)) continue;
      const std::size_t end = at + secret.name.size();
      const char before = at > 0 ? text[at - 1] : '\0';
      if (isNameChar(before) || (end < text.size() && isNameChar(text[end]))) continue;
      std::optional<Range> value = plistValueAfter(text, at, end);
      if (!value) value = valueAfter(text, end, before == '"' || before == '\'' ? before : '\0');
      if (value && value->second > value->first) {
        out.push_back(*value);
        // A name inside a value is redacted with it; looking for it there
        // again would make "jwt=jwt=jwt=..." cost a pass per repetition.
        at = value->second - 1;
      }
    }
  }
}

bool isBase64Url(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// A compact JWS ("eyJ...".""."...") anywhere, whatever it is labelled.
void findTokens(std::string_view text, std::vector<Range>& out) {
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at + 1)) {
    if (at > 0 && isBase64Url(text[at - 1])) continue;
    std::size_t end = at;
    int dots = 0;
    while (end < text.size() && (isBase64Url(text[end]) || (text[end] == '.' && dots < 2))) {
      if (text[end] == '.') ++dots;
      ++end;
    }
    if (dots == 2 && text[end - 1] != '.') out.push_back({at, end});
  }
}

bool mayHoldSecret(std::string_view text) {
  // Escapes and character references can spell any name.
  for (std::string_view hint : {"jwt", "access_id", "ey", "key", "Key", "KEY", "\\", "&#"})
    if (text.find(hint) != std::string_view::npos) return true;
  return false;
}

// Deep enough for a document inside a string inside a document inside a
// string; nothing the SDK logs nests further.
constexpr int kMaxNesting = 8;

std::string redactNested(const std::string& text, int depth);

// A JSON document carried inside a JSON string (a response body in an
// error's details, a feature's settings inside a configuration) has every
// quote and escape of its own escaped once more, so neither its names nor its
// values read as such. Each string with escapes is read as a JSON reader
// reads it, redacted, and written back escaped where that found a secret.
std::string redactInsideStrings(const std::string& text, int depth) {
  if (depth >= kMaxNesting || text.find('\\') == std::string::npos) return text;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t open = text.find('"'); open != std::string::npos;) {
    if (escapedAt(text, open)) {
      open = text.find('"', open + 1);
      continue;
    }
    const std::size_t close = closingQuote(text, open);
    if (close >= text.size()) break;
    const std::string_view raw = std::string_view(text).substr(open + 1, close - open - 1);
    if (raw.find('\\') != std::string_view::npos) {
      if (auto inner = json_text::unescaped(raw)) {
        const std::string redacted = redactNested(*inner, depth + 1);
        if (redacted != *inner) {
          out.append(text, copied, open + 1 - copied);
          out += json_text::escaped(redacted);
          copied = close;
          changed = true;
        }
      }
    }
    open = close;  // a closing quote may open the next string
  }
  if (!changed) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

std::string redactNested(const std::string& original, int depth) {
  if (!mayHoldSecret(original)) return original;
  const std::string text = redactInsideStrings(original, depth);
  std::vector<Range> ranges;
  findNamedValues(text, ranges);
  findEncodedNames(text, ranges);
  findTokens(text, ranges);
  if (ranges.empty()) return text;
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : ranges) {
    if (end <= copied) continue;  // inside a range already redacted
    if (begin >= copied) {
      out.append(text, copied, begin - copied);
      out.append(kRedacted);
    }
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string redactSecrets(const std::string& text) { return redactNested(text, 0); }

}  // namespace murro
