#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "events/FilesystemManager.h"
#include "platform/posix/PosixDispatch.h"
#include "platform/posix/PosixPlatform.h"
#include "support/ScratchDir.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/SdkEventUploader.h"

namespace murro {
namespace {

// Accepts every payload from a thread of its own, as the network does.
class ThreadedSender final : public IDataFileSender {
 public:
  ~ThreadedSender() override { joinAll(); }
  void sendPayload(std::string, std::function<void(PayloadReport)> onFinished) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([onFinished] { onFinished(PayloadReport{PayloadResult::accepted, 204, "ios/key"}); });
  }
  // Waits for every send, including those that completions started.
  void joinAll() {
    while (true) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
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
  queue->dispatchSync([] {});  // every attempt has run up to its first send
  sender->joinAll();
  {
    std::lock_guard lock(resultsMutex);
    EXPECT_EQ(results, 20);
  }
  EXPECT_EQ(uploader->uploadInterval(), 100 + kChanges - 1);
  EXPECT_EQ(alarms->made, 1 + kChanges - 1);  // the first change (to 100) keeps the alarm
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

}  // namespace
}  // namespace murro
