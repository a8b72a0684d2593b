/*
 * Asks the platform geocoder for placemarks at a reading's position and turns the first
 * placemark's address into a record under the details keys that PlacemarkFields lists. describe()
 * renders each address value as text, and positionText() formats the position for the trace.
 */
#include "events/Geocoder.h"

#include <cctype>

#include "diagnostics/Tracer.h"
#include "events/JsonNumber.h"
#include "events/PlacemarkFields.h"

namespace murro {
namespace {

// The platform's textual description of an address value.
std::string describe(const PlistValue& value) {
  if (const auto* s = value.asString()) return *s;
  if (const auto* i = value.asInteger()) return std::to_string(*i);
  if (const auto* d = value.asReal()) {
    std::string out;
    return appendJsonDouble(out, *d) ? out : std::string();
  }
  if (const auto* b = value.asBool()) return *b ? "1" : "0";
  if (const auto* a = value.asArray()) {
    std::string out = "(";
    // Elements are described recursively and joined, so an array of 1 and "a" gives "(1, a)".
    for (std::size_t i = 0; i < a->size(); ++i) out += (i ? ", " : "") + describe((*a)[i]);
    return out + ")";
  }
  return Tracer::toJSON(value);
}

std::string positionText(double latitude, double longitude) {
  std::string lat, lon;
  // "nan" is written when appendJsonDouble refuses the value.
  if (!appendJsonDouble(lat, latitude)) lat = "nan";
  if (!appendJsonDouble(lon, longitude)) lon = "nan";
  return "lat: " + lat + " long: " + lon;
}

}  // namespace

Geocoder::Geocoder(std::shared_ptr<ICLGeocoder> clGeocoder) : clGeocoder_(std::move(clGeocoder)) {}

void Geocoder::reverseGeocode(const LocationReadingFromEventFile& reading,
                              std::function<void(Result<PlistDict>)> callback) {
  const std::string position = positionText(reading.latitude, reading.longitude);
  MURRO_TRACE("reverseGeocodeLocation(_:onError:onSuccess:)", "initiating geocode " + position);
  if (!clGeocoder_) {
    // Without a platform geocoder the callback runs at once, on the caller's thread.
    callback(fail(std::string("no platform geocoder")));
    return;
  }
  // The reading is only a reference, so the lambda copies the flag and the position text it needs
  // later.
  const bool obfuscated = reading.obfuscated;
  clGeocoder_->reverseGeocodeLocation(
      reading.latitude, reading.longitude,
      [position, obfuscated, callback = std::move(callback)](Result<std::vector<Placemark>> result) {
        if (!result) {
          MURRO_TRACE_ERROR("reverseGeocode(_:callback:)", "error while reverse geocoding " + result.error());
          callback(fail(result.error()));
          return;
        }
        if (result.value().empty()) {
          MURRO_TRACE("reverseGeocode(_:callback:)", "no placemarks found for " + position);
          // No placemarks is a success with an empty record, not an error.
          callback(PlistDict{});
          return;
        }
        PlistDict record = processPlacemarks(result.value(), obfuscated);
        MURRO_TRACE("reverseGeocode(_:callback:)", Tracer::toJSON(record));
        callback(std::move(record));
      });
}

PlistDict Geocoder::processPlacemarks(const std::vector<Placemark>& placemarks, bool obfuscated) {
  PlistDict record;
  if (placemarks.empty() || !placemarks.front().addressDictionary) return record;
  const PlistDict& address = *placemarks.front().addressDictionary;
  MURRO_TRACE("processPlacemarks(_:obfuscated:)", "processing placemark");
  for (const auto& field : PlacemarkFields::all) {
    using T = PlacemarkField::Treatment;
    if (field.treatment == T::unlessObfuscated && obfuscated) continue;
    const std::string detailsKey(field.details_key);
    const auto it = address.find(std::string(field.placemark_key));
    if (it == address.end()) {
      // On a fresh record this erase matters only when an earlier field wrote the same details
      // key; that value is then removed.
      record.erase(detailsKey);
      continue;
    }
    std::string text = describe(it->second);
    // Case is changed one byte at a time.
    if (field.treatment == T::lowerCased)
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (field.treatment == T::upperCased)
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    record[detailsKey] = std::move(text);
  }
  return record;
}

}  // namespace murro
