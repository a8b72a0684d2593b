/*
 * Converts a Visit to its event details and to and from a keyed JSON text, and gives it equality
 * and a hash. Encoding refuses non-finite numbers before building the object. Decoding reads every
 * member with a typed helper that returns a Result, then reports only the first failure in
 * argument order, so a text missing several members names the earliest. Equality and the hash both
 * leave out the dates, so equal visits always hash alike.
 */
#include "visits/Visit.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/DateTexts.h"

namespace murro {
namespace {

using Json = nlohmann::ordered_json;

// Dates further than this from 2001 (tens of thousands of years) do not fit
// the SDK's date type; such a stored visit is refused rather than overflowed.
constexpr double kLargestDateSeconds = 1e12;

// Shortest text that reads back as the same double; a whole number keeps a
// ".0" so that it still reads as a floating-point value.
std::string decimalText(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  // For example, 3.0 prints "3" and becomes "3.0", while 2.5 and 1e+20 already carry a point or an
  // exponent. "nan" and "inf" are left bare.
  if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Result<double> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing ") + key);
  // A Boolean is not a number here, so "latitude": true fails.
  if (!it->is_number()) return fail(std::string(key) + " is not a number");
  const double d = it->get<double>();
  if (!std::isfinite(d)) return fail(std::string(key) + " is not finite");
  return d;
}

Result<Date> date(const Json& object, const char* key) {
  auto seconds = number(object, key);
  if (!seconds) return fail(seconds.error());
  // For example, 1e13 seconds fails here, while 1e12 itself is still accepted.
  if (std::abs(seconds.value()) > kLargestDateSeconds) return fail(std::string(key) + " is out of range");
  return dateFromReferenceSeconds(seconds.value());
}

Result<std::string> text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing ") + key);
  if (!it->is_string()) return fail(std::string(key) + " is not a string");
  return it->get<std::string>();
}

Result<bool> flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing ") + key);
  if (!it->is_boolean()) return fail(std::string(key) + " is not a boolean");
  return it->get<bool>();
}

// The error of the first failed result, in argument order; null when all succeeded.
template <class... Results>
const std::string* firstError(const Results&... results) {
  // Each step keeps an error already found. With latitude fine, arrivalDate missing and visitId a
  // number, the result is "missing arrivalDate".
  const std::string* error = nullptr;
  ((error = error ? error : (results.ok() ? nullptr : &results.error())), ...);
  return error;
}

}  // namespace

Visit::Visit(double latitude, double longitude, double accuracy, Date arrivalDate, Date departureDate,
             std::string correlationId, std::string visitId, std::string parentCorrelationId, bool obfuscated,
             bool precise, Date eventDate, bool isFake)
    : latitude(latitude),
      longitude(longitude),
      accuracy(accuracy),
      arrivalDate(arrivalDate),
      departureDate(departureDate),
      eventDate(eventDate),
      correlationId(std::move(correlationId)),
      visitId(std::move(visitId)),
      parentCorrelationId(std::move(parentCorrelationId)),
      obfuscated(obfuscated),
      precise(precise),
      isFake(isFake) {}

// The type is compared as derived, so two departures with different departure dates can be equal,
// while an arrival never equals a departure.
bool Visit::operator==(const Visit& o) const {
  return latitude == o.latitude && longitude == o.longitude && accuracy == o.accuracy && type() == o.type() &&
         correlationId == o.correlationId && visitId == o.visitId && parentCorrelationId == o.parentCorrelationId &&
         obfuscated == o.obfuscated && precise == o.precise;
}

EventDetails Visit::getDetails() const {
  const DateFormatter& formatter = DateTexts::usLocaleFormatter();
  EventDetails details{
      {"visit_id", visitId},
      {"parent_correlation_id", parentCorrelationId},
      {"correlation_id", correlationId},
      {"latitude", decimalText(latitude)},
      {"longitude", decimalText(longitude)},
      {"accuracy", decimalText(accuracy)},
      {"arrival", formatter.format(arrivalDate)},
      {"obfuscated", obfuscated},
      {"type", type() == VisitType::arrival ? "Arrival" : "Departure"},
      {"precise", precise},
  };
  // An arrival gets no departure entry, so the far-future noDeparture date never appears in the
  // details.
  if (type() == VisitType::departure) details["departure"] = formatter.format(departureDate);
  return details;
}

Result<std::string> Visit::encodeJson() const {
  // Checked first because nlohmann writes NaN and infinity as null, which decodeJson would then
  // refuse as not a number.
  for (double d : {latitude, longitude, accuracy})
    if (!std::isfinite(d)) return fail(std::string("a visit with a non-finite number has no JSON form"));
  // ordered_json keeps this key order in the text. noDeparture is written even though decoding
  // ignores it.
  Json json{
      {"noDeparture", referenceSeconds(noDeparture)},
      {"latitude", latitude},
      {"longitude", longitude},
      {"accuracy", accuracy},
      {"arrivalDate", referenceSeconds(arrivalDate)},
      {"departureDate", referenceSeconds(departureDate)},
      {"type", static_cast<int>(type())},
      {"eventDate", referenceSeconds(eventDate)},
      {"correlationId", correlationId},
      {"visitId", visitId},
      {"parentCorrelationId", parentCorrelationId},
      {"obfuscated", obfuscated},
      {"precise", precise},
      {"isFake", isFake},
  };
  // dump throws on a string that is not valid UTF-8, and that becomes a failed result.
  try {
    return json.dump();
  } catch (const Json::exception& e) {  // a text that is not UTF-8
    return fail(std::string(e.what()));
  }
}

Result<Visit> Visit::decodeJson(std::string_view input) {
  // Parsing without exceptions yields a discarded value for text that is not JSON.
  const Json json = Json::parse(input.begin(), input.end(), nullptr, false);
  if (json.is_discarded()) return fail(std::string("not JSON"));
  if (!json.is_object()) return fail(std::string("not a JSON object"));

  auto typeIt = json.find("type");
  if (typeIt == json.end()) return fail(std::string("missing type"));
  // An integer 1 or 2 is required, so 1.0 or 3 fails. The value is only checked; the built visit's
  // type follows its departureDate.
  if (!typeIt->is_number_integer() || (*typeIt != 1 && *typeIt != 2)) return fail(std::string("type is not 1 or 2"));

  // Every member is read before any failure is reported, so firstError can pick the earliest.
  auto latitude = number(json, "latitude");
  auto longitude = number(json, "longitude");
  auto accuracy = number(json, "accuracy");
  auto arrivalDate = date(json, "arrivalDate");
  auto departureDate = date(json, "departureDate");
  auto eventDate = date(json, "eventDate");
  auto correlationId = text(json, "correlationId");
  auto visitId = text(json, "visitId");
  auto parentCorrelationId = text(json, "parentCorrelationId");
  auto obfuscated = flag(json, "obfuscated");
  auto precise = flag(json, "precise");
  auto isFake = flag(json, "isFake");
  if (const std::string* error = firstError(latitude, longitude, accuracy, arrivalDate, departureDate, eventDate,
                                            correlationId, visitId, parentCorrelationId, obfuscated, precise, isFake))
    return fail(*error);
  return Visit(latitude.value(), longitude.value(), accuracy.value(), arrivalDate.value(), departureDate.value(),
               std::move(correlationId).value(), std::move(visitId).value(), std::move(parentCorrelationId).value(),
               obfuscated.value(), precise.value(), eventDate.value(), isFake.value());
}

}  // namespace murro

// Starts from the visitId hash and mixes in correlationId, then parentCorrelationId, each step
// folding in shifted copies of the running value. So swapping those two identifiers changes the
// result.
std::size_t std::hash<murro::Visit>::operator()(const murro::Visit& visit) const noexcept {
  std::size_t h = std::hash<std::string>()(visit.visitId);
  for (const std::string* s : {&visit.correlationId, &visit.parentCorrelationId})
    h ^= std::hash<std::string>()(*s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
