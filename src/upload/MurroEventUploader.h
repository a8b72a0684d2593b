#pragma once
// The uploader of one directory of compressed event files: a persistent
// repeating alarm, and attempts that purge expired files, optionally insist
// on Wi-Fi, and send the rest in payloads of up to twenty files.
//
// One upload pass runs at a time. A pass lists the directory on the upload
// queue but its sends complete later on the network's threads, and until
// then the files it sends are still on disk: a second pass started meanwhile
// would list and post them again. So a request (an alarm firing, a forced
// upload) that arrives while a pass runs waits, and runs on the upload queue
// once that pass has ended. Consecutive waiting forced uploads with the same
// Wi-Fi requirement share one pass and each caller gets its result; alarm
// firings each get a pass of their own, so that each filesUploaded event
// stands for one pass. Every pass ends, so none waits forever.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/EventDataDirectory.h"
#include "events/FileManager.h"
#include "events/IEventUploader.h"
#include "events/ISdkEventRecorder.h"
#include "events/OldFileDeleter.h"
#include "events/StorageBound.h"
#include "net/NetworkHelper.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"
#include "upload/EventHttpDataDirectorySender.h"

namespace murro {

class IDefaultsStore;

using HttpDataDirectorySenderFactory = std::function<std::shared_ptr<IHttpDataDirectorySender>(
    std::shared_ptr<IDataFileSender>, std::shared_ptr<IFileManager>)>;

struct MurroEventUploaderParts {
  HttpDataDirectorySenderFactory createHttpDataDirectorySender;
  std::shared_ptr<IDataFileSender> dataFileSender;
  std::shared_ptr<IOldFileDeleter> oldFileDeleter;
  std::shared_ptr<IOperationDispatcher> uploadDispatcher;
  std::shared_ptr<IScheduler> alarmScheduler;
  std::shared_ptr<IAlarmFactory> alarmFactory;
  std::shared_ptr<IEventDataDirectory> dataDirectory;
  std::shared_ptr<INetworkHelper> networkHelper;
  std::shared_ptr<IFileManager> fileManager;
  std::shared_ptr<IDefaultsStore> defaults;     // where the alarm keeps its last firing
  std::shared_ptr<ISdkEventRecorder> recorder;  // null: the process-wide recorder
  // Run before each attempt lists its files, and told which files a pass
  // sends; null where nothing bounds the storage. REQUIRES: its queue is
  // `uploadDispatcher`.
  std::shared_ptr<StorageBound> storageBound;
};

class MurroEventUploader final : public IEventUploader, public std::enable_shared_from_this<MurroEventUploader> {
 public:
  MurroEventUploader(std::string logsDirectory, double uploadInterval, MurroEventUploaderParts parts);

  void startAlarm() override;
  void updateAlarmWith(double newUploadInterval) override;
  void uploadAlarmFired() override;
  // The callback runs once, when the attempt serving this request has ended
  // - except for an attempt withheld because the user is outside the
  // United States, of which the caller hears nothing.
  void forceUpload(UploadCallback callback, bool checkWifi) override;
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) override;
  // Runs first in every attempt; the SDK's own components attach none.
  void attachPreUploadStep(std::function<void()> step);

  const std::string& description() const { return description_; }
  std::string alarmKey() const { return "tavlo:uploader:" + logsDirectory_ + ":alarm"; }
  double uploadInterval() const;

  static constexpr std::size_t kChunkSize = 20;
  static constexpr double kExpirationInterval = 604800;  // 7 days

 private:
  // The requests one pass serves.
  struct Pass {
    bool checkWifi = false;
    std::vector<UploadCallback> callbacks;  // forced uploads' callers, in order
    bool alarmFired = false;                // an alarm firing is among them
  };
  // Called back with the attempt's outcome, none when it was withheld.
  using AttemptCompletion = std::function<void(std::optional<UploadEventArgs>)>;

  // `callback` null: an alarm firing.
  void requestPass(UploadCallback callback, bool checkWifi);
  void startNextPass();
  void passFinished(const Pass& pass, const std::optional<UploadEventArgs>& result);
  void queueUpload(bool checkWifi, AttemptCompletion done);
  void uploadFiles(const std::vector<std::string>& files, AttemptCompletion uploadComplete);
  void logUploadDetails(const UploadEventArgs& args);
  void replaceAlarm();

  const std::string logsDirectory_;
  const std::string description_;
  const MurroEventUploaderParts parts_;
  mutable std::mutex mutex_;  // the interval and the alarm: the configuration listener runs on any thread
  double uploadInterval_;
  std::shared_ptr<IRepeatableAlarm> uploadAlarm_;
  std::function<void()> preUploadStep_;

  std::mutex passMutex_;  // the two below: requests arrive on any thread, passes end on network threads
  bool passRunning_ = false;
  std::deque<Pass> waiting_;
  std::condition_variable idle_;  // told whenever a pass ends
};

}  // namespace murro
