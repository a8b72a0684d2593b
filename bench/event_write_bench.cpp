// Event recording throughput and caller cost on the real (posix) platform:
// a real event-queue thread, real files in a temporary sandbox.
//
// BM_FloorPrecomputedLines is the floor: the same kind of lines, converted
// beforehand, each appended with one write(2). BM_EventWriteToFile is the SDK
// path from write() calls to lines in the file (record, JSON, character
// count, one write(2) per line, rollover); the goal is at least 0.7 times the
// floor's rate. BM_WriteCallerCost times only the write() calls on the
// caller's thread (goal: well under a microsecond), with the queue idle
// (batch 1: each call wakes the queue thread) and busy (batch 256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "events/EventToJsonConverter.h"
#include "events/SdkEventRecorder.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PosixPlatform.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/DefaultsKeys.h"
#include "sdk/PellikAppContext.h"

namespace {

const std::string& sandbox() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/murro-bench-events-XXXXXX";
    std::string d = mkdtemp(pattern);
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.bench"}, {"CFBundleShortVersionString", "1.0"}};
    (void)murro::plist::writeFileAtomically(d + "/Info.plist", murro::plist::encodeBinary(murro::PlistValue(info)));
    murro::installPlatform(murro::makePosixPlatform(d));
    murro::platform().defaults->setObject(murro::keys::kUserId, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    return d;
  }();
  return dir;
}

// A location event as the sensors record it.
const murro::EventDetails& locationDetails() {
  static const murro::EventDetails details{
      {"latitude", 40.71277}, {"longitude", -74.00597}, {"hacc", 65.0}, {"vacc", 10.0},
      {"event_date", "2027-01-15 08:00:00 +0000"}, {"altitude", 12.5}, {"course", -1.0}, {"speed", 0.0},
      {"significant_change", false}, {"visit", true}, {"obfuscated", true}, {"interval", 120.0},
      {"correlation_id", "8C1B8F1E-3D0A-4E55-9C61-0B2D3F4A5B6C"}, {"visit_id", 42},
      {"parent_correlation_id", "1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9"}, {"dist", 12.75},
  };
  return details;
}

void waitForQueue() { murro::DefaultOperationDispatcher::eventDispatcher()->dispatchSync([] {}); }

void removeEventFiles() {
  std::error_code ec;
  std::filesystem::remove_all(sandbox() + "/Documents/logs", ec);
  std::filesystem::create_directories(sandbox() + "/Documents/logs", ec);
}

constexpr int kBatch = 1024;

void BM_FloorPrecomputedLines(benchmark::State& state) {
  sandbox();
  auto converter = murro::EventToJsonConverter::instance();
  std::vector<std::string> lines;
  for (int i = 0; i < kBatch; ++i)
    lines.push_back(converter->convert(locationDetails(), murro::EventType::location,
                                       murro::PellikAppContext::getCurrentDate()) +
                    "\n");
  const std::string path = sandbox() + "/floor.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
      bytes += line.size();
    }
  }
  ::close(fd);
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FloorPrecomputedLines)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The record and its JSON alone, on one thread: what each event costs the
// queue before its write(2).
void BM_ConvertLocationEvent(benchmark::State& state) {
  sandbox();
  auto converter = murro::EventToJsonConverter::instance();
  const murro::Date now = murro::PellikAppContext::getCurrentDate();
  for (auto _ : state)
    benchmark::DoNotOptimize(converter->convert(locationDetails(), murro::EventType::location, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertLocationEvent);

void BM_EventWriteToFile(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = murro::SdkEventRecorder::instance();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) recorder->write(murro::EventType::location, locationDetails());
    waitForQueue();  // the lines are in the file
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_EventWriteToFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same path with the details dictionaries built before the clock starts:
// building them is the recording component's work, not the recorder's, so
// this isolates write() calls to lines in the file.
void BM_EventWriteToFilePreparedDetails(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = murro::SdkEventRecorder::instance();
  std::vector<murro::EventDetails> prepared(static_cast<std::size_t>(kBatch), locationDetails());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& details : prepared) recorder->write(murro::EventType::location, std::move(details));
    waitForQueue();  // the lines are in the file
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (auto& details : prepared) details = locationDetails();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_EventWriteToFilePreparedDetails)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_WriteCallerCost(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = murro::SdkEventRecorder::instance();
  const auto batch = static_cast<int>(state.range(0));
  std::vector<murro::EventDetails> prepared(static_cast<std::size_t>(batch), locationDetails());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& details : prepared) recorder->write(murro::EventType::location, std::move(details));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count() / batch);
    waitForQueue();
    for (auto& details : prepared) details = locationDetails();
  }
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
// A fixed number of rounds: with manual time the library would otherwise keep
// adding rounds (each a batch of real events on disk) to reach its minimum time.
BENCHMARK(BM_WriteCallerCost)->Arg(1)->Iterations(20000)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_WriteCallerCost)->Arg(256)->Iterations(200)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
