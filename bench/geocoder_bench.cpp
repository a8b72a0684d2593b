// The offline geocoder's two ways to an answer, on the same positions: the
// data file the build makes (checked, then used as it lies) against the way
// it was before, the npm package's codes.js parsed and a k-d tree built over
// it at load. Look-ups and loads are measured apart; each load reports the
// bytes it read.
//
// The old way is the yardstick. A look-up in the file walks a k-d tree as the
// old one did, but over packed integer records read in place (median splits,
// no leaf buckets) rather than doubles built at load: it measured 1.15 to 1.4
// times the old look-up's time, and should stay within 1.5 times. A load,
// which reads and checks the whole file, should cost under a tenth of parsing
// codes.js and building the tree (it measured about a thirtieth). Compare them
// in one run, interleaved (--benchmark_enable_random_interleaving=true): the
// machine's load moves both.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "ZipCodeReferenceIndex.h"
#include "ZipCodeSource.h"
#include "platform/posix/ZipCodeData.h"
#include "platform/posix/ZipCodeGeocoder.h"

namespace {

using namespace murro;

const std::string kCodesJs = MURRO_ZIPCODES_JS;

std::string dataFile() { return defaultGeocoderDataPaths().front(); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixed set of positions over the contiguous United States (and some sea
// and border land around it), the same for both ways.
const std::vector<std::pair<double, double>>& positions() {
  static const auto points = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(25, 49), longitude(-124, -67);
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < 4096; ++i) out.emplace_back(latitude(random), longitude(random));
    return out;
  }();
  return points;
}

ZipCodeReferenceIndex loadCodesJs() {
  auto source = parseZipCodeSource(readFile(kCodesJs));
  if (!source) throw std::runtime_error(kCodesJs + ": " + source.error() + " (run scripts/setup)");
  return ZipCodeReferenceIndex(std::move(source).value().entries);
}

ZipCodeData loadDataFile() {
  auto data = ZipCodeData::load(dataFile());
  if (!data) throw std::runtime_error(data.error());
  return std::move(data).value();
}

void BM_LookUpDataFile(benchmark::State& state) {
  static const ZipCodeData data = loadDataFile();
  const auto& points = positions();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = points[i++ % points.size()];
    benchmark::DoNotOptimize(data.nearest(lat, lon));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookUpDataFile);

void BM_LookUpCodesJsTree(benchmark::State& state) {
  static const ZipCodeReferenceIndex index = loadCodesJs();
  const auto& points = positions();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = points[i++ % points.size()];
    const auto hit = index.nearest(lat, lon);
    // What the geocoder made of a hit: the placemark's texts.
    benchmark::DoNotOptimize(ZipCodeMatch{hit.entry->zip, hit.entry->city, hit.entry->state, hit.distanceMetres});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookUpCodesJsTree);

void BM_LoadDataFile(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = loadDataFile();
    bytes = data.fileBytes();
    benchmark::DoNotOptimize(data);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond);

void BM_LoadCodesJs(benchmark::State& state) {
  for (auto _ : state) {
    auto index = loadCodesJs();
    benchmark::DoNotOptimize(index);
  }
  state.counters["file_bytes"] = static_cast<double>(readFile(kCodesJs).size());
}
BENCHMARK(BM_LoadCodesJs)->Unit(benchmark::kMillisecond);

}  // namespace
