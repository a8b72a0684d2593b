// The survey service's geofence answers come from the network: the trigger
// list and the notify answer. For any bytes: no crash, and a trigger list
// that decodes survives the stored property-list form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "geofences/RtsGeofenceTrigger.h"
#include "geofences/SurveyGeofenceDetector.h"
#include "platform/PlistCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto root = murro::decodeTriggerRoot(text); root.ok() && root.value().triggers) {
    const auto& triggers = *root.value().triggers;
    auto stored = murro::plist::decode(murro::plist::encodeBinary(murro::encodeTriggers(triggers)));
    if (!stored.ok()) std::abort();
    auto back = murro::decodeTriggers(stored.value());
    if (!back.ok() || back.value() != triggers) std::abort();
  }
  (void)murro::SurveyGeofenceDetector::notifyOutcome(text);
  // The same bytes as a stored property list of either file.
  if (auto value = murro::plist::decode(text); value.ok()) {
    (void)murro::decodeTriggers(value.value());
    (void)murro::decodeSettings(value.value());
  }
  return 0;
}
