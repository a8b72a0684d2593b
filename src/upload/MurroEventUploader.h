#pragma once
// The uploader of one directory of compressed event files: a persistent
// repeating alarm, and attempts that purge expired files, optionally insist
// on Wi-Fi, and send the rest in payloads of up to twenty files.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "events/EventDataDirectory.h"
#include "events/FileManager.h"
#include "events/ISdkEventRecorder.h"
#include "events/OldFileDeleter.h"
#include "net/NetworkHelper.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"
#include "upload/EventHttpDataDirectorySender.h"
#include "upload/IEventUploader.h"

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
  std::shared_ptr<IDefaultsStore> defaults;        // where the alarm keeps its last firing
  std::shared_ptr<ISdkEventRecorder> recorder;     // null: the process-wide recorder
};

class MurroEventUploader final : public IEventUploader, public std::enable_shared_from_this<MurroEventUploader> {
 public:
  MurroEventUploader(std::string logsDirectory, double uploadInterval, MurroEventUploaderParts parts);

  void startAlarm() override;
  void updateAlarmWith(double newUploadInterval) override;
  void uploadAlarmFired() override;
  void forceUpload(UploadCallback callback, bool checkWifi) override;
  // Runs first in every attempt; the SDK's own components attach none.
  void attachPreUploadStep(std::function<void()> step);

  const std::string& description() const { return description_; }
  std::string alarmKey() const { return "tavlo:uploader:" + logsDirectory_ + ":alarm"; }
  double uploadInterval() const;

  static constexpr std::size_t kChunkSize = 20;
  static constexpr double kExpirationInterval = 604800;  // 7 days

 private:
  void queueUpload(UploadCallback callback, bool checkWifi);
  void uploadFiles(const std::vector<std::string>& files, UploadCallback uploadComplete);
  void logUploadDetails(const UploadEventArgs& args);
  void replaceAlarm();

  const std::string logsDirectory_;
  const std::string description_;
  const MurroEventUploaderParts parts_;
  mutable std::mutex mutex_;  // the interval and the alarm: the configuration listener runs on any thread
  double uploadInterval_;
  std::shared_ptr<IRepeatableAlarm> uploadAlarm_;
  std::function<void()> preUploadStep_;
};

}  // namespace murro
