// What the coordinate coarsener pays per coordinate: reading the home place
// from its repository (a cache hit, or a check of the stored bytes after an
// unrelated defaults write) and one WGS-84 geodesic distance.
#include <benchmark/benchmark.h>

#include "../tests/support/QuietSimPlatform.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace {

using namespace murro;

// One sandbox for the process: the installed platform outlives each benchmark.
testing::QuietSimPlatform& rig() {
  static testing::QuietSimPlatform instance;
  static const bool answered = [] {
    PersonalizedPlacesRepository(instance.sim().platform->defaults)
        .updatePersonalizedPlaces(R"({"home": {"latitude": 37.7599, "longitude": -122.4148, "radius": 120},
                                      "work": {"latitude": 37.7897, "longitude": -122.4, "radius": 100}})");
    return true;
  }();
  (void)answered;
  return instance;
}

void BM_HomeFromCache(benchmark::State& state) {
  auto& rig = ::rig();
  PersonalizedPlacesRepository repository(rig.sim().platform->defaults);
  for (auto _ : state) benchmark::DoNotOptimize(repository.getPlaces(PersonalizedPlaceType::home));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HomeFromCache);

void BM_HomeAfterUnrelatedWrite(benchmark::State& state) {
  auto& rig = ::rig();
  PersonalizedPlacesRepository repository(rig.sim().platform->defaults);
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.sim().platform->defaults->setInteger("tavlo:counter", ++n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(repository.getPlaces(PersonalizedPlaceType::home));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HomeAfterUnrelatedWrite);

void BM_GeodesicDistance(benchmark::State& state) {
  const Location home(37.7599, -122.4148);
  Location point(37.7620, -122.4100);
  for (auto _ : state) {
    point.longitude += 1e-9;
    benchmark::DoNotOptimize(home.distanceFromLocation(point));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeodesicDistance);

}  // namespace
