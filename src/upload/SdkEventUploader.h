#pragma once
// The SDK's uploaders: the event-file uploader of "logs" and, once it
// exists, the personalized-place uploader; it follows the configured upload
// interval as a configuration listener.
#include <memory>
#include <string>

#include "config/ConfigurationChangeListener.h"
#include "upload/MurroEventUploader.h"

namespace murro {

class DataController;

class ISdkEventUploader {
 public:
  virtual ~ISdkEventUploader() = default;
  virtual void startUploading() = 0;
  virtual void forceLFEventUpload(UploadCallback onUploadComplete, bool checkWifi) = 0;
  virtual void forcePersonalizedPlacesUpload(UploadCallback onUploadComplete, bool checkWifi) = 0;
};

class SdkEventUploader final : public ISdkEventUploader, public ConfigurationChangeListener {
 public:
  // `personalizedEventUploader` may be null while there is none.
  SdkEventUploader(std::string s3EventsFolder, std::shared_ptr<IEventUploader> lFEventUploader,
                   std::shared_ptr<IEventUploader> personalizedEventUploader);

  // The SDK's own: the event files of "<documents>/logs" posted to the
  // deployment's bucket under `s3EventsFolder`, attempts on the event queue.
  static std::shared_ptr<SdkEventUploader> make(std::shared_ptr<IScheduler> alarmScheduler,
                                                std::shared_ptr<IAlarmFactory> alarmFactory, double uploadInterval,
                                                const std::string& s3EventsFolder,
                                                std::shared_ptr<IConfigurationManager> configManager,
                                                std::shared_ptr<DataController> visitDataController);

  void startUploading() override;
  void forceLFEventUpload(UploadCallback onUploadComplete, bool checkWifi) override;
  // Reports failure with no files while there is no personalized-place uploader.
  void forcePersonalizedPlacesUpload(UploadCallback onUploadComplete, bool checkWifi) override;
  void onConfigChange(const Configuration& configuration) override;
  // Waits for both uploaders' attempts in flight, as IEventUploader::waitUntilIdle.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

  const std::string& s3EventsFolder() const { return s3EventsFolder_; }
  const std::shared_ptr<IEventUploader>& lFEventUploader() const { return lFEventUploader_; }

 private:
  const std::string s3EventsFolder_;
  const std::shared_ptr<IEventUploader> lFEventUploader_;
  const std::shared_ptr<IEventUploader> personalizedEventUploader_;
};

}  // namespace murro
