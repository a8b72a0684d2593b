// Event recording throughput and caller cost on the real (posix) platform:
// a real event-queue thread, real files in a temporary sandbox, and the
// SDK's whole file chain (finished files are annotated and compressed on
// their own queue while the recorder goes on).
//
// BM_FloorPrecomputedLines is the floor: the same lines, converted
// beforehand, each appended with one write(2). BM_EventWriteToFile is the SDK
// path from write() calls to lines in the file (record, JSON, character
// count, write(2), rollover), the caller building each event's details as a
// recording component does; the goal is at least 0.7 times the floor's rate.
// It runs over the file layer alone and over the SDK's whole chain, whose
// rollover actions compete for the same cores. BM_EventWriteToFileInTurnsWithFloor
// runs the file-layer case and the floor in alternating batches and reports
// their ratio, which holds still where the two rates alone do not.
//
// BM_WriteCallerCost times only the write() calls on the caller's thread
// (goal: well under a microsecond): with the queue busy, and with the queue
// parked, where the call must wake its thread. BM_FloorWakeParkedThread is
// that case's floor: handing one item to a parked thread through a mutex and
// a condition variable, timed the same way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "BenchScratch.h"
#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventToJsonConverter.h"
#include "events/FilesystemManager.h"
#include "events/IPostFileRolloverActionPerformer.h"
#include "events/JsonNumber.h"
#include "events/PackedDetails.h"
#include "events/SdkEventRecorder.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PosixPlatform.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ILocationManager.h"

namespace {

const std::string& sandbox() {
  static const std::string dir = [] {
    std::string d = murro::bench::makeScratchDir("events");
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.bench"}, {"CFBundleShortVersionString", "1.0"}};
    (void)murro::writeFileAtomically(*murro::posixFileSystem(), d + "/Info.plist",
                                     murro::plist::encodeBinary(murro::PlistValue(info)));
    murro::installPlatform(murro::makePosixPlatform(d));
    murro::platform().defaults->setObject(murro::keys::kUserId, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    return d;
  }();
  return dir;
}

// A location event as a pull records it: the reading's own details and the
// keys the pull adds, built by the same code.
const murro::EventDetails& locationDetails() {
  static const murro::EventDetails details = [] {
    murro::LocationFix fix{.latitude = 40.712776,
                           .longitude = -74.005974,
                           .altitude = 12.5,
                           .horizontalAccuracy = 65,
                           .verticalAccuracy = 10,
                           .course = 271.5,
                           .speed = 1.4,
                           .timestamp = murro::AppClock::now()};
    murro::EventDetails d = murro::LocationReading(fix, false).getDetails();
    d["interval"] = 10.0;
    d["correlation_id"] = "8C1B8F1E-3D0A-4E55-9C61-0B2D3F4A5B6C";
    d["visit_id"] = 42;
    d["parent_correlation_id"] = "1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9";
    d["dist"] = "12.75";
    return d;
  }();
  return details;
}

void waitForQueue() {
  murro::DefaultOperationDispatcher::eventDispatcher()->dispatchSync([] {});
}

void removeEventFiles() {
  std::error_code ec;
  std::filesystem::remove_all(sandbox() + "/Documents/logs", ec);
  std::filesystem::create_directories(sandbox() + "/Documents/logs", ec);
}

constexpr int kBatch = 1024;

// Every benchmark here writes hundreds of megabytes a second. Left on disk,
// they reach the kernel's writeback thresholds at unpredictable moments, and
// whichever benchmark runs then is slowed by the flush, floor and SDK alike.
// So the lines written are removed, outside the timing, every so many
// batches: files removed before writeback never reach the disk, and every
// run measures the same work, the write(2) into the page cache included.
constexpr int kBatchesBetweenCleanups = 128;  // about 60 MB of lines

// The floor's side: a batch of location lines converted beforehand, each
// appended to its own file with one write(2).
class FloorLines {
 public:
  FloorLines() : path_(sandbox() + "/floor.log") {
    auto converter = murro::EventToJsonConverter::instance();
    for (int i = 0; i < kBatch; ++i)
      lines_.push_back(converter->convert(locationDetails(), murro::EventType::location, murro::AppClock::now()) +
                       "\n");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  }
  ~FloorLines() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  FloorLines(const FloorLines&) = delete;
  FloorLines& operator=(const FloorLines&) = delete;

  // Writes the batch; the bytes written.
  std::size_t writeBatch() {
    std::size_t bytes = 0;
    for (const auto& line : lines_) {
      benchmark::DoNotOptimize(::write(fd_, line.data(), line.size()));
      bytes += line.size();
    }
    return bytes;
  }

  // Empties the file, as the cleanup between batches does for event files.
  void truncate() {
    benchmark::DoNotOptimize(::ftruncate(fd_, 0));
    benchmark::DoNotOptimize(::lseek(fd_, 0, SEEK_SET));
  }

 private:
  const std::string path_;
  std::vector<std::string> lines_;
  int fd_ = -1;
};

void BM_FloorPrecomputedLines(benchmark::State& state) {
  sandbox();
  FloorLines floor;
  std::size_t bytes = 0;
  int batches = 0;
  for (auto _ : state) {
    bytes += floor.writeBatch();
    if (++batches % kBatchesBetweenCleanups == 0) {
      state.PauseTiming();
      floor.truncate();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FloorPrecomputedLines)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The record and its JSON alone, on one thread: what each event costs the
// queue before its write(2).
void BM_ConvertLocationEvent(benchmark::State& state) {
  sandbox();
  auto converter = murro::EventToJsonConverter::instance();
  const murro::Date now = murro::AppClock::now();
  for (auto _ : state) benchmark::DoNotOptimize(converter->convert(locationDetails(), murro::EventType::location, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertLocationEvent);

// The numbers of one location record: the event time, to the microsecond,
// and the reading's coordinates, accuracies, course, speed, timestamp and
// interval. Each event moves them a little, as successive readings do: by
// a few millionths, staying short decimals.
void BM_WriteLocationRecordNumbers(benchmark::State& state) {
  const double base[] = {1797120000.123456, 40.712776, -74.005974, 12.5, 65.0, 10.0, 271.5, 1.4, 1797119999.5, 10.0};
  constexpr int kRecords = 1000;
  std::vector<double> values;
  for (int i = 0; i < kRecords; ++i)
    for (double v : base) values.push_back((std::round(v * 1e6) + i) / 1e6);
  char out[murro::kMaxJsonDoubleLength * std::size(base)];
  std::size_t next = 0;
  for (auto _ : state) {
    char* p = out;
    for (std::size_t i = 0; i < std::size(base); ++i) p = murro::writeJsonDouble(p, values[next + i]);
    next = (next + std::size(base)) % values.size();
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(base)));
}
BENCHMARK(BM_WriteLocationRecordNumbers);

// Packing an event's details, as write() does on the caller's thread.
void BM_PackLocationDetails(benchmark::State& state) {
  sandbox();
  murro::PackedTape tape;
  for (auto _ : state) {
    tape.clear();
    benchmark::DoNotOptimize(tape.append(locationDetails()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackLocationDetails);

// The recorder over the file layer alone, on the real event queue: lines,
// character counts, rollover at the limit. Finished files are left as they
// are; annotating and compressing them is the rollover actions' work, done on
// their own queue and measured with them (bench_rollover_bench) and below.
class FileLayerOnly final : public murro::IPostFileRolloverActionPerformer {
 public:
  explicit FileLayerOnly(std::shared_ptr<murro::EventDataFileRecorder> files) : files_(std::move(files)) {}
  void write(murro::EventType type, murro::Date captureTime, const murro::EventDetails& details,
             bool outputToFile) override {
    files_->write(type, captureTime, details, outputToFile);
  }
  void write(std::span<const murro::QueuedEvent> events, const std::function<murro::Date()>& captureClock,
             bool outputToFile) override {
    files_->write(events, captureClock, outputToFile);
  }
  void flush() override { files_->flush(); }
  std::string description() const override { return "FileLayerOnly"; }

 private:
  const std::shared_ptr<murro::EventDataFileRecorder> files_;
};

// 0: the recorder over the file layer; 1: the SDK's own recorder, whose
// rollover actions annotate and compress every finished megabyte meanwhile.
std::shared_ptr<murro::SdkEventRecorder> recorderFor(std::int64_t withRolloverActions) {
  static const auto fileLayer = [] {
    sandbox();
    auto files = murro::platform().files;
    auto directory =
        std::make_shared<murro::EventDataDirectory>("logs", files, std::make_shared<murro::FilesystemManager>(files));
    auto recorder = std::make_shared<murro::EventDataFileRecorder>(murro::EventToJsonConverter::instance(), directory,
                                                                   1048576, 25, murro::EventFileType::NON_ANNOTATED);
    return std::make_shared<murro::SdkEventRecorder>(std::make_shared<FileLayerOnly>(recorder),
                                                     murro::DefaultOperationDispatcher::eventDispatcher());
  }();
  return withRolloverActions ? murro::SdkEventRecorder::instance() : fileLayer;
}

// Removes the event files every so many batches, with the queue idle. Over
// the file layer alone the recorder's open file goes too: it keeps writing
// to it until the next rollover. With the rollover actions, whose pass may
// be reading a finished file, only compressed files, a tenth the size, pile
// up, and nothing is removed.
void cleanUpEvery(benchmark::State& state, int batches) {
  if (state.range(0) != 0 || batches % kBatchesBetweenCleanups != 0) return;
  state.PauseTiming();
  removeEventFiles();
  state.ResumeTiming();
}

void BM_EventWriteToFile(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = recorderFor(state.range(0));
  int batches = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) recorder->write(murro::EventType::location, locationDetails());
    waitForQueue();  // the lines are in the file
    cleanUpEvery(state, ++batches);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_EventWriteToFile)
    ->ArgName("rollover_actions")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same path with the details built before the clock starts: building
// them is the recording component's work, not the recorder's, so this
// isolates write() calls to lines in the file.
void BM_EventWriteToFilePreparedDetails(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = recorderFor(state.range(0));
  std::vector<murro::EventDetails> prepared(static_cast<std::size_t>(kBatch), locationDetails());
  int batches = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& details : prepared) recorder->write(murro::EventType::location, std::move(details));
    waitForQueue();  // the lines are in the file
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (auto& details : prepared) details = locationDetails();
    cleanUpEvery(state, ++batches);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_EventWriteToFilePreparedDetails)
    ->ArgName("rollover_actions")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// The recorder over the file layer and its floor in turns, a batch of each
// per round, so both meet the same machine. On a shared VM either rate alone
// moves by half from one minute to the next; run back to back, the floor
// and the recorder each saw a different machine, and their ratio showed
// mostly that. times_floor is the recorder's rate over the floor's, both
// summed over the same rounds.
void BM_EventWriteToFileInTurnsWithFloor(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = recorderFor(0);
  FloorLines floor;
  double floorSeconds = 0, recorderSeconds = 0;
  int batches = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    floor.writeBatch();
    const auto floorEnd = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) recorder->write(murro::EventType::location, locationDetails());
    waitForQueue();  // the lines are in the file
    const auto end = std::chrono::steady_clock::now();
    floorSeconds += std::chrono::duration<double>(floorEnd - start).count();
    const double seconds = std::chrono::duration<double>(end - floorEnd).count();
    recorderSeconds += seconds;
    state.SetIterationTime(seconds);
    if (++batches % kBatchesBetweenCleanups == 0) {
      removeEventFiles();
      floor.truncate();
    }
  }
  const double events = static_cast<double>(state.iterations()) * kBatch;
  state.counters["floor_lines_per_s"] = events / floorSeconds;
  state.counters["events_per_s"] = events / recorderSeconds;
  state.counters["times_floor"] = floorSeconds / recorderSeconds;
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_EventWriteToFileInTurnsWithFloor)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Write calls while the queue is busy: each call only adds to the list the
// running drain will take.
void BM_WriteCallerCost(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = murro::SdkEventRecorder::instance();
  constexpr int batch = 256;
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
BENCHMARK(BM_WriteCallerCost)->Iterations(400)->UseManualTime()->Unit(benchmark::kNanosecond);

// The time a parked thread needs to fall asleep again after its last block.
constexpr auto kParkPause = std::chrono::microseconds(300);

// One write call to a queue whose thread is parked: the call wakes it.
void BM_WriteCallerCostParkedQueue(benchmark::State& state) {
  sandbox();
  removeEventFiles();
  auto recorder = murro::SdkEventRecorder::instance();
  murro::EventDetails details = locationDetails();
  for (auto _ : state) {
    waitForQueue();
    std::this_thread::sleep_for(kParkPause);
    const auto start = std::chrono::steady_clock::now();
    recorder->write(murro::EventType::location, std::move(details));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    details = locationDetails();
  }
  recorder->flushFiles();
  waitForQueue();
  removeEventFiles();
}
BENCHMARK(BM_WriteCallerCostParkedQueue)->Iterations(3000)->UseManualTime()->Unit(benchmark::kNanosecond);

// The floor of the parked case: one item handed to a parked thread.
void BM_FloorWakeParkedThread(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake, done;
  int pending = 0;
  bool stop = false;
  std::thread consumer([&] {
    // Scheduled as the SDK's queue threads are, so the hand-off is timed
    // without the consumer preempting the producer.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return pending > 0 || stop; });
      if (stop) return;
      pending = 0;
      done.notify_one();
    }
  });
  for (auto _ : state) {
    std::this_thread::sleep_for(kParkPause);
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending = 1;
    }
    wake.notify_one();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_one();
  consumer.join();
}
BENCHMARK(BM_FloorWakeParkedThread)->Iterations(3000)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
