// Any trace file that does not start like XML reaches the JSON-lines reader;
// the stay-point detector then runs over what it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/StayPointDetector.h"
#include "platform/sim/Trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto trace = murro::readJsonLinesTrace(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!trace) return 0;
  auto t = std::move(trace).value();
  if (t.samples.size() + t.stats.skippedTotal() != t.stats.pointsRead) std::abort();
  for (std::size_t i = 1; i < t.samples.size(); ++i)
    if (t.samples[i].time < t.samples[i - 1].time) std::abort();
  const std::size_t before = t.samples.size();
  const std::size_t added = murro::addDetectedVisits(t, {});
  if (t.samples.size() != before + added) std::abort();
  for (std::size_t i = 1; i < t.samples.size(); ++i)
    if (t.samples[i].time < t.samples[i - 1].time) std::abort();
  return 0;
}
