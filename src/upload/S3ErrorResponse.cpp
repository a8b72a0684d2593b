/*
 * Reads the XML error document an S3 store answers with and decides whether it blames the device's
 * clock. `element` finds a tag's text by plain substring search, not a full XML parser.
 * `parseS3ErrorResponse` applies it to Error, then to Code and Message inside it, decodes the five
 * predefined entities and caps the message. `clockRefusalText` turns two recognised codes into one
 * sentence and returns none for every other code.
 */
#include "upload/S3ErrorResponse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace murro {
namespace {

// A longer message is cut to this many characters plus "...", so a 350-character message becomes
// 303 characters.
constexpr std::size_t kMessageLimit = 300;

// The text of the first <tag>...</tag> inside `xml`.
std::optional<std::string_view> element(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  // Only a tag written exactly as `<tag>` matches, so one carrying attributes is not found. The
  // close is searched only after the open, and the first close ends the text. The view points into
  // `xml` and is valid only while that text lives.
  const auto start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto begin = start + open.size();
  const auto end = xml.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(begin, end - begin);
}

std::string xmlUnescape(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  // An `&` that starts none of the five entities is copied as is, so "&#38;" stays. Decoding is a
  // single pass: "a&amp;lt;" gives "a&lt;", not "a<".
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  const auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    // Cast to unsigned char because std::tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

}  // namespace

std::optional<S3ErrorResponse> parseS3ErrorResponse(std::string_view body) {
  const auto root = element(body, "Error");
  if (!root) return std::nullopt;
  const auto code = element(*root, "Code");
  // A document without a code leaves nothing to classify, so it counts as no error document.
  if (!code || code->empty()) return std::nullopt;
  S3ErrorResponse error{xmlUnescape(*code), ""};
  if (const auto message = element(*root, "Message")) error.message = xmlUnescape(*message);
  if (error.message.size() > kMessageLimit) error.message = error.message.substr(0, kMessageLimit) + "...";
  return error;
}

std::optional<std::string> clockRefusalText(int httpStatus, const S3ErrorResponse& error) {
  std::string cause;
  // Only these two codes point at the clock. An AccessDenied without "expired" in its message, in
  // any case, is some other refusal.
  if (error.code == "RequestTimeTooSkewed") {
    cause = "the request time was too far from its clock";
  } else if (error.code == "AccessDenied" && containsIgnoringCase(error.message, "expired")) {
    // The policy's expiration is the request date plus its lifetime, so a
    // store that finds it past judges the device's date against its own.
    cause = "the upload policy had expired by its clock";
  } else {
    return std::nullopt;
  }
  // Example: 403, AccessDenied, "Request has expired" gives "Object storage refused the upload:
  // the upload policy had expired by its clock; is the device clock wrong? (HTTP 403 AccessDenied:
  // Request has expired)".
  std::string quoted = "HTTP " + std::to_string(httpStatus) + " " + error.code;
  if (!error.message.empty()) quoted += ": " + error.message;
  return "Object storage refused the upload: " + cause + "; is the device clock wrong? (" + quoted + ")";
}

}  // namespace murro
