#pragma once
/// @file Tavlo.h
/// The SDK's facade: everything a host app calls.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"
#include "murropellik/SdkActivity.h"
#include "murropellik/TavloSurvey.h"
#include "murropellik/TavloTypes.h"
#include "murropellik/Version.h"

/// The SDK's public C++ interface.
namespace murro {

/// The SDK's facade: everything a host app calls. All members are static and
/// may be called from any thread.
class MURRO_API Tavlo {
 public:
  Tavlo() = delete;

  /// Host set-up on Linux: run the SDK on the real platform inside this
  /// sandbox directory (Library/, Documents/, and optionally an Info.plist
  /// naming the app). The directory is made when missing. Call it before
  /// anything else: until a sandbox is chosen, the calls below that keep
  /// state do nothing (start() and restore() return 1, exceptionOccurred).
  /// Choosing the same sandbox again changes nothing; another one is taken
  /// only until the SDK first starts or restores in this process (the one it
  /// replaces is let go), and refused after that. A sandbox serves one
  /// process at a time: this process holds it (a lock in Library/) until it
  /// ends. What the SDK makes there is readable by this user alone.
  /// @return none when the sandbox is in use; otherwise why it was refused (a
  ///   path that is not a directory, cannot be made or written, is longer than
  ///   3072 bytes, the SDK runs in another sandbox, or another process holds
  ///   this one, named by its pid), and nothing changed.
  static std::optional<std::string> useSandbox(const std::string& sandboxDirectory);
  /// The same, for a Linux host that names its app itself instead of in an
  /// Info.plist.
  /// @param sandboxDirectory as for useSandbox(const std::string&).
  /// @param appId the app's identifier (1 to 255 bytes of UTF-8, no '/' or
  ///   control characters): sent as the app id, and names the defaults file.
  /// @param appVersion the app's version text (1 to 255 bytes, no control characters).
  static std::optional<std::string> useSandbox(const std::string& sandboxDirectory, const std::string& appId,
                                               const std::string& appVersion);
  /// Whether a sandbox has been chosen (or a simulator installed its own).
  static bool hasSandbox();
  /// Where a Linux device gets its fixes, overriding the deployment's
  /// "location_source" and "gpsd_address"; call before the first start.
  /// @param source "auto" (GeoClue where it answers on the system bus, else
  ///   gpsd where it answers, else none), "gpsd", "geoclue" or "none".
  /// @param gpsdAddress gpsd's "host:port"; empty keeps the deployment's
  ///   (else localhost:2947).
  /// @return none when taken; otherwise why not, and nothing changed.
  static std::optional<std::string> useLocationSource(const std::string& source, const std::string& gpsdAddress = "");
  /// Loads the deployment settings file (service hosts, keys, identifiers) and
  /// makes it the SDK's. Call before start. Returns the error text when the
  /// file cannot be read or is not valid; the previous settings then stay.
  static std::optional<std::string> useDeployment(const std::string& path);

  /// The SDK's version text, MURROPELLIK_VERSION.
  static std::string sdkVersion();
  /// The SDK's id of this install's user (made at the first start, kept across launches).
  static std::string userId();
  /// The host's id for its user, "" when none was passed.
  static std::string thirdPartyId();

  /// Whether the SDK was started and not stopped since (kept across launches).
  static bool sdkStarted();
  /// Sets the flag sdkStarted() reads; the SDK keeps it itself.
  static void setSdkStarted(bool value);
  /// Whether the user opted out (userOptOut()): the SDK then stays stopped
  /// until userOptIn(). The service's switch never sets it; it only stops
  /// collection until a later configuration switches it on again.
  static bool permanentlyStopped();
  /// Sets the flag permanentlyStopped() reads; the SDK keeps it itself.
  static void setPermanentlyStopped(bool value);

  /// Starts the SDK: the first start, or again after an opt-in.
  /// @param notificationDelegate hears about survey notifications; may be null.
  /// @param sendNotifications whether the SDK may post survey notifications.
  /// @return a TavloStartReturnCode raw value: 0 (started), 3, 4, 7 or 12;
  ///   1 (exceptionOccurred) when no sandbox was chosen or after shutdown().
  static int start(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  /// Starts the SDK again at a later launch, when it was started before;
  /// the same arguments and return codes as start().
  static int restore(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  /// The user's "stop collecting": stops the location and sensor pulls, the
  /// survey notifications and the geofence surveys, and keeps them stopped
  /// across launches (restore() then starts nothing). The configuration pull
  /// and the upload of what was recorded keep their timers, so that the
  /// service can switch the SDK on again. A stop before any start does
  /// nothing. A process that is merely exiting calls shutdown() instead.
  static void stop();
  /// For a process that is exiting (a daemon's SIGTERM, an app's last
  /// moment): collection stops, every event recorded so far is written to
  /// its file, the annotation and compression of finished files ends
  /// (none is left half written), an upload in flight is waited for, the
  /// defaults are written, and the location stream and sensors are let go.
  /// sdkStarted() stays as it was, so the next launch's restore() starts
  /// again. Blocks the calling thread for at most about `timeout`.
  ///
  /// Once per process: nothing starts after it. start(), restore() and
  /// userOptIn() then start nothing (the first two return 1,
  /// exceptionOccurred; userOptIn() still clears the opt-out); the calls
  /// that keep the user's word (stop(), userOptOut(), the flags, ids and
  /// survey marks) still store it for the next launch; the activity
  /// observer is removed and a new one is not taken. A second call returns
  /// the first one's result at once. Without a sandbox it does nothing and
  /// returns true.
  /// @return true when everything finished in time; false when something
  ///   (usually the upload) was still running at the deadline. Nothing is
  ///   lost then: the files stay for the next launch, which finishes them
  ///   and sends an upload that was cut off again.
  static bool shutdown(std::chrono::milliseconds timeout);

  /// What the SDK does (visits, pulls, uploads, location-source changes,
  /// configuration) reaches `observer`, on the SDK thread that did it (see
  /// ISdkActivityObserver). Replaces the previous observer; null removes it.
  /// Ignored after shutdown().
  static void setActivityObserver(std::shared_ptr<ISdkActivityObserver> observer);
  /// The SDK's log lines (the user/SDK line at start, the start checks'
  /// outcome, refusals, and its trace once the configuration turns console
  /// output on) go to `sink` instead of standard error, each with its level.
  /// Null goes back to standard error, the default. May be called at any
  /// time, also before a sandbox is chosen, and from any thread.
  static void setLogSink(LogSink sink);
  /// Drops every log line the SDK would write to standard error or standard
  /// output; setLogSink() turns it on again. The SDK's file log and its
  /// recorded events are not affected.
  static void silenceLog();

  /// The user agreed to take part again: clears the opt-out and starts.
  static void userOptIn(std::shared_ptr<MurroNotificationDelegate> notificationDelegate, bool sendNotifications);
  /// The user declined: stops the SDK and keeps it stopped across launches.
  static void userOptOut();
  /// Whether the user has opted out.
  static bool isUserOptedOut();

  /// Erases what the SDK holds about its user (the right to erasure): stops
  /// the SDK, then deletes the event files and the payloads waiting for an
  /// upload, the databases (visits, places, surveys), the stored errors, the
  /// file log, the user's ids, home and work, the stored configuration and
  /// every flag but one: an opt-out stays recorded, so a host that starts the
  /// SDK at every launch does not resume collecting. To opt out and erase,
  /// call userOptOut() and eraseAllData(), in either order.
  ///
  /// For the rest of this process the SDK stores nothing new in the sandbox
  /// except an opt-out or opt-in: start() and restore() return 1
  /// (exceptionOccurred), or 3 when the user has opted out, and start
  /// nothing; getPreviouslyDownloadedSurveys() answers with no surveys;
  /// calls that would store the user's data (passThirdPartyUserId,
  /// passDemographicData, ...) store nothing. The next launch is a fresh
  /// install: start() makes a new user id (or returns 3 when opted out).
  /// Calling it again erases again.
  /// @return none when everything was erased; otherwise what could not be
  ///   (the paths left), after erasing all it could; or, before a sandbox is
  ///   chosen, that there is none.
  static std::optional<std::string> eraseAllData();

  /// The host's own id for its user, sent with every event: at most 128
  /// user-perceived characters and 512 bytes of UTF-8, without control
  /// characters (U+0000 to U+001F, U+007F to U+009F) or bidirectional
  /// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069).
  /// @throws ThirdPartyUserIdError, with nothing stored:
  /// ThirdPartyUserIdExceedsMaxLength past either length,
  /// ThirdPartyUserIdHasInvalidCharacters for text that is not UTF-8 or
  /// holds such a character.
  static void passThirdPartyUserId(const std::string& id);
  /// Keeps what the host knows about its user (see DemographicData::save).
  static void passDemographicData(const DemographicData& data);

  /// Lets the SDK post survey notifications again.
  static void enableSurveyNotifications();
  /// Stops the SDK from posting survey notifications.
  static void disableSurveyNotifications();
  /// Whether survey notifications are on.
  static bool areSurveyNotificationsEnabled();

  /// Every survey the SDK downloads from now on reaches `listener` too, on an
  /// SDK thread. Listeners are kept for the process's life; one added twice
  /// hears twice.
  static void addNewSurveyListener(std::shared_ptr<TavloSurveyDownloadDelegate> listener);
  /// The surveys of the last download, from the SDK's database (also before
  /// any start).
  static std::vector<TavloSurvey> getPreviouslyDownloadedSurveys();
  /// The same surveys, only those in `state`, in the same order.
  static std::vector<TavloSurvey> getPreviouslyDownloadedSurveys(TavloSurveyState state);
  /// Marks the stored survey with this id as old (the host has dealt with
  /// it). An id the SDK does not hold changes nothing.
  static void markSurveyAsOld(const std::string& surveyId);
  /// Marks every stored survey as old.
  static void markAllSurveysAsOld();

  /// For a host that receives every notification itself and passes the SDK's
  /// on (the SDK hears taps on its own notifications without them). True when
  /// the notification was the SDK's and the completion handler has been
  /// called; false when it is the host's (or the SDK was not started with
  /// notifications), and the host completes it.
  static bool userNotificationCenterDidReceive(const TavloNotificationResponse& response,
                                               std::function<void()> completionHandler);
  /// Same rule for a notification arriving while the host is in the foreground.
  static bool userNotificationCenterWillPresent(const TavloNotification& notification,
                                                std::function<void(TavloNotificationPresentation)> completionHandler);
};

}  // namespace murro
