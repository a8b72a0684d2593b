// Cost of turning the endpoint's document into a configuration, and of the
// property-list read that every getConfiguration() call pays.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "BenchScratch.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "platform/PlistCodec.h"
#include "platform/sim/SimPlatform.h"

namespace {

// The same typical document (five features) the tests and fuzzers start from.
std::string typicalDocument() {
  // From the source tree, wherever the program runs: __FILE__ is relative
  // under ccache's base directory.
  const auto path = std::filesystem::path(MURRO_SOURCE_DIR) / "fuzz/corpus/configuration_decode/typical.json";
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.empty()) throw std::runtime_error("cannot read " + path.string());
  return text;
}

murro::SimPlatform& sandbox() {
  static murro::SimPlatform sim = [] {
    const std::string dir = murro::bench::makeScratchDir("configuration");
    auto made = murro::makeSimPlatform(dir, murro::dateFromUnixSeconds(1.8e9));
    murro::installPlatform(made.platform);
    return made;
  }();
  return sim;
}

void BM_ParseTypicalDocument(benchmark::State& state) {
  sandbox();
  const std::string document = typicalDocument();
  auto manager = murro::ConfigurationManager::instance();
  for (auto _ : state) {
    auto config = manager->parse(document);
    if (!config) state.SkipWithError("typical document did not parse");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ParseTypicalDocument);

void BM_DecodeTypicalJsonWithoutFeatureExpansion(benchmark::State& state) {
  const std::string document = typicalDocument();
  for (auto _ : state) {
    auto config = murro::Configuration::decodeJson(document);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_DecodeTypicalJsonWithoutFeatureExpansion);

void BM_GetPersistedConfiguration(benchmark::State& state) {
  sandbox();
  auto manager = murro::ConfigurationManager::instance();
  murro::PropertyListHelper::write(*manager->parse(typicalDocument()));
  for (auto _ : state) {
    auto config = manager->getConfiguration();
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_GetPersistedConfiguration);

}  // namespace
