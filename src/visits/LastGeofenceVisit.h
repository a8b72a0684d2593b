#pragma once
// The last visit that triggered geofence survey handling, kept in the
// defaults store as JSON data under "last_geofence_triggered_visit".
#include <optional>

#include "visits/Visit.h"

namespace murro {

class LastGeofenceVisit {
 public:
  LastGeofenceVisit() = delete;

  // Data that is absent or does not decode reads as none.
  static std::optional<Visit> load();
  // None is stored as JSON null. A visit without a JSON form (a non-finite
  // number) leaves the stored value as it was.
  static void store(const std::optional<Visit>& visit);
};

}  // namespace murro
