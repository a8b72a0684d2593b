#pragma once
// `pellik-sim run`: starts the SDK in a sandbox as a host app would and
// replays simulated days (or a trace) against it in virtual time.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/StayPointDetector.h"

namespace pelliksim {

struct RunOptions {
  std::string sandbox;
  std::optional<int> days;
  std::string until;
  std::string start;
  // Moves the trace by whole weeks (keeping weekday and time of day) before
  // --start applies: a fleet places any trace in the coming weeks itself.
  std::optional<std::int64_t> shiftWeeks;
  unsigned seed = 1;
  std::string report;
  std::string deployment;
  std::string trace;
  murro::StayPointSettings stay;
  // --stay-radius and --stay-minutes, where given, win over the
  // deployment's "visit_detection", which wins over the defaults.
  bool stayRadiusGiven = false;
  bool stayMinutesGiven = false;
  std::optional<std::uint64_t> freeSpaceMb;
  std::string timeZone;  // --tz
  std::string tzData;    // tz-lookup's tz.js
  // The host starts the SDK with survey notifications unless told not to.
  bool notifications = true;
  std::string notificationPermission = "granted";  // granted, denied, undetermined
  double tapProbability = 0.5;                     // of each shown notification
  double tapMinutes = 45;                          // mean delay before a tap
};

// A host's Info.plist in the sandbox, written once (the simulator's bundle id).
void ensureInfoPlist(const std::string& sandbox);

// The process's exit code: 2 for options it cannot use, 1 when the report
// cannot be written. Throws when the sandbox cannot be set up.
int run(const RunOptions& options);

}  // namespace pelliksim
