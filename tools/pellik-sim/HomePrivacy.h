#pragma once
// Whether the user's home left the device in the clear. Coordinates near
// home are coarsened before they are written, but only near the home in
// force at that moment: a home the identification service put in the wrong
// place leaves the real one unprotected. So every written coordinate is
// judged twice, against the home in force when it was written and against
// the home the run ends with.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/SdkActivity.h"
#include "platform/TimeZone.h"

namespace pelliksim {

struct WrittenPoint {
  double time = 0;  // unix seconds
  double latitude = 0;
  double longitude = 0;
  bool coarsened = false;
};

class HomePrivacyTally {
 public:
  // Thread-safe: the SDK writes events and takes answers on several queues.
  void pointWritten(const WrittenPoint& point);
  void homeIdentified(double time, const std::optional<murro::IdentifiedPlace>& place, const std::string& outcome);

  // {"radius_m", "history": [identification...], "near_home_in_force":
  // {"coarsened", "in_the_clear"}, "near_final_home": {"before_first_home":
  // {...}, "after_first_home": {...}}}; times also on the device's clock.
  nlohmann::json report(const std::optional<murro::IdentifiedPlace>& finalHome, const murro::ITimeZone& zone) const;

 private:
  struct Identification {
    double time;
    std::optional<murro::IdentifiedPlace> place;
    std::string outcome;
  };
  mutable std::mutex mutex_;
  std::vector<WrittenPoint> points_;
  std::vector<Identification> history_;
};

}  // namespace pelliksim
