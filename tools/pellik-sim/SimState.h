#pragma once
// What the simulator keeps in a sandbox between runs, beside the SDK's own
// files: where its clock stopped, and how the last run placed its trace.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"

namespace pelliksim {

struct SimState {
  std::optional<murro::Date> lastEnd;
  int runs = 0;
  // The whole weeks the last run moved its trace (or start) by, so that the
  // next run on the sandbox continues on the same shifted timeline.
  std::optional<std::int64_t> shiftWeeks;
  // The device's time zone in the last run, kept for a run without a trace.
  std::string timeZone;
};

// A state file that cannot be read is moved aside, and the run starts afresh.
SimState loadState(const std::string& sandbox);

// Written atomically, and as the run goes: a run that is killed resumes at
// the virtual time it had reached, so the sandbox's clock never goes back.
void saveState(const std::string& sandbox, const SimState& state);

}  // namespace pelliksim
