#include "LoadedTrace.h"

#include <algorithm>
#include <iostream>

namespace pelliksim {

std::optional<LoadedTrace> loadTrace(const std::string& file, const murro::StayPointSettings& stay) {
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return std::nullopt;
  }
  LoadedTrace loaded{std::move(read).value(), file};
  const auto& stats = loaded.trace.stats;
  if (stats.skippedTotal() > 0) {
    std::cerr << "pellik-sim: trace " << file << ": skipped " << stats.skippedTotal() << " of " << stats.pointsRead
              << " points (";
    const char* sep = "";
    for (const auto& [reason, n] : stats.skipped) {
      std::cerr << sep << reason << " " << n;
      sep = ", ";
    }
    std::cerr << ")\n";
    const std::size_t shown = std::min<std::size_t>(stats.messages.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) std::cerr << "pellik-sim:   " << stats.messages[i] << "\n";
    if (stats.skippedTotal() > shown) std::cerr << "pellik-sim:   (the report lists the first few)\n";
  }
  if (!loaded.trace.hasVisits()) {
    loaded.detected = true;
    loaded.visitsDetected = murro::addDetectedVisits(loaded.trace, stay);
  }
  return loaded;
}

}  // namespace pelliksim
