/*
 * Builds and owns the SDK's two uploaders: the event-file uploader for "logs", which posts to the
 * bucket, and, when a visit data controller is given, the personalized-place uploader, which posts
 * visits daily. make wires an HTTP helper, an S3 request builder and a file sender, the "logs"
 * directory, a file manager and an old-file deleter into one MurroEventUploader, and gives the
 * place uploader the same alarm scheduler and factory. The wrapper forwards starting, forced
 * uploads and idle waits to both uploaders and allows the place uploader to be null. Configured
 * upload intervals reach only the event uploader.
 */
#include "upload/SdkEventUploader.h"

#include "config/ConfigurationManager.h"
#include "events/EventToJsonConverter.h"
#include "events/FilesystemManager.h"
#include "net/HttpRequestHelper.h"
#include "platform/Platform.h"
#include "upload/S3DataFileSender.h"
#include "visits/DataController.h"
#include "visits/PersonalizedPlaceUploader.h"
#include "visits/PersonalizedPlacesRepository.h"
#include "visits/VisitRecorder.h"

namespace murro {
namespace {
// Seconds in a day. The place uploader uses this fixed value, and configuration changes never
// reach it.
constexpr double kPlacesUploadInterval = 86400;  // daily
}  // namespace

SdkEventUploader::SdkEventUploader(std::string s3EventsFolder, std::shared_ptr<IEventUploader> lFEventUploader,
                                   std::shared_ptr<IEventUploader> personalizedEventUploader)
    : s3EventsFolder_(std::move(s3EventsFolder)),
      lFEventUploader_(std::move(lFEventUploader)),
      personalizedEventUploader_(std::move(personalizedEventUploader)) {}

std::shared_ptr<SdkEventUploader> SdkEventUploader::make(std::shared_ptr<IScheduler> alarmScheduler,
                                                         std::shared_ptr<IAlarmFactory> alarmFactory,
                                                         double uploadInterval, const std::string& s3EventsFolder,
                                                         std::shared_ptr<IConfigurationManager> configManager,
                                                         std::shared_ptr<DataController> visitDataController) {
  auto http = std::make_shared<HttpRequestHelper>("SdkEventRecorder");
  auto builder = std::make_shared<S3RequestBuilder>(std::make_shared<S3Helper>(s3EventsFolder), configManager);
  auto dataFileSender = std::make_shared<S3DataFileSender>(http, builder);

  auto& files = platform().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  // The directory is created before the uploader is built, so the first scan of "logs" finds it.
  directory->createDirectory();
  auto fileManager = std::make_shared<FileManager>(files);

  MurroEventUploaderParts parts;
  parts.createHttpDataDirectorySender = [](std::shared_ptr<IDataFileSender> sender,
                                           std::shared_ptr<IFileManager> manager) {
    return std::make_shared<EventHttpDataDirectorySender>(std::move(sender), std::move(manager));
  };
  parts.dataFileSender = dataFileSender;
  parts.oldFileDeleter = std::make_shared<OldFileDeleter>(fileManager);
  parts.uploadDispatcher = DefaultOperationDispatcher::eventDispatcher();
  parts.alarmScheduler = std::move(alarmScheduler);
  parts.alarmFactory = std::move(alarmFactory);
  parts.dataDirectory = directory;
  parts.networkHelper = std::make_shared<NetworkHelper>();
  parts.fileManager = fileManager;
  parts.defaults = platform().defaults;
  parts.storageBound = StorageBound::shared();
  // The scheduler and factory are copied out here because `parts` is moved into the event uploader
  // on the next line, and the place uploader still needs both.
  auto alarms = parts.alarmScheduler;
  auto factory = parts.alarmFactory;
  auto lFEventUploader = std::make_shared<MurroEventUploader>("logs", uploadInterval, std::move(parts));
  // Visits go to the place service once a day, signed, to learn home and work.
  std::shared_ptr<IEventUploader> placesUploader;
  // Without a visit data controller, placesUploader stays null, and every wrapper method then
  // treats the place uploader as absent.
  if (visitDataController)
    placesUploader = std::make_shared<PersonalizedPlaceUploader>(
        std::make_shared<VisitRecorder>("Visit", visitDataController->managedObjectContext()), kPlacesUploadInterval,
        "personalizedlogs", DefaultOperationDispatcher::eventDispatcher(),
        std::make_shared<HttpRequestHelper>("PersonalizedPlaceUploader"),
        std::make_shared<PersonalizedPlacesRepository>(platform().defaults), std::make_shared<NetworkHelper>(),
        EventToJsonConverter::instance(), std::move(alarms), std::move(factory), configManager);
  return std::make_shared<SdkEventUploader>(s3EventsFolder, std::move(lFEventUploader), std::move(placesUploader));
}

void SdkEventUploader::startUploading() {
  lFEventUploader_->startAlarm();
  // The place uploader's alarm starts only when that uploader exists.
  if (personalizedEventUploader_) personalizedEventUploader_->startAlarm();
}

void SdkEventUploader::forceLFEventUpload(UploadCallback onUploadComplete, bool checkWifi) {
  lFEventUploader_->forceUpload(std::move(onUploadComplete), checkWifi);
}

void SdkEventUploader::forcePersonalizedPlacesUpload(UploadCallback onUploadComplete, bool checkWifi) {
  if (!personalizedEventUploader_) {
    // Reports at once, on the caller's thread, with no files, a size of 0 and failure, so callers
    // always get exactly one result.
    onUploadComplete(UploadEventArgs{{}, 0, false});
    return;
  }
  personalizedEventUploader_->forceUpload(std::move(onUploadComplete), checkWifi);
}

bool SdkEventUploader::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  // Both waits always run. The event wait is stored first, and the place wait sits on the left of
  // &&, so short-circuiting never skips it. The result is true only when both uploaders went idle
  // before the deadline.
  const bool events = lFEventUploader_->waitUntilIdle(deadline);
  return (!personalizedEventUploader_ || personalizedEventUploader_->waitUntilIdle(deadline)) && events;
}

void SdkEventUploader::onConfigChange(const Configuration& configuration) {
  // The configured interval is used first, then the default configuration's, then 14400. Only the
  // event uploader's alarm changes.
  const double interval = configuration.uploadInterval.value_or(
      ConfigurationManager::defaultConfiguration().uploadInterval.value_or(14400));
  lFEventUploader_->updateAlarmWith(interval);
}

}  // namespace murro
