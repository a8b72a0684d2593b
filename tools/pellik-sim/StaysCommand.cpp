#include "StaysCommand.h"

#include <iostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/DateText.h"
#include "platform/sim/Trace.h"

namespace pelliksim {

int stays(const std::string& file, const murro::StayPointSettings& settings) {
  if (!(settings.radiusMetres > 0) || settings.minimumStay.count() <= 0) {
    std::cerr << "pellik-sim: --stay-radius and --stay-minutes must be positive\n";
    return 2;
  }
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return 2;
  }
  murro::StayPointDetector detector(settings);
  for (const auto& sample : read.value().samples) {
    const auto* fix = std::get_if<murro::LocationFix>(&sample.what);
    if (!fix) continue;
    for (const auto& found : detector.addFix(*fix)) {
      const bool arrival = found.visit.departureDate == murro::distantFutureDate();
      nlohmann::json line{{"t", murro::formatDateText(found.deliverAt, murro::DateTextForm::iso8601)},
                          {"type", arrival ? "arrival" : "departure"},
                          {"lat", found.visit.latitude},
                          {"lon", found.visit.longitude},
                          {"hacc", found.visit.horizontalAccuracy},
                          {"arrival", murro::formatDateText(found.visit.arrivalDate, murro::DateTextForm::iso8601)}};
      if (!arrival) line["departure"] = murro::formatDateText(found.visit.departureDate, murro::DateTextForm::iso8601);
      std::cout << line.dump() << "\n";
    }
  }
  return 0;
}

}  // namespace pelliksim
