/*
 * Runs the nmea command. It parses the optional start time, reads the trace, then passes over its
 * samples twice. The first pass counts the fixes that have a position and fixes the time shift
 * from the first such fix. It also checks that every shifted time can be dated for gpsd, returning
 * before any output if one cannot or if none can be written. The second pass writes the shifted
 * fixes' sentences, checks that standard output took them, and reports the counts on standard
 * error.
 */
#include "NmeaCommand.h"

#include <cstddef>
#include <iostream>
#include <optional>
#include <variant>

#include "LoadedTrace.h"
#include "NmeaWriter.h"
#include "TimeText.h"

namespace pelliksim {

int nmea(const NmeaOptions& options) {
  std::optional<murro::Date> start;
  if (!options.start.empty()) {
    start = parseIso8601(options.start);
    if (!start) {
      std::cerr << "pellik-sim: --start must look like 2027-01-04T08:00:00Z, got '" << options.start << "'\n";
      return 2;
    }
  }
  const auto trace = readTrace(options.trace);
  if (!trace) return 2;

  // Everything is judged before a line is written: a reader given half a
  // trace and an error would take the half for the whole.
  std::optional<murro::Date> first;
  std::size_t written = 0;
  std::size_t skipped = 0;
  // Stays zero without a start time, so the fixes keep their own times.
  std::chrono::microseconds shift{0};
  for (const auto& sample : trace->samples) {
    const auto* fix = std::get_if<murro::LocationFix>(&sample.what);
    if (!fix) continue;
    if (!hasNmeaPosition(*fix)) {
      ++skipped;
      continue;
    }
    if (!first) {
      first = fix->timestamp;
      // The shift is start minus the first positioned fix's time. With the first fix at 09:30 and
      // a start of 08:00 on the same day, every fix moves back 1.5 hours.
      if (start) shift = *start - *first;
    }
    // Checked for every fix, not only the first, so a trace whose end is shifted past 2079 also
    // fails.
    if (!nmeaCanDate(fix->timestamp + shift)) {
      std::cerr << "pellik-sim: a fix at " << iso8601(fix->timestamp + shift)
                << " lies outside 2017-01-01..2079-12-31, the dates NMEA carries for gpsd (a two-digit year, "
                   "and earlier dates read as a GPS week rollover); move the trace with --start\n";
      return 1;
    }
    ++written;
  }
  if (written == 0) {
    std::cerr << "pellik-sim: " << options.trace << " has no fix with a valid position to write\n";
    return 1;
  }

  for (const auto& sample : trace->samples) {
    const auto* fix = std::get_if<murro::LocationFix>(&sample.what);
    if (!fix) continue;
    murro::LocationFix moved = *fix;
    moved.timestamp += shift;
    // nmeaSentences gives none for the fixes the first pass skipped, so the number of fixes output
    // matches the count reported.
    if (const auto sentences = nmeaSentences(moved)) std::cout << *sentences;
  }
  std::cout.flush();
  // Flushed first so that a failed write still buffered is caught here and the exit code is 1.
  if (!std::cout) {
    std::cerr << "pellik-sim: could not write the sentences to standard output\n";
    return 1;
  }
  std::cerr << "pellik-sim: wrote " << written << " fixes as NMEA";
  if (skipped > 0)
    std::cerr << "; skipped " << skipped << " without a valid position (negative accuracy or no coordinates)";
  std::cerr << "\n";
  return 0;
}

}  // namespace pelliksim
