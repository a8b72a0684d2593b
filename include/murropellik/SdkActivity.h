#pragma once
/// @file SdkActivity.h
/// What the SDK is doing, as typed facts for the host (a diagnostics screen,
/// a daemon's progress lines), and where its log lines go.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"

namespace murro {

/// An instant as the SDK dates things: the system clock at microsecond resolution.
using ActivityDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

/// How one payload of an upload attempt ended.
enum class PayloadResult {
  accepted,           ///< the object store answered 200, 201 or 204; its files were removed
  refused,            ///< the store answered with another status; the files stay
  failed,             ///< no answer (connection refused, timeout, cut); the files stay
  notBuilt,           ///< no request could be built (no keys, bad host); the files stay
  tooSmall,           ///< too small to be worth sending; counted as sent, its files removed
  withheldOutsideUs,  ///< the user is known to be outside the United States; nothing sent, files stay
};

/// The result's name in lower case with underscores ("accepted", "not_built").
MURRO_API const char* payloadResultName(PayloadResult result);

/// One payload of an upload attempt, as it ended.
struct PayloadOutcome {
  std::string uploader;                          ///< the uploader's description ("MurroEventUploader:logs")
  PayloadResult result = PayloadResult::failed;  ///< how it ended
  int httpStatus = 0;                            ///< the store's answer, 0 when there was none
  std::string objectKey;                         ///< the key it was posted under; empty when nothing was posted
  std::vector<std::string> files;                ///< the compressed files the payload carried
  std::size_t bytes = 0;                         ///< the payload's size
};

/// Where the identification service put one kind of the user's places.
struct IdentifiedPlace {
  double latitude = 0;   ///< degrees
  double longitude = 0;  ///< degrees
  double radius = 0;     ///< metres
};

/// One geofence trigger as the survey service set it up.
struct GeofenceCircle {
  std::string id;        ///< the service's id of the trigger
  double latitude = 0;   ///< degrees
  double longitude = 0;  ///< degrees
  double radius = 0;     ///< metres
  std::string action;    ///< "notify", "flush", "notify+flush", ...
};

/// Hears what the SDK does. A tool that counts configuration pulls or
/// refused uploads subscribes here instead of matching the SDK's log lines,
/// which may be reworded at any time.
///
/// Observing never changes what the SDK does. Calls arrive on whichever SDK
/// thread did the work (the event queue, a network completion thread, a
/// location queue), possibly on several threads at once, so an observer must
/// be thread-safe and quick, and must not call back into the SDK. None
/// arrives once Tavlo::shutdown has returned. Every member has an empty
/// default, so new facts can be added without breaking existing observers.
class MURRO_API ISdkActivityObserver {
 public:
  virtual ~ISdkActivityObserver() = default;
  /// A scheduled or forced download of the configuration document began.
  virtual void configurationPullStarted() {}
  /// A downloaded configuration parsed and reached the listeners.
  virtual void configurationApplied() {}
  /// The configuration request carried the device's information.
  virtual void deviceInfoRequested() {}
  /// A line about a device's own location source: which one is in use and
  /// why, one lost or found again, fixes refused (by reason, thinned).
  virtual void locationSourceNote(const std::string& /*line*/) {}
  /// The visit detector handed a visit to its listeners: an arrival, or a
  /// departure (`departed`, with its date). The place is left out: the SDK
  /// never hands coordinates to logs.
  virtual void visitOccurred(const std::string& /*visitId*/, bool /*departed*/, ActivityDate /*arrival*/,
                             ActivityDate /*departure*/) {}
  /// A visit-triggered sensor pull began.
  virtual void sensorPullStarted(const std::string& /*visitId*/) {}
  /// An upload attempt found `files` compressed files to send (and, when it
  /// wanted Wi-Fi, had it). Attempts of one uploader never overlap: each
  /// finishes before the next starts.
  virtual void uploadAttemptStarted(const std::string& /*uploader*/, std::size_t /*files*/) {}
  /// One payload of the running attempt ended. A withheld payload ends its
  /// attempt: the payloads after it are not made.
  virtual void uploadPayloadFinished(const PayloadOutcome& /*outcome*/) {}
  /// A compressed file of the running attempt was not intact gzip (`why`
  /// says what was wrong where): it was left out of its payload and renamed
  /// aside ("<path>.damaged"), never to be sent.
  virtual void compressedFileSetAside(const std::string& /*uploader*/, const std::string& /*path*/,
                                      const std::string& /*why*/) {}
  /// An upload attempt ended (every attempt that started ends exactly once);
  /// `success` when the store took every payload and every file it found
  /// went in one, or was set aside.
  virtual void uploadAttemptFinished(const std::string& /*uploader*/, bool /*success*/, std::size_t /*files*/) {}
  /// An event was not written: there was too little free space for a new
  /// event file. `type` names its kind as the event files do ("location").
  virtual void eventDropped(const std::string& /*type*/) {}
  /// An upload attempt deleted `files` compressed files that had waited more
  /// than seven days, holding `events` events the service will never get.
  virtual void expiredFilesDeleted(std::size_t /*files*/, std::size_t /*events*/) {}
  /// The SDK's storage passed its bound in bytes (the deployment's
  /// "storage.max_bytes"): `files` unsent payloads or closed event files
  /// were deleted, oldest first, holding `events` events the service will
  /// never get.
  virtual void storageBoundFilesDeleted(std::size_t /*files*/, std::size_t /*events*/) {}
  /// The personalized-place upload numbered `records` stored visits as event
  /// lines for its body: their event ids belong to that upload, not to the
  /// event files.
  virtual void personalizedRecordsNumbered(std::size_t /*records*/) {}
  /// The identification service's answer for `placeType` ("home", "work")
  /// was taken: `place` is now in force, or none when the answer named no
  /// such place (what was stored was removed). `outcome` is what the
  /// personalizedPlaceIdentified event records ("FirstTimeInsert",
  /// "Overwritten", "NoChange", "Error"). The exact coordinates are for the
  /// host's own tools; the SDK never logs them.
  virtual void personalizedPlaceIdentified(const std::string& /*placeType*/,
                                           const std::optional<IdentifiedPlace>& /*place*/,
                                           const std::string& /*outcome*/) {}
  /// A download of the geofence triggers ended: the triggers now in force, or
  /// none when it failed (`error` says why; the old triggers stay).
  virtual void geofencesDownloaded(const std::optional<std::vector<GeofenceCircle>>& /*triggers*/,
                                   const std::string& /*error*/) {}
  /// A visit satisfied these triggers (ids in the triggers' order).
  virtual void geofencesMatched(const std::vector<std::string>& /*ids*/, double /*latitude*/, double /*longitude*/) {}
  /// The low-frequency event files were sent at once for a matched trigger.
  virtual void geofenceFlushed() {}
  /// The survey service heard of these matched triggers; `accepted` when it
  /// answered, `seconds` how long until it expects a survey to be asked for.
  virtual void geofenceNotified(const std::vector<std::string>& /*ids*/, bool /*accepted*/,
                                std::optional<std::int64_t> /*seconds*/) {}
  /// A stored error was sent as a notice; `httpStatus` is the service's
  /// answer, 0 when there was none.
  virtual void errorNoticeSent(int /*httpStatus*/) {}
  /// The host's end-to-end data check ended: the synthetic visit's events
  /// were uploaded for verification, or not.
  virtual void dataVerificationFinished(bool /*uploaded*/) {}
};

/// How much a log line matters.
enum class LogLevel {
  debug,    ///< the SDK's trace, once the configuration turns console output on
  info,     ///< notices a host sees at every start: the user/SDK line, the start checks' outcome
  warning,  ///< a call refused, a setting that cannot be honoured (no sandbox yet, no app id)
  error,    ///< a failure the SDK could not even record
};

/// Takes the SDK's log lines (without a line end) in place of standard error
/// (see Tavlo::setLogSink). Called on whichever thread logs, possibly on
/// several at once, sometimes while the SDK holds a lock of its own: it must
/// be thread-safe and quick, and must not call into the SDK.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

}  // namespace murro
