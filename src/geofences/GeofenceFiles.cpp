/*
 * Stores the geofence trigger list and the trigger settings as binary property lists under the
 * platform's library directory, and reads them back. Writes go through writePlist, which encodes
 * the value, makes sure the directory exists and hands the bytes to writeFileAtomically. Reads go
 * through readPlist and then the decoders of RtsGeofenceTrigger.cpp. Every failure is traced and
 * ends as false or an empty optional, never as an exception. removeAbandonedCopies clears what
 * interrupted writes left beside either path.
 */
#include "geofences/GeofenceFiles.h"

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {
namespace {

std::string base() { return platform().files->libraryDirectory(); }

// An empty encoding counts as a failure, so nothing is written and the earlier file stays. The
// write overloads ignore the returned bool; the trace is the only record of a failure.
bool writePlist(const std::string& path, const PlistValue& value, const char* encodeError, const char* writeError) {
  const Bytes encoded = plist::encodeBinary(value);
  if (encoded.empty()) {
    MURRO_TRACE("write(_:)", encodeError);
    return false;
  }
  auto& fs = *platform().fileSystem;
  // This runs before every write so that the first write on a fresh install has a directory to go
  // into. Its result is not checked here.
  fs.createDirectories(base());
  if (auto written = writeFileAtomically(fs, path, encoded); !written) {
    MURRO_TRACE("write(_:)", writeError + path);
    return false;
  }
  return true;
}

std::optional<PlistValue> readPlist(const std::string& path) {
  auto& fs = *platform().fileSystem;
  // A missing file gives none without a trace, unlike an unreadable one, so a launch that has
  // never stored anything logs nothing.
  if (!fs.exists(path)) return std::nullopt;
  auto value = plist::readFile(fs, path);
  if (!value) {
    MURRO_TRACE_ERROR("retrieveGeofenceValues()", "Unable to read " + path + ": " + value.error());
    return std::nullopt;
  }
  return std::move(value).value();
}

}  // namespace

std::string GeofenceFiles::triggersPath() { return base() + "/tavlo_rts_geofence_triggers.plist"; }
std::string GeofenceFiles::settingsPath() { return base() + "/tavlo_rts_geofence_settings.plist"; }

void GeofenceFiles::write(const std::vector<RtsGeofenceTrigger>& triggers) {
  writePlist(triggersPath(), encodeTriggers(triggers), "Unable to encode the geofences",
             "Unable to write geofences to ");
}

void GeofenceFiles::write(const RtsGeofenceTriggerSettings& settings) {
  writePlist(settingsPath(), encodeSettings(settings), "Unable to encode the geofence settings",
             "Unable to write geofence settings to ");
}

void GeofenceFiles::removeAbandonedCopies() {
  auto& fs = *platform().fileSystem;
  murro::removeAbandonedCopies(fs, triggersPath());
  murro::removeAbandonedCopies(fs, settingsPath());
}

std::optional<std::vector<RtsGeofenceTrigger>> GeofenceFiles::readTriggers() {
  auto value = readPlist(triggersPath());
  if (!value) return std::nullopt;
  // Decoding is all or nothing: decodeTriggers fails on the first bad stored trigger, so one
  // damaged entry discards the whole stored list.
  auto triggers = decodeTriggers(*value);
  if (!triggers) {
    MURRO_TRACE_ERROR("retrieveGeofenceValues()", "Stored geofences ignored: " + triggers.error());
    return std::nullopt;
  }
  return std::move(triggers).value();
}

std::optional<RtsGeofenceTriggerSettings> GeofenceFiles::readSettings() {
  auto value = readPlist(settingsPath());
  if (!value) return std::nullopt;
  auto settings = decodeSettings(*value);
  if (!settings) {
    MURRO_TRACE_ERROR("retrieveGeofenceValues()", "Stored geofence settings ignored: " + settings.error());
    return std::nullopt;
  }
  return settings.value();
}

}  // namespace murro
