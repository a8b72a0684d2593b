// Rollover actions on a 1 MiB event file (location lines as the SDK writes
// them, cut at 1 MiB).
//
// BM_ReadBackLocations reads the fixes back out of the file's text, as the
// annotator does first in a pass; BM_ReadBackLocationsByDocument is the same
// reading with a JSON document built per line (the reference the reader is
// held to, and how it used to read), and BM_LineSplitFloor the floor: a
// memchr split of the same text into lines, touching every byte once. Each
// reports MB/s and the time per line.
//
// BM_GzipTool is the floor: `gzip -6` compressing the same file, process
// start included. BM_ZipperGzip is the SDK's compression of the same bytes
// in memory (zlib level 6, the same header); its "ratio" counter is its size
// over gzip's. BM_RolloverPass is the whole pass for one finished file on
// the simulated platform: read back the fixes, geocode one (offline data set
// already loaded), append the annotation, rename, compress into an edz_ file
// written durably (fsync), remove the source.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../tests/support/DomLocationReader.h"
#include "BenchScratch.h"
#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FilesystemManager.h"
#include "events/Geocoder.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "scheduling/OperationDispatcher.h"

namespace {

constexpr std::size_t kFileBytes = 1 << 20;

struct Setting {
  std::string dir;
  murro::SimPlatform sim;
  std::string eventFile;  // the 1 MiB file, outside the event directory
  murro::Bytes content;
};

Setting& setting() {
  static Setting* s = [] {
    auto* out = new Setting();
    out->dir = murro::bench::makeScratchDir("rollover");
    out->sim = murro::makeSimPlatform(out->dir, murro::Date(std::chrono::seconds(1800000000)));
    murro::installPlatform(out->sim.platform);
    std::string text;
    for (int i = 0; text.size() < kFileBytes; ++i) {
      murro::EventDetails details{{"latitude", std::to_string(40.7 + i * 1e-5)},
                                  {"longitude", "-74.00597"},
                                  {"hacc", 5.0 + i % 60},
                                  {"vacc", "10"},
                                  {"event_date", "2027-01-15 08:00:00 +0000"},
                                  {"altitude", 12.5},
                                  {"course", -1.0},
                                  {"speed", 0.0},
                                  {"significant_change", false},
                                  {"visit", true},
                                  {"obfuscated", "false"},
                                  {"interval", 120.0},
                                  {"correlation_id", "8C1B8F1E-3D0A-4E55-9C61-0B2D3F4A5B6C"},
                                  {"visit_id", 42},
                                  {"parent_correlation_id", "1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9"},
                                  {"dist", 12.75}};
      text +=
          murro::EventToJsonConverter::instance()->convert(details, murro::EventType::location, out->sim.clock->now());
      text += '\n';
    }
    text.resize(kFileBytes - 1);
    text += '\n';
    out->content.assign(text.begin(), text.end());
    out->eventFile = out->dir + "/event-file.log";
    std::ofstream(out->eventFile, std::ios::binary) << text;
    return out;
  }();
  return *s;
}

void BM_GzipTool(benchmark::State& state) {
  auto& s = setting();
  const std::string out = s.dir + "/tool.gz";
  const std::string command = "gzip -6 -c '" + s.eventFile + "' > '" + out + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("gzip failed");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_GzipTool)->Unit(benchmark::kMillisecond);

void BM_ZipperGzip(benchmark::State& state) {
  auto& s = setting();
  std::size_t size = 0;
  for (auto _ : state) {
    auto gz = murro::Zipper::gzip(s.content, 1800000000);
    size = gz->size();
    benchmark::DoNotOptimize(gz);
  }
  state.counters["bytes"] = static_cast<double>(size);
  if (std::system(("gzip -6 -c '" + s.eventFile + "' > '" + s.dir + "/tool.gz'").c_str()) == 0)
    state.counters["ratio"] =
        static_cast<double>(size) / static_cast<double>(std::filesystem::file_size(s.dir + "/tool.gz"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ZipperGzip)->Unit(benchmark::kMillisecond);

std::string_view contentText() {
  const auto& content = setting().content;
  return {reinterpret_cast<const char*>(content.data()), content.size()};
}

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
       ++p)
    ++lines;
  return lines;
}

void reportPerLine(benchmark::State& state, std::size_t lines) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Read>
void readBack(benchmark::State& state, Read read) {
  const auto text = contentText();
  const murro::Date now = setting().sim.clock->now();
  const std::size_t lines = lineCount(text);
  // Every whole line is a location line; only the last, cut at 1 MiB, is not.
  if (read(text, now).size() + 1 != lines) state.SkipWithError("not every whole line was read");
  for (auto _ : state) benchmark::DoNotOptimize(read(text, now));
  reportPerLine(state, lines);
}

void BM_ReadBackLocations(benchmark::State& state) {
  readBack(state, murro::EventFileToLocationsConverter::locationsFromText);
}
BENCHMARK(BM_ReadBackLocations)->Unit(benchmark::kMicrosecond);

void BM_ReadBackLocationsByDocument(benchmark::State& state) {
  readBack(state, murro::testing::dom_reference::locationsFromText);
}
BENCHMARK(BM_ReadBackLocationsByDocument)->Unit(benchmark::kMicrosecond);

void BM_LineSplitFloor(benchmark::State& state) {
  const auto text = contentText();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = lineCount(text);
    benchmark::DoNotOptimize(lines);
  }
  reportPerLine(state, lines);
}
BENCHMARK(BM_LineSplitFloor)->Unit(benchmark::kMicrosecond);

void BM_RolloverPass(benchmark::State& state) {
  auto& s = setting();
  auto locations = murro::platform().files;
  auto files = std::make_shared<murro::FileManager>(locations);
  auto directory = std::make_shared<murro::EventDataDirectory>("logs", locations,
                                                               std::make_shared<murro::FilesystemManager>(locations));
  directory->createDirectory();
  auto recorder = std::make_shared<murro::EventDataFileRecorder>(murro::EventToJsonConverter::instance(), directory,
                                                                 1048576, 25, murro::EventFileType::NON_ANNOTATED);
  auto head = std::make_shared<murro::FileRolloverVisitAnnotator>(
      recorder,
      std::make_shared<murro::VisitFileAnnotator>(std::make_shared<murro::EventFileToLocationsConverter>(files),
                                                  murro::EventToJsonConverter::instance(), files,
                                                  std::make_shared<murro::Geocoder>(murro::platform().geocoder)),
      directory, files, std::make_shared<murro::DirectoryLogZipper>(files, "logs", std::make_shared<murro::Zipper>()),
      std::make_shared<murro::ProductionOperationDispatcher>(
          murro::platform().dispatch->makeSerialQueue("bench:FileRollover")));
  const std::string logs = *directory->logFilePath();
  auto place = [&] {
    std::filesystem::copy_file(s.eventFile, logs + "/vedf_0F3E2A61-1C7B-4D2E-9A55-7E1B2C3D4E5F.log");
  };
  auto clear = [&] {
    for (const auto& f : directory->getCompressedFiles()) std::filesystem::remove(f);
  };
  // Loads the data set before timing: that happens once per process.
  place();
  head->flush();
  s.sim.dispatch->runUntilIdle();
  if (directory->getCompressedFiles().size() != 1) state.SkipWithError("the pass left no compressed file");
  for (auto _ : state) {
    state.PauseTiming();
    clear();
    place();
    state.ResumeTiming();
    head->flush();
    s.sim.dispatch->runUntilIdle();
  }
  clear();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RolloverPass)->Unit(benchmark::kMillisecond);

}  // namespace
