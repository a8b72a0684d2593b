/*
 * Implements the stays command, which reads a trace and feeds each location fix to a
 * StayPointDetector, skipping the other samples. Every visit found is printed as one JSON line on
 * standard output. With a positive resting check interval, the same fixes also go through a
 * RestingReplay, and only its visits are printed. Standard error then gets one summary line
 * comparing them with the every-fix visits: counts, how many dates moved by at most a minute, and
 * the median and largest shift for arrivals and for departures.
 */
#include "StaysCommand.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "RestingReplay.h"
#include "base/DateText.h"
#include "platform/sim/Trace.h"

namespace pelliksim {
namespace {

// A visit whose departure is still the distant future is open, that is an arrival; any other date
// marks a departure.
bool isArrival(const murro::DetectedVisit& v) { return v.visit.departureDate == murro::distantFutureDate(); }

void print(const murro::DetectedVisit& found) {
  const bool arrival = isArrival(found);
  nlohmann::json line{{"t", murro::formatDateText(found.deliverAt, murro::DateTextForm::iso8601)},
                      {"type", arrival ? "arrival" : "departure"},
                      {"lat", found.visit.latitude},
                      {"lon", found.visit.longitude},
                      {"hacc", found.visit.horizontalAccuracy},
                      {"arrival", murro::formatDateText(found.visit.arrivalDate, murro::DateTextForm::iso8601)}};
  // Only a departure carries a departure date, so arrival lines have no such key.
  if (!arrival) line["departure"] = murro::formatDateText(found.visit.departureDate, murro::DateTextForm::iso8601);
  std::cout << line.dump() << "\n";
}

// How far the dates of one kind of visit (arrivals or departures) moved:
// each continuous one against the resting one nearest to it in time.
nlohmann::json dateShifts(const std::vector<murro::DetectedVisit>& continuous,
                          const std::vector<murro::DetectedVisit>& resting, bool arrivals) {
  const auto date = [arrivals](const murro::DetectedVisit& v) {
    return arrivals ? v.visit.arrivalDate : v.visit.departureDate;
  };
  std::vector<double> shifts;
  for (const auto& c : continuous) {
    if (isArrival(c) != arrivals) continue;
    // Starting at infinity means a continuous visit with no resting visit of its kind adds no
    // shift, as the isfinite check drops it. A shift is positive when the resting date is later.
    // Example: continuous arrival at 10:00, resting arrivals at 10:04 and 9:59 give candidates 240
    // and -60, so the shift is -60.
    double nearest = INFINITY;
    for (const auto& r : resting) {
      if (isArrival(r) != arrivals) continue;
      const double s = std::chrono::duration<double>(date(r) - date(c)).count();
      if (std::abs(s) < std::abs(nearest)) nearest = s;
    }
    if (std::isfinite(nearest)) shifts.push_back(nearest);
  }
  const auto count = [&](bool want) {
    return std::count_if(continuous.begin(), continuous.end(),
                         [&](const murro::DetectedVisit& v) { return isArrival(v) == want; });
  };
  const auto resting_count = std::count_if(resting.begin(), resting.end(),
                                           [&](const murro::DetectedVisit& v) { return isArrival(v) == arrivals; });
  // Starting at 0 makes an empty list report a largest shift of 0.
  double maxShift = 0;
  std::size_t withinAMinute = 0;
  for (double s : shifts) {
    maxShift = std::max(maxShift, std::abs(s));
    if (std::abs(s) <= 60) ++withinAMinute;
  }
  // Sorted by magnitude, so the median is the middle absolute shift; with an even count it takes
  // the upper one: shifts of 10, -20, 30 and 40 seconds give index 2, or 30.
  std::sort(shifts.begin(), shifts.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
  return {{"continuous", count(arrivals)},
          {"resting", resting_count},
          {"within_60_s", withinAMinute},
          {"median_abs_shift_s", shifts.empty() ? 0.0 : std::abs(shifts[shifts.size() / 2])},
          {"max_abs_shift_s", maxShift}};
}

}  // namespace

int stays(const std::string& file, const murro::StayPointSettings& settings, int restingCheckMinutes) {
  // The negated test also refuses a NaN radius.
  if (!(settings.radiusMetres > 0) || settings.minimumStay.count() <= 0) {
    std::cerr << "pellik-sim: --stay-radius and --stay-minutes must be positive\n";
    return 2;
  }
  if (restingCheckMinutes < 0 || restingCheckMinutes > 60) {
    std::cerr << "pellik-sim: --resting-check-minutes must lie in 1..60\n";
    return 2;
  }
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return 2;
  }
  murro::StayPointDetector detector(settings);
  std::optional<RestingReplay> resting;
  // A value of 0 builds no replay: every fix then goes only to the continuous detector.
  if (restingCheckMinutes > 0) resting.emplace(std::chrono::minutes(restingCheckMinutes), settings);
  std::vector<murro::DetectedVisit> continuous, rested;
  std::size_t fixes = 0;
  for (const auto& sample : read.value().samples) {
    const auto* fix = std::get_if<murro::LocationFix>(&sample.what);
    if (!fix) continue;
    ++fixes;
    for (const auto& found : detector.addFix(*fix)) {
      // With a replay, the continuous visits are collected for the comparison but not printed.
      if (!resting) print(found);
      continuous.push_back(found);
    }
    if (!resting) continue;
    for (const auto& found : resting->addFix(*fix)) {
      print(found);
      rested.push_back(found);
    }
  }
  if (resting) {
    const double stay = std::chrono::duration<double>(resting->stayTime()).count();
    const double held = std::chrono::duration<double>(resting->heldTime()).count();
    const nlohmann::json summary{{"check_minutes", restingCheckMinutes},
                                 {"fixes", fixes},
                                 {"fixes_delivered", resting->fixesDelivered()},
                                 {"arrivals", dateShifts(continuous, rested, true)},
                                 {"departures", dateShifts(continuous, rested, false)},
                                 {"stay_hours", std::round(stay / 36) / 100},
                                 {"held_share_of_stay_time", stay > 0 ? std::round(held / stay * 1000) / 1000 : 0.0}};
    std::cerr << nlohmann::json{{"resting", summary}}.dump() << "\n";
  }
  return 0;
}

}  // namespace pelliksim
