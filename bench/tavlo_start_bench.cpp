// The caller-thread cost of Tavlo::start on a warm sandbox: what a host pays
// on its own (usually main) thread at every launch. The dispatched part of
// the start runs on the SDK queue and is not measured here.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "BenchScratch.h"
#include "murropellik/Tavlo.h"
#include "platform/PlistCodec.h"

namespace {

std::string warmSandbox() {
  static std::string dir = [] {
    std::string d = murro::bench::makeScratchDir("start");
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.bench"}, {"CFBundleShortVersionString", "1.0"}};
    (void)murro::writeFileAtomically(*murro::posixFileSystem(), d + "/Info.plist",
                                     murro::plist::encodeBinary(murro::PlistValue(info)));
    murro::Tavlo::useSandbox(d);
    murro::Tavlo::start(nullptr, false);  // first start: user id, store file, graph built
    return d;
  }();
  return dir;
}

void BM_TavloStartWarm(benchmark::State& state) {
  warmSandbox();
  for (auto _ : state) benchmark::DoNotOptimize(murro::Tavlo::start(nullptr, false));
}
BENCHMARK(BM_TavloStartWarm)->Unit(benchmark::kMicrosecond);

void BM_TavloRestoreWarm(benchmark::State& state) {
  warmSandbox();
  for (auto _ : state) benchmark::DoNotOptimize(murro::Tavlo::restore(nullptr, false));
}
BENCHMARK(BM_TavloRestoreWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
