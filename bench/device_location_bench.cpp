// What one fix costs a Linux device: decoding gpsd's report line, the device
// location service's checks, and the stay-point detector, for a device
// standing still and for one moving. The floor is the budget the daemon has
// at 1 Hz if it may spend 0.1% of one core while still and 1% while moving:
// 1 ms and 10 ms a fix. The figures here are what fixes cost of that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/StayPointDetector.h"
#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GpsdFeed.h"
#include "platform/sim/SimDispatch.h"

namespace {

constexpr std::int64_t kStart = 1797206400;  // 2026-12-14T00:00:00Z

std::string tpv(std::int64_t second, double northMetres) {
  const std::time_t t = static_cast<std::time_t>(kStart + second);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  char line[512];
  std::snprintf(
      line, sizeof line,
      R"({"class":"TPV","device":"/dev/ttyACM0","mode":3,"time":"%s","ept":0.005,"lat":%.7f,"lon":-105.2705,)"
      R"("altHAE":1600.1,"altMSL":1624.0,"alt":1624.0,"epx":5.1,"epy":5.3,"epv":9.5,"track":12.0,"speed":%.2f,)"
      R"("climb":0.0,"eps":10.6,"eph":7.4,"sep":12.0})",
      time, 40.015 + northMetres / 111195.0, northMetres > 0 ? 13.9 : 0.0);
  return line;
}

// A day of fixes at 1 Hz: still (jitter of a few metres) or driving at 50 km/h.
std::vector<std::string> lines(bool moving) {
  std::vector<std::string> out;
  for (std::int64_t s = 0; s < 3600; ++s) out.push_back(tpv(s, moving ? 13.9 * static_cast<double>(s) : (s % 7) - 3.0));
  return out;
}

void deviceFixes(benchmark::State& state, bool moving) {
  const auto reports = lines(moving);
  auto clock = std::make_shared<murro::SimClock>(murro::Date(std::chrono::seconds(kStart)));
  std::size_t i = 0;
  auto service = std::make_shared<murro::DeviceLocationService>(
      clock, [](const murro::LocationSourceSettings&) { return murro::ChosenFeed{}; });
  for (auto _ : state) {
    if (i == reports.size()) {
      // Another hour of the same: the service only takes fixes later than the last.
      state.PauseTiming();
      service = std::make_shared<murro::DeviceLocationService>(
          clock, [](const murro::LocationSourceSettings&) { return murro::ChosenFeed{}; });
      i = 0;
      state.ResumeTiming();
    }
    clock->set(murro::Date(std::chrono::seconds(kStart + static_cast<std::int64_t>(i) + 1)));
    const auto decoded = murro::readGpsdLine(reports[i++]);
    service->handleFix(decoded.fix);
  }
  state.counters["fixes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["floor_us_per_fix"] = moving ? 10000 : 1000;
}

void BM_DeviceFixStill(benchmark::State& state) { deviceFixes(state, false); }
void BM_DeviceFixMoving(benchmark::State& state) { deviceFixes(state, true); }

// The detector alone, as the simulator runs it over a trace.
void BM_StayPointDetectorPerFix(benchmark::State& state) {
  murro::StayPointDetector detector;
  std::int64_t s = 0;
  for (auto _ : state) {
    murro::LocationFix fix;
    fix.latitude = 40.015 + ((s / 600) % 2 ? 13.9 * static_cast<double>(s % 600) : (s % 7) - 3.0) / 111195.0;
    fix.longitude = -105.2705;
    fix.horizontalAccuracy = 7;
    fix.timestamp = murro::Date(std::chrono::seconds(kStart + s++));
    benchmark::DoNotOptimize(detector.addFix(fix));
  }
}

}  // namespace

BENCHMARK(BM_DeviceFixStill);
BENCHMARK(BM_DeviceFixMoving);
BENCHMARK(BM_StayPointDetectorPerFix);
