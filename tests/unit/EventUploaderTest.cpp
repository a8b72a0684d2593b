// The event-file uploader: payload order and size, what stays on disk after
// refused payloads, the Wi-Fi requirement, the alarm and its event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "UploadedObjectReader.h"
#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "events/FilesystemManager.h"
#include "events/Zipper.h"
#include "net/HttpRequestHelper.h"
#include "support/EventFileFixtures.h"
#include "support/FileManagerWrapper.h"
#include "support/RecordingActivityObserver.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/SdkEventUploader.h"

namespace murro {
namespace {

using testing::RecordingEventRecorder;
using testing::TestSandbox;

// Takes payloads; refuses or withholds the calls the test names. Deferred
// answers wait until the test releases them, as a real network would; a
// withheld payload is answered at once, as the real sender does.
class FakeDataFileSender final : public IDataFileSender {
 public:
  std::set<std::size_t> refuse;       // call numbers, from 0
  std::set<std::size_t> withhold;     // call numbers, from 0
  std::set<std::size_t> refuseClock;  // refused for the device's clock; call numbers, from 0
  bool deferred = false;
  std::vector<std::string> payloads;
  std::vector<std::function<void()>> pending;

  void sendPayload(std::string data, std::function<void(PayloadReport)> onFinished) override {
    const std::size_t call = payloads.size();
    payloads.push_back(std::move(data));
    if (withhold.contains(call)) {
      onFinished(PayloadReport(PayloadResult::withheldOutsideUs));
      return;
    }
    const std::string key = "ios/test/payload-" + std::to_string(call) + ".gz";
    PayloadReport report = refuse.contains(call) ? PayloadReport{PayloadResult::refused, 500, key}
                                                 : PayloadReport{PayloadResult::accepted, 204, key};
    if (refuseClock.contains(call)) {
      report = PayloadReport{PayloadResult::refused, 403, key};
      report.clockRefusal = "refused for the clock, payload " + std::to_string(call);
    }
    auto answer = [report, onFinished] { onFinished(report); };
    if (deferred) {
      pending.push_back(answer);
    } else {
      answer();
    }
  }
  // Answers the oldest pending send (which may send the next).
  void releaseOne() {
    ASSERT_FALSE(pending.empty());
    auto next = pending.front();
    pending.erase(pending.begin());
    next();
  }
};

class FakeNetwork final : public INetworkHelper {
 public:
  bool wifi = true;
  bool isConnectedToWifi() override { return wifi; }
};

class FakeAlarm final : public IRepeatableAlarm {
 public:
  FakeAlarm(std::string key, double interval, std::function<void()> callback)
      : key(std::move(key)), interval_(interval), callback(std::move(callback)) {}
  void start() override { started = true; }
  void stop() override { stopped = true; }
  std::optional<Date> fireDate() const override { return std::nullopt; }
  std::optional<Date> lastFireDate() const override { return std::nullopt; }
  double interval() const override { return interval_; }
  void updateInterval(double interval) override { interval_ = interval; }

  std::string key;
  double interval_;
  std::function<void()> callback;
  bool started = false, stopped = false;
};

class FakeAlarmFactory final : public IAlarmFactory {
 public:
  std::vector<std::shared_ptr<FakeAlarm>> made;
  std::shared_ptr<IOneTimeAlarm> createWithDate(Date) override { return nullptr; }
  std::shared_ptr<IOneTimeAlarm> createWithInterval(double) override { return nullptr; }
  std::shared_ptr<IRepeatableAlarm> createRepeatable(std::shared_ptr<IDefaultsStore>, const std::string& key,
                                                     double interval, std::shared_ptr<IScheduler>,
                                                     std::function<void()> callback) override {
    made.push_back(std::make_shared<FakeAlarm>(key, interval, std::move(callback)));
    return made.back();
  }
};

class EventUploaderTest : public ::testing::Test {
 protected:
  EventUploaderTest() {
    setSharedEventRecorder(recorder);
    setSdkActivityObserver(observer);
    directory->createDirectory();
    uploader = makeUploader(fileManager);
  }
  ~EventUploaderTest() override {
    setSdkActivityObserver(nullptr);
    setSharedEventRecorder(nullptr);
  }
  // Whatever a test did, what the observer heard holds together.
  void TearDown() override { EXPECT_EQ(observer->problems(), std::vector<std::string>{}); }

  std::shared_ptr<MurroEventUploader> makeUploader(std::shared_ptr<IFileManager> files) {
    auto parts = testing::testUploaderParts(sender, directory, std::move(files), recorder);
    parts.alarmFactory = alarms;
    parts.networkHelper = network;
    return std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));
  }

  // `count` compressed files, the clock an hour after they were made.
  std::vector<std::string> makeFiles(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "edz_%03d.gz", i);
      testing::writeGzipFile(directory->getLogFilePath(name), "{\"event\":" + std::to_string(i) + "}\n");
    }
    auto files = directory->getCompressedFiles();
    if (!files.empty()) {
      const auto made = fileManager->attributesOfFile(files.front())->creationDate.value();
      sandbox.sim().clock->set(made + std::chrono::hours(1));
    }
    return files;
  }

  std::string concatenation(const std::vector<std::string>& files, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      auto bytes = fileManager->readFile(files[i], "test").value();
      out.append(bytes.begin(), bytes.end());
    }
    return out;
  }

  std::optional<UploadEventArgs> force(bool checkWifi = false) {
    std::optional<UploadEventArgs> result;
    uploader->forceUpload([&](const UploadEventArgs& args) { result = args; }, checkWifi);
    return result;
  }

  TestSandbox sandbox;
  std::shared_ptr<RecordingEventRecorder> recorder = std::make_shared<RecordingEventRecorder>();
  std::shared_ptr<EventDataDirectory> directory = std::make_shared<EventDataDirectory>(
      "logs", sandbox.sim().files, std::make_shared<FilesystemManager>(sandbox.sim().files));
  std::shared_ptr<FileManager> fileManager = std::make_shared<FileManager>(sandbox.sim().files);
  std::shared_ptr<FakeDataFileSender> sender = std::make_shared<FakeDataFileSender>();
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  std::shared_ptr<FakeAlarmFactory> alarms = std::make_shared<FakeAlarmFactory>();
  std::shared_ptr<testing::RecordingActivityObserver> observer = std::make_shared<testing::RecordingActivityObserver>();
  std::shared_ptr<MurroEventUploader> uploader;
};

TEST_F(EventUploaderTest, FortyFiveFilesGoAsFiveTwentyTwentyLastChunkFirst) {
  const auto files = makeFiles(45);
  ASSERT_EQ(files.size(), 45u);
  const std::vector<std::string> expected{concatenation(files, 40, 45), concatenation(files, 20, 40),
                                          concatenation(files, 0, 20)};
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_EQ(sender->payloads, expected);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->filesUploaded, files);
  double total = 0;
  for (const auto& p : sender->payloads) total += static_cast<double>(p.size());
  EXPECT_EQ(result->totalFileSize, total);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

TEST_F(EventUploaderTest, RefusedMiddleChunkLeavesExactlyItsFiles) {
  const auto files = makeFiles(45);
  sender->refuse = {1};  // the second payload sent: files 20 to 39
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_EQ(sender->payloads.size(), 3u);
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->filesUploaded.size(), 45u);
  const std::vector<std::string> middle(files.begin() + 20, files.begin() + 40);
  auto left = directory->getCompressedFiles();
  std::sort(left.begin(), left.end());
  auto expected = middle;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  // The next attempt sends just those, and succeeds.
  sender->refuse.clear();
  const auto retry = force();
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->success);
  ASSERT_EQ(sender->payloads.size(), 4u);
  EXPECT_EQ(sender->payloads.back().size(), sender->payloads[1].size());
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

TEST_F(EventUploaderTest, TheObserverHearsOfEachAttemptAndEachPayload) {
  const auto files = makeFiles(45);
  const std::vector<std::string> last(files.begin() + 40, files.end()), middle(files.begin() + 20, files.begin() + 40),
      first(files.begin(), files.begin() + 20);
  sender->refuse = {1};
  ASSERT_TRUE(force());
  sender->refuse.clear();
  ASSERT_TRUE(force());  // sends the refused middle again
  ASSERT_TRUE(force());  // no files: no attempt
  network->wifi = false;
  makeFiles(1);
  ASSERT_TRUE(force(true));  // no Wi-Fi: no attempt

  const auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 2u);
  struct Expected {
    std::vector<std::string> files;
    PayloadResult result;
    int status;
  };
  const std::vector<std::vector<Expected>> expected{
      {{last, PayloadResult::accepted, 204},
       {middle, PayloadResult::refused, 500},
       {first, PayloadResult::accepted, 204}},
      {{middle, PayloadResult::accepted, 204}},
  };
  for (std::size_t a = 0; a < attempts.size(); ++a) {
    EXPECT_EQ(attempts[a].uploader, "MurroEventUploader:logs");
    EXPECT_EQ(attempts[a].files, a == 0 ? 45u : 20u);
    EXPECT_EQ(attempts[a].success, a == 1);
    ASSERT_EQ(attempts[a].payloads.size(), expected[a].size()) << a;
    for (std::size_t p = 0; p < expected[a].size(); ++p) {
      const PayloadOutcome& outcome = attempts[a].payloads[p];
      EXPECT_EQ(outcome.uploader, "MurroEventUploader:logs");
      EXPECT_EQ(outcome.files, expected[a][p].files) << a << "/" << p;
      EXPECT_EQ(outcome.result, expected[a][p].result) << a << "/" << p;
      EXPECT_EQ(outcome.httpStatus, expected[a][p].status) << a << "/" << p;
      EXPECT_FALSE(outcome.objectKey.empty());
    }
  }
  // The bytes are what went out.
  const std::vector<PayloadOutcome> sent{attempts[0].payloads[0], attempts[0].payloads[1], attempts[0].payloads[2],
                                         attempts[1].payloads[0]};
  ASSERT_EQ(sender->payloads.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes, sender->payloads[i].size()) << i;
}

TEST_F(EventUploaderTest, NothingIsDeletedBeforeTheServiceAnswers) {
  const auto files = makeFiles(25);
  sender->deferred = true;
  std::optional<UploadEventArgs> result;
  uploader->forceUpload([&](const UploadEventArgs& args) { result = args; }, false);
  EXPECT_FALSE(result);
  ASSERT_EQ(sender->pending.size(), 1u);  // one payload at a time
  EXPECT_EQ(directory->getCompressedFiles().size(), 25u);
  sender->releaseOne();  // files 20 to 24 accepted; the first chunk goes out
  EXPECT_EQ(directory->getCompressedFiles().size(), 20u);
  EXPECT_EQ(sender->payloads.size(), 2u);
  sender->releaseOne();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

TEST_F(EventUploaderTest, ChunksOfAnySizeGoLastFirst) {
  const auto files = makeFiles(5);
  struct Case {
    std::size_t chunkSize;
    std::vector<std::pair<std::size_t, std::size_t>> payloads;  // [from, to) of the files, in sending order
  };
  const Case cases[] = {
      {2, {{4, 5}, {2, 4}, {0, 2}}},
      {5, {{0, 5}}},
      {20, {{0, 5}}},
      {0, {{4, 5}, {3, 4}, {2, 3}, {1, 2}, {0, 1}}},  // at least one file per payload
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (auto [from, to] : c.payloads) expected.push_back(concatenation(files, from, to));
    auto dataSender = std::make_shared<FakeDataFileSender>();
    dataSender->refuse = {0, 1, 2, 3, 4};  // keep the files for the next case
    std::optional<DirectorySendResult> result;
    std::make_shared<EventHttpDataDirectorySender>(dataSender, fileManager)
        ->concatenateAndSendFiles(files, c.chunkSize, nullptr, nullptr, [&](DirectorySendResult r) { result = r; });
    EXPECT_EQ(dataSender->payloads, expected) << c.chunkSize;
    EXPECT_EQ(result, DirectorySendResult::notAllAccepted) << c.chunkSize;
  }
}

// Notes every file read, in order, so a test can tell when a payload's
// files were read, and how often.
class ReadWatchingFileManager final : public testing::FileManagerWrapper {
 public:
  using FileManagerWrapper::FileManagerWrapper;
  std::vector<std::string> reads;
  std::optional<Bytes> readFile(const std::string& path, const std::string& loggingSource) override {
    reads.push_back(path);
    return target_->readFile(path, loggingSource);
  }
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(EventUploaderTest, APayloadsFilesAreReadOnlyWhenItGoes) {
  const auto files = makeFiles(45);
  auto watching = std::make_shared<ReadWatchingFileManager>(fileManager);
  uploader = makeUploader(watching);
  sender->deferred = true;
  std::optional<UploadEventArgs> result;
  uploader->forceUpload([&](const UploadEventArgs& args) { result = args; }, false);
  const std::vector<std::string> last(files.begin() + 40, files.end()), middle(files.begin() + 20, files.begin() + 40),
      first(files.begin(), files.begin() + 20);
  EXPECT_EQ(watching->reads, last);

  // Files of the payloads still waiting change on disk; what goes is what
  // they hold when their payload goes.
  testing::writeGzipFile(files[25], "{\"event\":\"rewritten 25\"}\n");
  testing::writeGzipFile(files[0], "{\"event\":\"rewritten 0\"}\n");
  const std::string middleBytes = concatenation(files, 20, 40), firstBytes = concatenation(files, 0, 20);
  sender->releaseOne();
  EXPECT_EQ(watching->reads, joined({last, middle}));
  sender->releaseOne();
  EXPECT_EQ(watching->reads, joined({last, middle, first}));  // each file once
  sender->releaseOne();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  ASSERT_EQ(sender->payloads.size(), 3u);
  EXPECT_EQ(sender->payloads[1], middleBytes);
  EXPECT_EQ(sender->payloads[2], firstBytes);
  EXPECT_NE(testing::gunzipAll(sender->payloads[2]).find("rewritten 0"), std::string::npos);
}

// Outside the United States the first payload is withheld and the attempt
// ends there: nothing sent, every file kept, and - as for an attempt that
// never ran - neither the forced upload's caller nor the alarm's event hears
// of it.
TEST_F(EventUploaderTest, AWithheldPayloadEndsTheAttemptQuietlyAndKeepsEveryFile) {
  makeFiles(45);
  sender->withhold = {0, 1};
  uploader->startAlarm();
  std::optional<UploadEventArgs> forced;
  uploader->forceUpload([&](const UploadEventArgs& args) { forced = args; }, false);
  alarms->made[0]->callback();
  EXPECT_FALSE(forced);
  EXPECT_TRUE(recorder->ofType(EventType::filesUploaded).empty());
  EXPECT_EQ(sender->payloads.size(), 2u);  // one per attempt: the others would be withheld too
  EXPECT_EQ(directory->getCompressedFiles().size(), 45u);
  // Inside the SDK each attempt has ended, with one withheld payload.
  const auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 2u);
  for (const auto& attempt : attempts) {
    EXPECT_EQ(attempt.success, false);
    ASSERT_EQ(attempt.payloads.size(), 1u);
    EXPECT_EQ(attempt.payloads[0].result, PayloadResult::withheldOutsideUs);
    EXPECT_EQ(attempt.payloads[0].httpStatus, 0);
    EXPECT_EQ(attempt.payloads[0].files.size(), 5u);
  }

  const auto back = force();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->success);
  EXPECT_EQ(back->filesUploaded.size(), 45u);
  EXPECT_EQ(sender->payloads.size(), 5u);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

// Holds every request until the test answers it, as a network answers later.
class HeldTransport final : public IHttpTransport {
 public:
  std::vector<std::pair<HttpRequest, std::function<void(HttpResponse)>>> held;
  std::size_t sent = 0;
  std::vector<std::string> bodies;
  void send(HttpRequest request, std::function<void(HttpResponse)> completion) override {
    ++sent;
    bodies.push_back(request.body);
    held.emplace_back(std::move(request), std::move(completion));
  }
  // Answers the held requests, and those the answers start, with `status`.
  void answerAll(int status) {
    while (!held.empty()) {
      auto completion = std::move(held.front().second);
      held.erase(held.begin());
      completion(HttpResponse{status, {}, std::string(), std::nullopt});
    }
  }
};

// The same through the real sender and request helper, whose "not in the
// US" sends nothing and calls nobody back on its other forms.
TEST_F(EventUploaderTest, OutsideTheUsAnAttemptEndsAndTheNextOneInTheUsSendsTheFiles) {
  makeFiles(25);
  auto transport = std::make_shared<HeldTransport>();
  auto storage = testing::localStorage("https://s3.example.test");
  auto s3 = std::make_shared<S3DataFileSender>(
      std::make_shared<HttpRequestHelper>("SdkEventRecorder", transport),
      std::make_shared<S3RequestBuilder>(
          std::make_shared<S3Helper>("events_raw", "production", "2016-04",
                                     [storage] { return std::optional<ObjectStorageSettings>(storage); }),
          testing::configWithKeys("AKID", "secret")));
  auto parts = testing::testUploaderParts(s3, directory, fileManager, recorder);
  parts.alarmFactory = alarms;
  uploader = std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));
  auto defaults = sandbox.sim().platform->defaults;

  defaults->setBool(keys::kIsUserInUs, false);
  uploader->startAlarm();
  std::optional<UploadEventArgs> forced;
  uploader->forceUpload([&](const UploadEventArgs& args) { forced = args; }, false);
  alarms->made[0]->callback();
  EXPECT_FALSE(forced);
  EXPECT_TRUE(recorder->ofType(EventType::filesUploaded).empty());
  EXPECT_EQ(transport->sent, 0u);
  EXPECT_EQ(directory->getCompressedFiles().size(), 25u);
  ASSERT_EQ(observer->attempts().size(), 2u);
  EXPECT_EQ(observer->attempts()[1].payloads.at(0).result, PayloadResult::withheldOutsideUs);

  defaults->setBool(keys::kIsUserInUs, true);
  uploader->forceUpload([&](const UploadEventArgs& args) { forced = args; }, false);
  transport->answerAll(204);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->success);
  EXPECT_EQ(transport->sent, 2u);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  const auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[2].success, true);
  ASSERT_EQ(attempts[2].payloads.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(attempts[2].payloads[i].httpStatus, 204);
    // The key it went under is the form's.
    const std::string& key = attempts[2].payloads[i].objectKey;
    EXPECT_EQ(key.rfind("ios/production/events_raw/v=2016-04/", 0), 0u) << key;
    EXPECT_NE(transport->bodies[i].find("name=\"key\"\r\n\r\n" + key + "\r\n"), std::string::npos) << key;
  }
}

// The lines of the files a payload carried, each once.
std::multiset<std::string> linesOf(const std::vector<std::string>& payloads) {
  std::multiset<std::string> lines;
  for (const auto& payload : payloads) {
    const std::string text = testing::gunzipAll(payload);
    for (std::size_t at = 0; at < text.size();) {
      const auto nl = text.find('\n', at);
      lines.insert(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
  return lines;
}

// Requests that arrive while a pass's sends are in flight wait for it: the
// files it is sending are still on disk and would be posted twice.
TEST_F(EventUploaderTest, RequestsWaitForThePassInFlightAndEachHearsOnce) {
  makeFiles(25);
  uploader->startAlarm();
  sender->deferred = true;
  int firstCalls = 0, wifiCalls = 0;
  std::optional<UploadEventArgs> first;
  std::vector<UploadEventArgs> wifi;
  uploader->forceUpload(
      [&](const UploadEventArgs& args) {
        ++firstCalls;
        first = args;
      },
      false);
  ASSERT_EQ(sender->pending.size(), 1u);
  // New files arrive while the pass runs; then two alarm firings and two
  // forced uploads that want Wi-Fi.
  for (int i = 100; i < 103; ++i)
    testing::writeGzipFile(directory->getLogFilePath("edz_" + std::to_string(i) + ".gz"),
                           "{\"event\":" + std::to_string(i) + "}\n");
  alarms->made[0]->callback();
  alarms->made[0]->callback();
  for (int i = 0; i < 2; ++i)
    uploader->forceUpload(
        [&](const UploadEventArgs& args) {
          ++wifiCalls;
          wifi.push_back(args);
        },
        true);
  EXPECT_EQ(sender->payloads.size(), 1u);  // nothing else went out meanwhile

  while (!sender->pending.empty()) sender->releaseOne();

  const auto lines = linesOf(sender->payloads);
  EXPECT_EQ(lines.size(), 28u);
  for (const auto& line : lines) EXPECT_EQ(lines.count(line), 1u) << line << " went in two payloads";
  EXPECT_EQ(sender->payloads.size(), 3u);  // 5 and 20 files, then the 3 that came later
  EXPECT_TRUE(directory->getCompressedFiles().empty());

  EXPECT_EQ(firstCalls, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filesUploaded.size(), 25u);
  EXPECT_TRUE(first->success);
  // One pass for each alarm firing: the first sends the late files, the
  // second finds none.
  const auto events = recorder->ofType(EventType::filesUploaded);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[0].details.at("fileCount").asInteger(), 3);
  EXPECT_EQ(*events[1].details.at("fileCount").asInteger(), 0);
  // The two forced uploads waited together and shared one pass.
  EXPECT_EQ(wifiCalls, 2);
  ASSERT_EQ(wifi.size(), 2u);
  EXPECT_TRUE(wifi[0].success);
  EXPECT_TRUE(wifi[0].filesUploaded.empty());
  EXPECT_EQ(wifi[1].filesUploaded, wifi[0].filesUploaded);
}

TEST_F(EventUploaderTest, WifiRequiredAndAbsentSendsNothingAndFails) {
  const auto files = makeFiles(3);
  network->wifi = false;
  const auto result = force(true);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->filesUploaded.empty());
  EXPECT_EQ(result->totalFileSize, 0);
  EXPECT_TRUE(sender->payloads.empty());
  EXPECT_EQ(directory->getCompressedFiles().size(), 3u);
  // Without the requirement the same state uploads.
  const auto unchecked = force(false);
  ASSERT_TRUE(unchecked);
  EXPECT_TRUE(unchecked->success);
  EXPECT_EQ(sender->payloads.size(), 1u);
}

TEST_F(EventUploaderTest, NoFilesIsSuccessWithNothing) {
  const auto result = force(true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(result->filesUploaded.empty());
  EXPECT_EQ(result->totalFileSize, 0);
  EXPECT_TRUE(sender->payloads.empty());
}

TEST_F(EventUploaderTest, APreUploadStepRunsFirstInEveryAttempt) {
  int steps = 0;
  uploader->attachPreUploadStep([&] {
    // The first attempt's step leaves a file: listed only if the step ran first.
    if (++steps != 1) return;
    const std::string path = directory->getLogFilePath("edz_step.gz");
    testing::writeGzipFile(path, "{\"event\":1}\n");
    // The clock an hour after the file was made, so it counts as fresh.
    sandbox.sim().clock->set(fileManager->attributesOfFile(path)->creationDate.value() + std::chrono::hours(1));
  });
  const auto first = force();
  ASSERT_TRUE(first);
  EXPECT_EQ(steps, 1);
  ASSERT_EQ(first->filesUploaded.size(), 1u) << "the step's file goes in the same attempt";
  EXPECT_EQ(sender->payloads.size(), 1u);
  const auto second = force();
  ASSERT_TRUE(second);
  EXPECT_EQ(steps, 2) << "also when nothing is left to send";
  EXPECT_TRUE(second->filesUploaded.empty());
  uploader->uploadAlarmFired();
  EXPECT_EQ(steps, 3) << "and when the alarm fires";
}

TEST_F(EventUploaderTest, ExpiredFilesArePurgedBeforeAnythingIsSent) {
  makeFiles(4);
  sandbox.sim().clock->set(sandbox.sim().clock->now() + std::chrono::hours(24 * 8));
  network->wifi = false;
  const auto result = force(true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);  // nothing left to send
  EXPECT_TRUE(sender->payloads.empty());
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  EXPECT_EQ(recorder->ofType(EventType::oldEventFileDeleted).size(), 4u);
}

TEST_F(EventUploaderTest, ForeignFilesInTheDirectoryAreLeftAlone) {
  const auto files = makeFiles(2);
  testing::writeGzipFile(directory->getLogFilePath("notes.gz"), "not ours");
  std::ofstream(directory->getLogFilePath("edz_odd.txt")) << "x";
  std::ofstream(directory->getLogFilePath("vedf_current.log")) << "{\"being\":\"written\"}\n";
  const std::string expected = concatenation(files, 0, 2);
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->filesUploaded, files);
  EXPECT_EQ(sender->payloads.front(), expected);
  for (const char* name : {"notes.gz", "edz_odd.txt", "vedf_current.log"})
    EXPECT_TRUE(std::filesystem::exists(directory->getLogFilePath(name))) << name;
}

// A compressed event file as rollover leaves it: location lines written by
// the SDK's own serialiser, compressed by the real Zipper. Each line has a
// correlation id of its own ("<tag>-<n>"); those ids are returned.
std::vector<std::string> writeZippedEventFile(const std::string& path, const std::string& tag, int lines) {
  std::string text;
  std::vector<std::string> ids;
  for (int n = 0; n < lines; ++n) {
    testing::LocationLine line;
    line.correlationId = tag + "-" + std::to_string(n);
    ids.push_back(line.correlationId);
    text += testing::locationLine(line);
  }
  EXPECT_TRUE(Zipper().compress(Bytes(text.begin(), text.end()), "test", path)) << path;
  return ids;
}

std::vector<std::string> correlationIds(const UploadedObject& object) {
  std::vector<std::string> ids;
  for (const auto& event : object.events) ids.push_back(event["details"].value("correlation_id", ""));
  return ids;
}

std::vector<std::string> errorMessages() {
  std::vector<std::string> messages;
  for (const auto& error : Tracer::errorManager().get()) messages.push_back(error.message);
  return messages;
}

// One cut-short or overwritten file used to go out inside a payload with the
// healthy ones, and the bucket's readers could make nothing of the object.
// Now each file is checked before it joins a payload: the damaged ones are
// renamed aside with one error each, the rest go, and read back whole.
TEST_F(EventUploaderTest, DamagedFilesAreSetAsideAndTheHealthyOnesGoInOnePayloadThatReadsBackWhole) {
  std::map<std::string, std::vector<std::string>> idsOf;  // path -> the ids of its lines
  for (int i = 0; i < 6; ++i) {
    const std::string path = directory->getLogFilePath("edz_F" + std::to_string(i) + ".gz");
    idsOf[path] = writeZippedEventFile(path, "F" + std::to_string(i), 12);
  }
  const std::string cut = directory->getLogFilePath("edz_F1.gz"), garbage = directory->getLogFilePath("edz_F4.gz");
  const std::string cutBytes = testing::readFileText(cut).substr(0, testing::readFileText(cut).size() * 2 / 3);
  const std::string garbageBytes = "{\"written\":\"over the compressed file\"}\n";
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << cutBytes;
  std::ofstream(garbage, std::ios::binary | std::ios::trunc) << garbageBytes;
  const auto files = directory->getCompressedFiles();
  ASSERT_EQ(files.size(), 6u);
  std::vector<std::string> healthy;
  std::vector<std::string> healthyIds;
  for (const auto& file : files) {
    if (file == cut || file == garbage) continue;
    healthy.push_back(file);
    healthyIds.insert(healthyIds.end(), idsOf[file].begin(), idsOf[file].end());
  }
  std::string healthyBytes;
  for (const auto& file : healthy) healthyBytes += testing::readFileText(file);

  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->filesUploaded, files);  // what the attempt was handed
  ASSERT_EQ(sender->payloads.size(), 1u);
  EXPECT_EQ(sender->payloads[0], healthyBytes);
  const auto object = decodeUploadedObject("payload", sender->payloads[0]);
  EXPECT_EQ(correlationIds(object), healthyIds);
  EXPECT_EQ(object.badLines, 0u);
  EXPECT_EQ(object.damagedMembers, 0u);
  EXPECT_EQ(object.unreadableBytes, 0u);
  EXPECT_EQ(object.error, "");
  EXPECT_NO_THROW(testing::gunzipAll(sender->payloads[0]));

  // Sent files are gone; the damaged ones wait beside them, as they were.
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  auto aside = directory->getSetAsideFiles();
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{cut + ".damaged", garbage + ".damaged"}));
  EXPECT_EQ(testing::readFileText(cut + ".damaged"), cutBytes);
  EXPECT_EQ(testing::readFileText(garbage + ".damaged"), garbageBytes);

  // One error each, naming the file and what was wrong where.
  const auto messages = errorMessages();
  ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
  const std::pair<std::string, std::string> expected[] = {{cut, "truncated at byte " + std::to_string(cutBytes.size())},
                                                          {garbage, "not gzip at byte 0"}};
  for (const auto& [path, why] : expected) {
    const auto named =
        std::count_if(messages.begin(), messages.end(), [&path = path, &why = why](const std::string& m) {
          return m.find("'" + path + "'") != std::string::npos && m.find(why) != std::string::npos;
        });
    EXPECT_EQ(named, 1) << path << ": " << why << " in " << ::testing::PrintToString(messages);
  }

  // The observer heard of both, within the attempt, and the payload's files
  // are the ones it carried.
  const auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 1u);
  ASSERT_EQ(attempts[0].payloads.size(), 1u);
  EXPECT_EQ(attempts[0].payloads[0].files, healthy);
  EXPECT_EQ(attempts[0].payloads[0].bytes, healthyBytes.size());
  ASSERT_EQ(attempts[0].setAside.size(), 2u);
  EXPECT_EQ(attempts[0].success, true);

  // Nothing is reported twice, nor sent.
  const auto again = force();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success);
  EXPECT_EQ(sender->payloads.size(), 1u);
  EXPECT_EQ(errorMessages().size(), 2u);

  // They go when a file of their age would have gone.
  sandbox.sim().clock->set(sandbox.sim().clock->now() + std::chrono::hours(24 * 8));
  ASSERT_TRUE(force());
  EXPECT_TRUE(directory->getSetAsideFiles().empty());
  std::set<std::string> purged;
  for (const auto& event : recorder->ofType(EventType::oldEventFileDeleted))
    purged.insert(*event.details.at("file").asString());
  EXPECT_EQ(purged, (std::set<std::string>{cut + ".damaged", garbage + ".damaged"}));
}

// A chunk whose files are all damaged sends nothing (not an empty payload),
// and the other chunks still go.
TEST_F(EventUploaderTest, AChunkOfOnlyDamagedFilesSendsNothingAndTheOthersGo) {
  for (int i = 0; i < 21; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "edz_%03d.gz", i);
    writeZippedEventFile(directory->getLogFilePath(name), name, 1);
  }
  const auto files = directory->getCompressedFiles();
  ASSERT_EQ(files.size(), 21u);
  std::ofstream(files[20], std::ios::trunc).close();  // emptied, as by a crash before its data reached the disk
  const std::vector<std::string> first(files.begin(), files.begin() + 20);
  const std::string firstBytes = concatenation(files, 0, 20);
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  ASSERT_EQ(sender->payloads.size(), 1u);
  EXPECT_EQ(sender->payloads[0], firstBytes);
  const auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 1u);
  ASSERT_EQ(attempts[0].payloads.size(), 1u);
  EXPECT_EQ(attempts[0].payloads[0].files, first);
  EXPECT_EQ(attempts[0].setAside, std::vector<std::string>{files[20] + ": empty: no gzip member"});
  EXPECT_EQ(directory->getSetAsideFiles(), std::vector<std::string>{files[20] + ".damaged"});
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

// Refuses to read one file, as when it vanished or cannot be opened.
class ReadRefusingFileManager final : public testing::FileManagerWrapper {
 public:
  using FileManagerWrapper::FileManagerWrapper;
  std::string refused;
  std::optional<Bytes> readFile(const std::string& path, const std::string& loggingSource) override {
    if (path == refused) return std::nullopt;
    return target_->readFile(path, loggingSource);
  }
};

// A file that cannot be read is not damaged: it stays as it is, is not
// counted as sent, and is not removed when the payload without it is taken.
TEST_F(EventUploaderTest, AFileThatCannotBeReadStaysForTheNextAttempt) {
  const auto files = makeFiles(3);
  auto refusing = std::make_shared<ReadRefusingFileManager>(fileManager);
  refusing->refused = files[1];
  uploader = makeUploader(refusing);
  const std::string others = concatenation(files, 0, 1) + concatenation(files, 2, 3);
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);  // not everything went
  ASSERT_EQ(sender->payloads.size(), 1u);
  EXPECT_EQ(sender->payloads[0], others);
  EXPECT_EQ(observer->attempts().at(0).payloads.at(0).files, (std::vector<std::string>{files[0], files[2]}));
  EXPECT_EQ(directory->getCompressedFiles(), std::vector<std::string>{files[1]});
  EXPECT_TRUE(directory->getSetAsideFiles().empty());

  const std::string kept = concatenation(files, 1, 2);
  refusing->refused.clear();
  const auto retry = force();
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->success);
  ASSERT_EQ(sender->payloads.size(), 2u);
  EXPECT_EQ(sender->payloads[1], kept);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

// Fails to remove one file with an error of its own, leaving errno saying
// something else, as the std::filesystem calls underneath may.
class RemovalRefusingFileManager final : public testing::FileManagerWrapper {
 public:
  using FileManagerWrapper::FileManagerWrapper;
  std::string refused;
  RemoveFileResult removeFile(const std::string& path) override {
    if (path != refused) return target_->removeFile(path);
    errno = ENOENT;
    return fail(std::make_error_code(std::errc::permission_denied));
  }
};

TEST_F(EventUploaderTest, AFileThatCannotBeRemovedIsLoggedWithItsOwnErrorAndSentAgain) {
  const auto files = makeFiles(3);
  auto refusing = std::make_shared<RemovalRefusingFileManager>(fileManager);
  refusing->refused = files[1];
  uploader = makeUploader(refusing);
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);  // the store has the payload
  EXPECT_EQ(directory->getCompressedFiles(), std::vector<std::string>{files[1]});
  std::vector<std::string> messages;
  for (const auto& error : Tracer::errorManager().get()) messages.push_back(error.message);
  EXPECT_EQ(messages, std::vector<std::string>{"Error removing file: '" + files[1] + "', error: 'Permission denied'"});

  const std::string kept = concatenation(files, 1, 2);
  refusing->refused.clear();
  ASSERT_TRUE(force());
  ASSERT_EQ(sender->payloads.size(), 2u);
  EXPECT_EQ(sender->payloads[1], kept);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
}

// However many payloads the store refuses for the device's clock, an
// attempt records one error (the first refusal), and keeps their files.
TEST_F(EventUploaderTest, RefusalsForTheClockRecordOneErrorPerAttempt) {
  const auto files = makeFiles(45);
  sender->refuseClock = {0, 2, 3, 4};  // the first attempt's first and last payloads, then all of the second's
  const auto result = force();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_EQ(directory->getCompressedFiles().size(), 25u);  // the last and first chunks stay
  std::vector<std::string> messages;
  for (const auto& error : Tracer::errorManager().get()) messages.push_back(error.message);
  EXPECT_EQ(messages, std::vector<std::string>{"refused for the clock, payload 0"});

  ASSERT_TRUE(force());
  EXPECT_EQ(directory->getCompressedFiles().size(), 25u);
  messages.clear();
  for (const auto& error : Tracer::errorManager().get()) messages.push_back(error.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"refused for the clock, payload 0", "refused for the clock, payload 3"}));
}

TEST_F(EventUploaderTest, AlarmFiringRecordsTheUploadDetails) {
  makeFiles(21);
  sender->refuse = {0};
  uploader->startAlarm();
  ASSERT_EQ(alarms->made.size(), 1u);
  alarms->made[0]->callback();
  const auto events = recorder->ofType(EventType::filesUploaded);
  ASSERT_EQ(events.size(), 1u);
  const auto& d = events[0].details;
  EXPECT_EQ(*d.at("uploader").asString(), "MurroEventUploader:logs");
  EXPECT_EQ(*d.at("fileCount").asInteger(), 21);
  EXPECT_GT(*d.at("totalFileSize").asReal(), 0);
  EXPECT_EQ(*d.at("success").asBool(), false);
}

TEST_F(EventUploaderTest, IntervalChangeReplacesTheAlarmUnderTheSameKey) {
  uploader->startAlarm();
  ASSERT_EQ(alarms->made.size(), 1u);
  EXPECT_EQ(alarms->made[0]->key, "tavlo:uploader:logs:alarm");
  EXPECT_TRUE(alarms->made[0]->started);
  uploader->updateAlarmWith(14400);
  EXPECT_EQ(alarms->made.size(), 1u);
  EXPECT_FALSE(alarms->made[0]->stopped);
  uploader->updateAlarmWith(3600);
  ASSERT_EQ(alarms->made.size(), 2u);
  EXPECT_TRUE(alarms->made[0]->stopped);
  EXPECT_EQ(alarms->made[1]->key, "tavlo:uploader:logs:alarm");
  EXPECT_EQ(alarms->made[1]->interval_, 3600);
  EXPECT_TRUE(alarms->made[1]->started);
}

TEST_F(EventUploaderTest, ConfigurationListenerFollowsTheUploadInterval) {
  SdkEventUploader sdkUploader("events_raw", uploader, nullptr);
  sdkUploader.startUploading();
  Configuration config;
  config.uploadInterval = 600;
  sdkUploader.onConfigChange(config);
  EXPECT_EQ(uploader->uploadInterval(), 600);
  sdkUploader.onConfigChange(Configuration{});  // absent: back to the default
  EXPECT_EQ(uploader->uploadInterval(), 14400);
  EXPECT_EQ(alarms->made.size(), 3u);
}

}  // namespace
}  // namespace murro
