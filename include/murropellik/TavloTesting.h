#pragma once
// Hooks for a host's integration tests: make the SDK do at once what it
// otherwise does on its own schedule. Not for production paths.
#include <functional>
#include <optional>

#include "murropellik/Export.h"
#include "murropellik/TavloSurvey.h"

namespace murro {

class MURRO_API TavloTesting {
 public:
  TavloTesting() = delete;

  // Asks the survey service to create a test survey for this user. The
  // handler is called once, on an SDK thread: no error means it was created.
  static void insertTestSurvey(std::function<void(std::optional<TavloSurveyError>)> completionHandler);
  // Shows a notification for this survey now, without the configuration's
  // sending rules; nothing unless the SDK was started with notifications.
  static void triggerLocalNotifcation(const TavloSurvey& survey);
  // Downloads the survey service's geofence triggers around this place now
  // and stores them; the handler (on an SDK or network thread) hears whether
  // that worked. False at once before the SDK's first start.
  static void triggerSurveyGeofencesDownload(double latitude, double longitude,
                                             std::function<void(bool)> onCompletion);
};

}  // namespace murro
