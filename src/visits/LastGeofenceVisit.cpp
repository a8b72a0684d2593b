/*
 * Loads and saves the last visit that triggered geofence handling as JSON bytes under one defaults
 * key. Having none is stored as the text "null", not by removing the key.
 */
#include "visits/LastGeofenceVisit.h"

#include "app/DefaultsKeys.h"
#include "platform/Platform.h"

namespace murro {

std::optional<Visit> LastGeofenceVisit::load() {
  auto data = platform().defaults->dataForKey(keys::kLastGeofenceTriggeredVisit);
  if (!data) return std::nullopt;
  // The stored bytes are viewed as characters in place and decoded as JSON text.
  auto visit = Visit::decodeJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!visit) return std::nullopt;
  return std::move(visit).value();
}

void LastGeofenceVisit::store(const std::optional<Visit>& visit) {
  std::string json = "null";
  if (visit) {
    auto encoded = visit->encodeJson();
    // When the visit will not encode, nothing is written, so the previous value stays.
    if (!encoded) return;
    json = std::move(encoded).value();
  }
  platform().defaults->setObject(keys::kLastGeofenceTriggeredVisit, Bytes(json.begin(), json.end()));
}

}  // namespace murro
