/*
 * Shared helpers for the survey decoders: a guarded parse, camel-case key maps, a typed reader
 * that keeps only the first error, and a bounded summary of dropped list elements. A decoder
 * parses with parseServiceAnswer, maps an object through camelCased, and then reads members
 * through a ServiceJsonReader built over that map.
 */
#include "surveys/ServiceJson.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "base/JsonDepth.h"
#include "diagnostics/LogExcerpt.h"

namespace murro {
namespace {

using json = nlohmann::json;

// Deeper answers are refused before nlohmann's recursive parser sees them.
constexpr int kMaxDepth = 32;

}  // namespace

std::string camelCaseKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  for (const char c : key) {
    // An underscore is never copied; it only marks the next character for upper case, so
    // "invite_expiration_utc_ms" gives "inviteExpirationUtcMs", a trailing one vanishes, and
    // "a__b" gives "aB".
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

Result<json> parseServiceAnswer(std::string_view text) {
  if (jsonNestsDeeperThan(text, kMaxDepth)) return fail(std::string("the answer is nested too deeply"));
  // With exceptions off, malformed text gives a discarded value instead of throwing, and the next
  // line turns that into an error.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail(std::string("the answer is not JSON"));
  return parsed;
}

std::map<std::string, const json*> camelCased(const json& object) {
  std::map<std::string, const json*> out;
  // The map holds pointers into `object`, which must outlive it; a key that camel-cases to a name
  // already present replaces the earlier entry.
  for (auto it = object.begin(); it != object.end(); ++it) out[camelCaseKey(it.key())] = &it.value();
  return out;
}

const json* ServiceJsonReader::find(const char* key) const {
  auto it = members.find(key);
  // A member that is JSON null counts as absent, so optional readers return empty and required
  // ones report it as missing.
  return it == members.end() || it->second->is_null() ? nullptr : it->second;
}

std::string ServiceJsonReader::text(const char* key) {
  const json* v = find(key);
  if (!v || !v->is_string()) {
    // Only the first problem is kept; later reads still run and return defaults ("" here) but
    // leave `error` unchanged.
    if (error.empty()) error = std::string(v ? "not a string: " : "missing: ") + key;
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ServiceJsonReader::optionalText(const char* key) {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    if (error.empty()) error = std::string("not a string: ") + key;
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::int64_t> ServiceJsonReader::optionalInteger(const char* key) {
  const json* v = find(key);
  if (!v) return std::nullopt;
  // 1.5 or 1e30 is no count of anything.
  if (v->is_number_integer() &&
      !(v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return v->get<std::int64_t>();
  // Reached for a float such as 1.5, for a non-number, and for an unsigned value above the int64
  // maximum.
  if (error.empty()) error = std::string("not a 64-bit integer: ") + key;
  return std::nullopt;
}

std::int64_t ServiceJsonReader::integer(const char* key) {
  // Presence is checked first so that a missing member reads "missing:"; a member of the wrong
  // type gets optionalInteger's message, and both cases return 0.
  if (!find(key)) {
    if (error.empty()) error = std::string("missing: ") + key;
    return 0;
  }
  return optionalInteger(key).value_or(0);
}

std::optional<double> ServiceJsonReader::optionalNumber(const char* key) {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number() && std::isfinite(v->get<double>())) return v->get<double>();
  if (error.empty()) error = std::string("not a number: ") + key;
  return std::nullopt;
}

double ServiceJsonReader::number(const char* key) {
  if (!find(key)) {
    if (error.empty()) error = std::string("missing: ") + key;
    return 0;
  }
  return optionalNumber(key).value_or(0);
}

std::optional<bool> ServiceJsonReader::optionalBool(const char* key) {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    if (error.empty()) error = std::string("not a boolean: ") + key;
    return std::nullopt;
  }
  return v->get<bool>();
}

std::string listElementName(const char* kind, std::size_t index, const json& element, const char* idKey) {
  std::string name = std::string(kind) + " " + std::to_string(index);
  if (element.is_object()) {
    const auto members = camelCased(element);
    // The id is looked up under its camel-case name, so "survey_id" in the element matches an
    // idKey of "surveyId"; a non-string id leaves only the kind and index.
    if (auto id = members.find(idKey); id != members.end() && id->second->is_string())
      name += " (id \"" + excerptForLog(id->second->get<std::string>(), 64) + "\")";
  }
  return name;
}

void LeftOutElements::add(std::string why, std::size_t elements) {
  // Once kNamed reasons are held, later ones are dropped but still counted, so describe can report
  // them as a remainder.
  if (named_.size() < kNamed) {
    named_.push_back(std::move(why));
    namedElements_ += elements;
  }
  count_ += elements;
}

std::string LeftOutElements::describe() const {
  std::string out;
  for (const auto& why : named_) out += (out.empty() ? "" : "; ") + why;
  // For example, eight bad elements added one at a time give five named reasons and then "; and 3
  // more".
  if (count_ > namedElements_) out += "; and " + std::to_string(count_ - namedElements_) + " more";
  return out;
}

}  // namespace murro
