// Any file a user passes to pellik-sim --trace that starts like XML reaches
// the GPX reader. Whatever it accepts must be a timeline in time order with
// every skipped point accounted for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sim/Trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto trace = murro::readGpxTrace(std::string(reinterpret_cast<const char*>(data), size));
  if (!trace) return 0;
  const auto& t = trace.value();
  if (t.samples.empty()) std::abort();
  for (std::size_t i = 1; i < t.samples.size(); ++i)
    if (t.samples[i].time < t.samples[i - 1].time) std::abort();
  if (t.samples.size() + t.stats.skippedTotal() != t.stats.pointsRead) std::abort();
  return 0;
}
