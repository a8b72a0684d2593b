#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "events/FilesystemManager.h"
#include "platform/posix/PosixDispatch.h"
#include "platform/posix/PosixPlatform.h"
#include "support/CompletionThreads.h"
#include "support/RecordingActivityObserver.h"
#include "support/RecordingEventRecorder.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/SdkEventUploader.h"

namespace murro {
namespace {

// Accepts every payload from a thread of its own, as the network does.
class ThreadedSender final : public IDataFileSender {
 public:
  void sendPayload(std::string, std::function<void(PayloadReport)> onFinished) override {
    network_.run([onFinished] { onFinished(PayloadReport{PayloadResult::accepted, 204, "ios/key"}); });
  }
  // Waits for every send, including those that completions started.
  void joinAll() { network_.joinAll(); }

 private:
  testing::CompletionThreads network_;
};

class CountingAlarmFactory final : public IAlarmFactory {
 public:
  struct Alarm final : IRepeatableAlarm {
    void start() override {}
    void stop() override {}
    std::optional<Date> fireDate() const override { return std::nullopt; }
    std::optional<Date> lastFireDate() const override { return std::nullopt; }
    double interval() const override { return 0; }
    void updateInterval(double) override {}
  };
  std::shared_ptr<IOneTimeAlarm> createWithDate(Date) override { return nullptr; }
  std::shared_ptr<IOneTimeAlarm> createWithInterval(double) override { return nullptr; }
  std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore>, const std::string&, double,
                                                     std::shared_ptr<IScheduler>, std::function<void()>) override {
    std::lock_guard lock(mutex);
    ++made;
    return std::make_shared<Alarm>();
  }
  std::mutex mutex;
  int made = 0;
};

// Passes run one after another in the order they were asked for, each
// started once the one before has ended on a sender thread: when a forced
// upload asked after every other request is answered, every pass has ended
// (and none still holds the uploader when the test lets go of it).
void waitForEveryPass(ISdkEventUploader& uploader) {
  std::promise<void> answered;
  uploader.forceLFEventUpload([&](const UploadEventArgs&) { answered.set_value(); }, false);
  ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// Configuration changes arrive on any thread while attempts run on the
// upload queue and their sends complete on network threads.
TEST(EventUploaderConcurrencyTest, IntervalChangesDuringUploadsStayConsistent) {
  // The posix platform: the simulated one serves one thread at a time.
  testing::ScratchDir dir;
  testing::TestSandbox::writePlist(dir.file("Info.plist"),
                                   PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.uploads"}}));
  installPlatform(makePosixPlatform(dir.path()));
  auto recorder = std::make_shared<testing::RecordingEventRecorder>();
  auto files = platform().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  auto fileManager = std::make_shared<FileManager>(files);
  for (int i = 0; i < 30; ++i)
    testing::writeGzipFile(directory->getLogFilePath("edz_" + std::to_string(i) + ".gz"), std::to_string(i) + "\n");

  PosixDispatch dispatch(std::make_shared<PosixClock>());
  auto sender = std::make_shared<ThreadedSender>();
  auto alarms = std::make_shared<CountingAlarmFactory>();
  auto parts = testing::testUploaderParts(sender, directory, fileManager, recorder);
  auto queue = std::make_shared<ProductionOperationDispatcher>(dispatch.makeSerialQueue("upload"));
  parts.uploadDispatcher = queue;
  parts.alarmFactory = alarms;
  auto uploader = std::make_shared<MurroEventUploader>("logs", 100, std::move(parts));
  SdkEventUploader sdkUploader("events_raw", uploader, nullptr);
  sdkUploader.startUploading();

  constexpr int kChanges = 200;
  std::latch start(3);
  std::thread configThread([&] {
    start.arrive_and_wait();
    Configuration config;
    for (int i = 0; i < kChanges; ++i) {
      config.uploadInterval = 100 + i;
      sdkUploader.onConfigChange(config);
    }
  });
  std::mutex resultsMutex;
  int results = 0;
  std::thread forceThread([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 20; ++i)
      sdkUploader.forceLFEventUpload(
          [&](const UploadEventArgs&) {
            std::lock_guard lock(resultsMutex);
            ++results;
          },
          false);
  });
  std::thread alarmThread([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 20; ++i) uploader->uploadAlarmFired();
  });
  configThread.join();
  forceThread.join();
  alarmThread.join();
  waitForEveryPass(sdkUploader);
  queue->dispatchSync([] {});
  sender->joinAll();
  {
    std::lock_guard lock(resultsMutex);
    EXPECT_EQ(results, 20);
  }
  EXPECT_EQ(uploader->uploadInterval(), 100 + kChanges - 1);
  EXPECT_EQ(alarms->made, 1 + kChanges - 1);  // the first change (to 100) keeps the alarm
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

// Accepts every payload after a short while, from a thread of its own, and
// keeps what it was sent. Counts the sends in flight at any moment.
class SlowRecordingSender final : public IDataFileSender {
 public:
  void sendPayload(std::string data, std::function<void(PayloadReport)> onFinished) override {
    {
      std::lock_guard lock(mutex_);
      payloads_.push_back(std::move(data));
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    }
    network_.run([this, onFinished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard lock(mutex_);
        --inFlight_;
      }
      onFinished(PayloadReport{PayloadResult::accepted, 204, "ios/key"});
    });
  }
  void joinAll() { network_.joinAll(); }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  int maxInFlight() {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
  int inFlight_ = 0, maxInFlight_ = 0;
  testing::CompletionThreads network_;  // last: joined before what its threads use goes
};

// Forced uploads and alarm firings from several threads while new files keep
// arriving: one pass runs at a time, so no file is ever posted twice, and
// every caller hears exactly once.
TEST(EventUploaderConcurrencyTest, NoFileIsPostedTwiceAndEveryRequestIsAnswered) {
  testing::ScratchDir dir;
  testing::TestSandbox::writePlist(dir.file("Info.plist"),
                                   PlistValue(PlistDict{{"CFBundleIdentifier", "com.example.uploads"}}));
  installPlatform(makePosixPlatform(dir.path()));
  auto recorder = std::make_shared<testing::RecordingEventRecorder>();
  auto files = platform().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  std::set<std::string> written;
  auto writeFile = [&](const std::string& name) {
    // Whole files only: written aside, then renamed into place.
    const std::string line = "{\"file\":\"" + name + "\"}";
    const std::string aside = directory->getLogFilePath(name + ".part");
    testing::writeGzipFile(aside, line + "\n");
    std::filesystem::rename(aside, directory->getLogFilePath("edz_" + name + ".gz"));
    written.insert(line);
  };
  for (int i = 0; i < 30; ++i) writeFile("early" + std::to_string(i));

  PosixDispatch dispatch(std::make_shared<PosixClock>());
  auto sender = std::make_shared<SlowRecordingSender>();
  auto parts = testing::testUploaderParts(sender, directory, std::make_shared<FileManager>(files), recorder);
  auto queue = std::make_shared<ProductionOperationDispatcher>(dispatch.makeSerialQueue("upload"));
  parts.uploadDispatcher = queue;
  auto uploader = std::make_shared<MurroEventUploader>("logs", 100, std::move(parts));
  auto observer = std::make_shared<testing::RecordingActivityObserver>();
  setSdkActivityObserver(observer);

  constexpr int kForcesPerThread = 15, kAlarms = 15;
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  auto force = [&](bool checkWifi) {
    uploader->forceUpload(
        [&](const UploadEventArgs&) {
          std::lock_guard lock(mutex);
          ++answers;
          answered.notify_all();
        },
        checkWifi);
  };
  std::latch start(4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 30; ++i) {
      writeFile("late" + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (bool checkWifi : {false, true}) {
    threads.emplace_back([&, checkWifi] {
      start.arrive_and_wait();
      for (int i = 0; i < kForcesPerThread; ++i) {
        force(checkWifi);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kAlarms; ++i) {
      uploader->uploadAlarmFired();
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  for (auto& t : threads) t.join();
  force(false);  // after the last file arrived
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return answers == 2 * kForcesPerThread + 1; }));
  }
  queue->dispatchSync([] {});
  sender->joinAll();

  std::multiset<std::string> posted;
  for (const auto& payload : sender->payloads()) {
    if (payload.empty()) {
      ADD_FAILURE() << "an empty payload was posted: its files had gone while it was read";
      continue;
    }
    const std::string text = testing::gunzipAll(payload);
    for (std::size_t at = 0; at < text.size();) {
      const auto nl = text.find('\n', at);
      posted.insert(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
  for (const auto& line : posted) EXPECT_EQ(posted.count(line), 1u) << line << " was posted more than once";
  EXPECT_EQ(std::set<std::string>(posted.begin(), posted.end()), written);
  EXPECT_EQ(sender->maxInFlight(), 1);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, 2 * kForcesPerThread + 1);
  }
  EXPECT_EQ(recorder->ofType(EventType::filesUploaded).size(), static_cast<std::size_t>(kAlarms));
  // The observer, called from the queue and the sender threads, saw one
  // attempt at a time, each ended once, and together they carried each
  // file once.
  EXPECT_EQ(observer->problems(), std::vector<std::string>{});
  std::size_t carried = 0;
  for (const auto& attempt : observer->attempts())
    for (const auto& payload : attempt.payloads) carried += payload.files.size();
  EXPECT_EQ(carried, written.size());
  setSdkActivityObserver(nullptr);
}

}  // namespace
}  // namespace murro
