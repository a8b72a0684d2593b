#pragma once
// The two geofence property lists in the host's Library directory:
// "tavlo_rts_geofence_triggers.plist" and "tavlo_rts_geofence_settings.plist",
// binary, each replaced whole and atomically.
#include <optional>
#include <string>
#include <vector>

#include "geofences/RtsGeofenceTrigger.h"

namespace murro {

class GeofenceFiles {
 public:
  GeofenceFiles() = delete;

  static std::string triggersPath();
  static std::string settingsPath();

  // Failures are traced; what was stored before stays whole.
  static void write(const std::vector<RtsGeofenceTrigger>& triggers);
  static void write(const RtsGeofenceTriggerSettings& settings);
  // Removes the half-written copies a killed process left of either file.
  static void removeAbandonedCopies();
  // None when the file is missing, unreadable or damaged (traced).
  static std::optional<std::vector<RtsGeofenceTrigger>> readTriggers();
  static std::optional<RtsGeofenceTriggerSettings> readSettings();
};

}  // namespace murro
