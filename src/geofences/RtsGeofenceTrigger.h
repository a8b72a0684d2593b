#pragma once
// The survey service's geofence triggers: circles around places of interest,
// each with what to do when a visit matches it, and how far and how long the
// device may go before it asks for a new list. Decoded from the service's
// answer, and kept in two binary property lists across launches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/PlistValue.h"
#include "base/Result.h"
#include "surveys/ServiceJson.h"

namespace murro {

enum class RtsGeofenceTriggerAction { unknown, notify, flush, notifyAndFlush, flushAndNotify };

// "unknown", "notify", "flush", "notify+flush", "flush+notify".
const char* actionText(RtsGeofenceTriggerAction action);
// Exactly one of the texts above, letter case included; none otherwise.
std::optional<RtsGeofenceTriggerAction> actionFromText(std::string_view text);

struct RtsGeofenceTrigger {
  std::string id;
  double lat = 0;           // degrees
  double lng = 0;           // degrees
  double radiusMeters = 0;  // metres
  std::optional<double> minDwellS;
  std::optional<bool> atLocation;
  RtsGeofenceTriggerAction action = RtsGeofenceTriggerAction::unknown;
  bool operator==(const RtsGeofenceTrigger&) const = default;
};

struct RtsGeofenceTriggerRoot {
  std::optional<std::int64_t> refreshDistanceMeters;
  std::optional<std::int64_t> refreshTimeM;  // minutes
  std::optional<std::vector<RtsGeofenceTrigger>> triggers;
};

struct RtsGeofenceTriggerSettings {
  std::optional<double> refreshDistanceMeters;
  std::optional<double> refreshTimeSeconds;
  bool operator==(const RtsGeofenceTriggerSettings&) const = default;
};

// The answer of the trigger endpoint. A trigger that fails to decode (an
// unknown action, a missing radius, a coordinate off the globe) is left out
// and the others kept; each one left out is told to `leftOut` when given. A
// list of which no trigger decodes fails the whole answer with a text saying
// why, as do refresh values out of range.
Result<RtsGeofenceTriggerRoot> decodeTriggerRoot(std::string_view json, LeftOutElements* leftOut = nullptr);

// The stored forms: the list as an array of dictionaries with the field
// names as keys, the settings as one dictionary; absent optionals are left out.
PlistValue encodeTriggers(const std::vector<RtsGeofenceTrigger>& triggers);
Result<std::vector<RtsGeofenceTrigger>> decodeTriggers(const PlistValue& value);
PlistValue encodeSettings(const RtsGeofenceTriggerSettings& settings);
Result<RtsGeofenceTriggerSettings> decodeSettings(const PlistValue& value);

}  // namespace murro
