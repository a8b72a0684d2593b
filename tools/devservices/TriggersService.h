#pragma once
// Geofence triggers: the active ones around the user, and the dwells at
// them the SDK reports.
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>

#include "ServiceSupport.h"

namespace devservices {

class TriggersService {
 public:
  // `placesPath`: --triggers-around, places each served as one more trigger.
  TriggersService(const Credentials& credentials, std::string triggersPath, std::string placesPath,
                  int notifyRefreshSeconds)
      : credentials_(credentials),
        triggersPath_(std::move(triggersPath)),
        placesPath_(std::move(placesPath)),
        notifyAnswer_(json{{"refresh_survey_availability_in_seconds", notifyRefreshSeconds}}.dump()) {}
  void registerRoutes(httplib::Server& server);

 private:
  const Credentials& credentials_;
  const std::string triggersPath_;
  const std::string placesPath_;
  std::mutex triggersMutex_;
  std::optional<std::string> postedTriggers_;
  std::mutex notifyMutex_;
  json notifies_ = json::array();
  std::string notifyAnswer_;
};

}  // namespace devservices
