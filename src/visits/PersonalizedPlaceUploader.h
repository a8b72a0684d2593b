#pragma once
// Once a day, sends the stored visits of the look-back window to the place
// identification service and hands its answer (home and work) to the places
// repository. Visits older than the window are pruned at the start of every
// attempt. The request is signed with a token, so the service can refuse
// visits sent in someone else's name.
#include <memory>
#include <mutex>
#include <string>

#include "config/ConfigurationChangeListener.h"
#include "events/EventToJsonConverter.h"
#include "events/IEventUploader.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "net/NetworkHelper.h"
#include "platform/Result.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"
#include "visits/PersonalizedPlacesRepository.h"
#include "visits/VisitRecorder.h"

namespace murro {

enum class PersonalizedPlaceUploaderError { invalidLookBackDays };

class PersonalizedPlaceUploader final : public IEventUploader,
                                        public std::enable_shared_from_this<PersonalizedPlaceUploader> {
 public:
  static constexpr const char* kIdentifyPath = "/personalized_places/identify";

  // `completionDispatcher` is where callers hear the outcome (the SDK queue
  // unless given); `jwtHelper` signs the request (a JWTHelper on the installed
  // deployment and the SDK's clock unless given).
  PersonalizedPlaceUploader(std::shared_ptr<IVisitRecorder> visitRecorder, double uploadInterval,
                            std::string logsDirectory, std::shared_ptr<IOperationDispatcher> uploadDispatcher,
                            std::shared_ptr<IHttpRequestHelper> requestHelper,
                            std::shared_ptr<IPersonalizedPlacesRepository> placesRepository,
                            std::shared_ptr<INetworkHelper> networkHelper, std::shared_ptr<IEventConverter> converter,
                            std::shared_ptr<IScheduler> alarmScheduler, std::shared_ptr<IAlarmFactory> alarmFactory,
                            std::shared_ptr<IConfigurationManager> configManager,
                            std::shared_ptr<IJWTHelper> jwtHelper = nullptr,
                            std::shared_ptr<IOperationDispatcher> completionDispatcher = nullptr);

  void startAlarm() override;
  // The uploader keeps its daily rhythm whatever the configuration says.
  void updateAlarmWith(double newUploadInterval) override;
  void uploadAlarmFired() override;
  void forceUpload(UploadCallback callback, bool checkWifi) override;

  // Prunes the store to the look-back window and builds the upload body: one
  // line per stored visit, each a "personalizedPlaceVisit" event record.
  std::string getVisitsData();

  std::string alarmKey() const { return "tavlo:uploader:" + logsDirectory_ + ":alarm"; }
  std::shared_ptr<IRepeatableAlarm> uploadAlarm() const;

 private:
  Result<std::monostate, PersonalizedPlaceUploaderError> removeOldVisits();
  void queueUpload(bool checkWifi, UploadCallback onComplete);
  void upload(bool checkWifi, const UploadCallback& onComplete);
  void uploadFailed(const UploadCallback& onComplete);
  void readData(const std::optional<std::string>& data, const UploadCallback& onComplete);

  const std::shared_ptr<IVisitRecorder> recorder_;
  const double interval_;
  const std::string logsDirectory_;
  const std::shared_ptr<IOperationDispatcher> dispatcher_;
  const std::shared_ptr<IHttpRequestHelper> sender_;
  const std::shared_ptr<IPersonalizedPlacesRepository> personalizedPlacesRepository_;
  const std::shared_ptr<INetworkHelper> networkHelper_;
  const std::shared_ptr<IEventConverter> converter_;
  const std::shared_ptr<IScheduler> alarmScheduler_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  const std::shared_ptr<IOperationDispatcher> completionDispatcher_;

  mutable std::mutex alarmMutex_;  // startAlarm may race a firing on the scheduler's thread
  std::shared_ptr<IRepeatableAlarm> uploadAlarm_;
};

}  // namespace murro
