#include "HomePrivacy.h"

#include <algorithm>

#include "TimeText.h"
#include "sensing/DegreesObfuscator.h"
#include "visits/Location.h"

namespace pelliksim {
namespace {

constexpr double kNearMetres = murro::DegreesObfuscator::obfuscationRangeMetres;

// Inclusive: a point exactly at the range counts as near.
bool near(const WrittenPoint& point, const murro::IdentifiedPlace& home) {
  return murro::Location(point.latitude, point.longitude)
             .distanceFromLocation(murro::Location(home.latitude, home.longitude)) <= kNearMetres;
}

struct Split {
  long coarsened = 0;
  long inTheClear = 0;
  void add(const WrittenPoint& point) { ++(point.coarsened ? coarsened : inTheClear); }
  nlohmann::json json() const { return {{"coarsened", coarsened}, {"in_the_clear", inTheClear}}; }
};

}  // namespace

void HomePrivacyTally::pointWritten(const WrittenPoint& point) {
  std::lock_guard<std::mutex> lock(mutex_);
  points_.push_back(point);
}

void HomePrivacyTally::homeIdentified(double time, const std::optional<murro::IdentifiedPlace>& place,
                                      const std::string& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_.push_back({time, place, outcome});
}

nlohmann::json HomePrivacyTally::report(const std::optional<murro::IdentifiedPlace>& finalHome,
                                        const murro::ITimeZone& zone) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sorts a copy taken under the lock; the stable sort keeps points with equal times in the order
  // they were written.
  std::vector<WrittenPoint> points = points_;
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.time < b.time; });

  nlohmann::json history = nlohmann::json::array();
  // Identifications are reported in the order they were recorded, with times on both clocks.
  for (const auto& id : history_) {
    nlohmann::json entry{{"time", utcText(id.time)},
                         {"local_time", localText(id.time, zone)},
                         {"time_unix", id.time},
                         {"outcome", id.outcome}};
    if (id.place) {
      entry["home"] = {
          {"latitude", id.place->latitude}, {"longitude", id.place->longitude}, {"radius", id.place->radius}};
      if (finalHome)
        entry["metres_from_final_home"] =
            murro::Location(id.place->latitude, id.place->longitude)
                .distanceFromLocation(murro::Location(finalHome->latitude, finalHome->longitude));
    } else {
      entry["home"] = nullptr;
    }
    history.push_back(std::move(entry));
  }

  // The home in force for each point: the last identification at or before
  // it (an answer and the pull it coarsens can share a virtual instant; the
  // answer was taken first when it came first in the history).
  Split inForce, beforeFirst, afterFirst;
  std::size_t next = 0;
  std::optional<murro::IdentifiedPlace> current;
  bool identified = false;
  for (const auto& point : points) {
    // Applies every identification at or before the point. One that put no home clears the current
    // one, so the points after it are near no home in force until another place arrives, while
    // identified stays set once any place has been seen.
    while (next < history_.size() && history_[next].time <= point.time) {
      current = history_[next].place;
      identified = identified || current.has_value();
      ++next;
    }
    if (current && near(point, *current)) inForce.add(point);
    // Splits by the first identification with a place: with the first home at time 200, a point at
    // 100 goes to before_first_home and one at 300 goes to after_first_home.
    if (finalHome && near(point, *finalHome)) (identified ? afterFirst : beforeFirst).add(point);
  }
  return {{"radius_m", kNearMetres},
          {"history", history},
          {"near_home_in_force", inForce.json()},
          {"near_final_home", {{"before_first_home", beforeFirst.json()}, {"after_first_home", afterFirst.json()}}}};
}

}  // namespace pelliksim
