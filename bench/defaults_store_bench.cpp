// Throughput of the defaults store: reads and writes come from memory and
// should cost little; synchronize pays for encoding plus an fsync'd rename.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/posix/PlistDefaultsStore.h"

namespace {

constexpr int kKeys = 100;

struct Sandbox {
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murro-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  ~Sandbox() { std::filesystem::remove_all(dir); }
  std::string file() const { return dir + "/Library/Preferences/bench.plist"; }
  std::string dir;
};

void fill(murro::PlistDefaultsStore& store) {
  for (int i = 0; i < kKeys; ++i)
    store.setObject("key" + std::to_string(i), murro::PlistValue("value " + std::to_string(i)));
  store.setInteger("counter", 0);
}

void BM_Read(benchmark::State& state) {
  Sandbox sandbox;
  murro::PlistDefaultsStore store(sandbox.file());
  fill(store);
  std::int64_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += store.integerForKey("counter"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read);

void BM_Write(benchmark::State& state) {
  Sandbox sandbox;
  murro::PlistDefaultsStore store(sandbox.file());
  fill(store);
  std::int64_t n = 0;
  for (auto _ : state) store.setInteger("counter", ++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Write);

// One write then a durable synchronize, on a store of about a hundred keys.
void BM_WriteAndSynchronize(benchmark::State& state) {
  Sandbox sandbox;
  murro::PlistDefaultsStore store(sandbox.file());
  fill(store);
  std::int64_t n = 0;
  for (auto _ : state) {
    store.setInteger("counter", ++n);
    if (!store.synchronize()) state.SkipWithError("synchronize failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndSynchronize)->UseRealTime();

}  // namespace
