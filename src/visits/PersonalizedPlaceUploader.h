#pragma once
// Once a day, sends the stored visits of the look-back window to the place
// identification service and hands its answer (home and work) to the places
// repository. Visits older than the window are pruned at the start of every
// attempt. The request is signed with a token, so the service can refuse
// visits sent in someone else's name.
//
// One attempt runs at a time, as with the event uploader: an attempt's
// answer arrives later on a network thread, and a second attempt started
// meanwhile would send the same visits again and race the first answer into
// the places repository. A request (an alarm firing, a forced upload) that
// arrives while an attempt runs waits, and runs on the upload queue once
// that attempt has ended; consecutive waiting requests with the same Wi-Fi
// requirement share one attempt, and each caller hears its outcome. Every
// attempt ends (the request helper always calls back), so none waits forever.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Result.h"
#include "config/ConfigurationChangeListener.h"
#include "events/EventToJsonConverter.h"
#include "events/IEventUploader.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "net/NetworkHelper.h"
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
  // The requests one attempt serves.
  struct Attempt {
    bool checkWifi = false;
    std::vector<UploadCallback> callbacks;
  };

  Result<std::monostate, PersonalizedPlaceUploaderError> removeOldVisits();
  void queueUpload(bool checkWifi, UploadCallback onComplete);
  // Runs on the upload queue; does nothing while an attempt runs (that one
  // starts the next when it ends) or when nothing waits.
  void startNextAttempt();
  void upload(Attempt attempt);
  void readData(const std::optional<std::string>& data, const Attempt& attempt);
  void attemptFinished(const Attempt& attempt, bool success);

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

  std::mutex attemptMutex_;  // the two below: requests come from any thread, attempts end on network threads
  bool attemptRunning_ = false;
  std::deque<Attempt> waiting_;
};

}  // namespace murro
