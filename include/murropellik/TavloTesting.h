#pragma once
/// @file TavloTesting.h
/// Hooks for a host's integration tests: make the SDK do at once what it
/// otherwise does on its own schedule. Not for production paths.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "murropellik/Export.h"
#include "murropellik/TavloSurvey.h"
#include "murropellik/TavloTypes.h"

namespace murro {

/// A place on Earth, in degrees.
struct MURRO_API TavloCoordinate {
  double latitude = 0;   ///< north positive
  double longitude = 0;  ///< east positive
  /// Equal when both degrees are.
  bool operator==(const TavloCoordinate&) const = default;
};

/// Hooks for a host's integration tests. All members are static and may be
/// called from any thread.
class MURRO_API TavloTesting {
 public:
  TavloTesting() = delete;

  /// Asks the survey service to create a test survey for this user. The
  /// handler is called once, on an SDK thread: no error means it was created.
  static void insertTestSurvey(std::function<void(std::optional<TavloSurveyError>)> completionHandler);
  /// Shows a notification for this survey now, without the configuration's
  /// sending rules; nothing unless the SDK was started with notifications.
  static void triggerLocalNotifcation(const TavloSurvey& survey);
  /// Downloads the survey service's geofence triggers around this place now
  /// and stores them; the handler (on an SDK or network thread) hears whether
  /// that worked. False at once before the SDK's first start.
  static void triggerSurveyGeofencesDownload(double latitude, double longitude, std::function<void(bool)> onCompletion);

  /// Downloads a survey now, within the test-survey feature's daily
  /// allowance; the handler hears whether one came (no error) or why not.
  static void triggerSurveyDownload(std::function<void(std::optional<TavloSurveyError>)> completionHandler);
  /// Pulls the configuration now and, once it is applied, sends a survey
  /// notification past the sending rules. Every call adds one more send per
  /// later configuration change. Throws ThirdPartyUserIdError (EmptyID)
  /// without a host-supplied user id.
  static void triggerSurveyNotification();
  /// Pulls the configuration now.
  static void forcePullConfiguration();
  /// Sends the stored SDK errors now, when the configuration names a notice URL.
  static void forceErrorUpload();
  /// Records `testString` as an SDK error, so that it travels with the next notices.
  static void testHoneyBadgerViaAPI(const std::string& testString);
  /// Proves that data from this device reaches the bucket: pulls the
  /// configuration, records a synthetic visit with its sensor pull, annotates
  /// its files and uploads them into the bucket's "verification/" folder; the
  /// trace ends with "Successfully Uploaded Data" or says what failed. Needs
  /// a started SDK.
  static void verifyDataCollection();
  /// Reports a visit here as if the device had made it (times in seconds
  /// since 1970; no departure: the user is still there). Nothing before the
  /// SDK's first start.
  static void triggerVisit(double latitude, double longitude, double horizontalAccuracy, double arrivalUnixSeconds,
                           std::optional<double> departureUnixSeconds = std::nullopt);
  /// Where the identification service last put the user's home and work.
  static std::pair<std::vector<TavloCoordinate>, std::vector<TavloCoordinate>> getHomeWorkLocation();
  /// Uploads the waiting event files now (and then the personalized places);
  /// each handler hears its upload's outcome.
  static void forceUpload(std::function<void(bool success, std::size_t files)> onUploadComplete,
                          std::function<void(bool success, std::size_t files)> personalizedUploadComplete,
                          bool checkWifi);
  /// Closes the current event file and annotates and compresses the finished ones now.
  static void forceAnnotation();
  /// Uses the SDK's own user id as the host-supplied one, when it meets the
  /// rules of Tavlo::passThirdPartyUserId; otherwise records an error and
  /// changes nothing.
  static void autoSetThirdPartyUserId();
};

}  // namespace murro
