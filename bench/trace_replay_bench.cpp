// The simulator's own cost of a week of the sample trace, apart from the SDK:
// reading the GPX, deriving visits, and replaying the timeline through the
// scripted location service to a listening delegate in virtual time.
// `simulated_days_per_s` is the ceiling the replay puts on pellik-sim.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "BenchScratch.h"
#include "platform/StayPointDetector.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/TraceReplayer.h"

namespace {

const std::string kSampleWeek = std::string(MURRO_SOURCE_DIR) + "/traces/sample-week.gpx";

const murro::Trace& sampleWeek() {
  static const murro::Trace trace = [] {
    auto read = murro::readTraceFile(kSampleWeek);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      std::abort();
    }
    auto t = std::move(read).value();
    murro::addDetectedVisits(t, {});
    return t;
  }();
  return trace;
}

struct Listener final : murro::ILocationManagerDelegate {
  std::size_t heard = 0;
  void didChangeAuthorization(murro::LocationAuthorizationStatus) override {}
  void didUpdateLocations(const std::vector<murro::LocationFix>& fixes) override { heard += fixes.size(); }
  void didFailWithError(const murro::LocationError&) override {}
  void didVisit(const murro::PlatformVisit&) override { ++heard; }
};

void BM_ReadSampleWeek(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(murro::readTraceFile(kSampleWeek));
}
BENCHMARK(BM_ReadSampleWeek)->Unit(benchmark::kMillisecond);

void BM_DetectStaysSampleWeek(benchmark::State& state) {
  auto read = murro::readTraceFile(kSampleWeek);
  for (auto _ : state) {
    auto trace = read.value();
    benchmark::DoNotOptimize(murro::addDetectedVisits(trace, {}));
  }
}
BENCHMARK(BM_DetectStaysSampleWeek)->Unit(benchmark::kMicrosecond);

void BM_ReplaySampleWeek(benchmark::State& state) {
  const auto& trace = sampleWeek();
  const std::string sandbox = murro::bench::makeScratchDir("replay");
  const auto start = *trace.first();
  for (auto _ : state) {
    auto sim = murro::makeSimPlatform(sandbox, start);
    auto listener = std::make_shared<Listener>();
    auto manager = sim.location->makeManager();
    manager->setDelegate(listener);
    manager->startUpdatingLocation();
    manager->startMonitoringVisits();
    // An hourly timer, as the SDK's alarms keep the loop interleaving.
    std::function<void()> hourly;
    std::shared_ptr<murro::ITimer> timer;
    hourly = [&] {
      timer = sim.dispatch->scheduleTimer(sim.clock->now() + std::chrono::hours(1), sim.dispatch->mainQueue(), hourly);
    };
    hourly();
    murro::TraceReplayer(sim.clock, sim.dispatch, sim.location).replay(trace, start + std::chrono::hours(24 * 7));
    benchmark::DoNotOptimize(listener->heard);
  }
  state.counters["simulated_days_per_s"] =
      benchmark::Counter(7.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplaySampleWeek)->Unit(benchmark::kMillisecond);

}  // namespace
