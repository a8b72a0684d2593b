/*
 * Reads the trace a run replays and reports on standard error why a file could not be read, or a
 * breakdown of the points skipped by reason. readTrace shows at most kMessagesShown of the skip
 * messages. loadTrace builds on it, marks the trace as detected and adds stay-point visits only
 * when the trace carries none of its own.
 */
#include "LoadedTrace.h"

#include <algorithm>
#include <iostream>

namespace pelliksim {

namespace {
// Skipped points named on stderr; the rest are only counted there.
constexpr std::size_t kMessagesShown = 5;
}  // namespace

std::optional<murro::Trace> readTrace(const std::string& file) {
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return std::nullopt;
  }
  const auto& stats = read.value().stats;
  if (stats.skippedTotal() > 0) {
    std::cerr << "pellik-sim: trace " << file << ": skipped " << stats.skippedTotal() << " of " << stats.pointsRead
              << " points (";
    const char* sep = "";
    for (const auto& [reason, n] : stats.skipped) {
      std::cerr << sep << reason << " " << n;
      sep = ", ";
    }
    std::cerr << ")\n";
    // With 12 messages, only the first 5 are printed.
    for (std::size_t i = 0; i < std::min<std::size_t>(stats.messages.size(), kMessagesShown); ++i)
      std::cerr << "pellik-sim:   " << stats.messages[i] << "\n";
  }
  return std::move(read).value();
}

std::optional<LoadedTrace> loadTrace(const std::string& file, const murro::StayPointSettings& stay) {
  auto read = readTrace(file);
  if (!read) return std::nullopt;
  LoadedTrace loaded{std::move(*read), file};
  // Says where the rest are listed once more points were skipped than messages were printed.
  if (loaded.trace.stats.skippedTotal() > kMessagesShown)
    std::cerr << "pellik-sim:   (the report lists the first few)\n";
  if (!loaded.trace.hasVisits()) {
    // Set even when the detector finds nothing, so "detected" with zero visits is distinguishable
    // from a trace that carried its own visits.
    loaded.detected = true;
    loaded.visitsDetected = murro::addDetectedVisits(loaded.trace, stay);
  }
  return loaded;
}

}  // namespace pelliksim
