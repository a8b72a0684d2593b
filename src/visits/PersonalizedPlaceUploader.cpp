/*
 * Sends recorded visits to the place service and stores the places it answers. Alarm firings and
 * forced uploads queue attempts, and consecutive requests with the same checkWifi merge into one
 * attempt that shares their callbacks. Attempts run one at a time on the upload dispatcher. Each
 * attempt prunes visits past the look-back window, builds a body of newline-separated JSON, checks
 * Wi-Fi, the deployment and a JWT, then posts. attemptFinished reports the result on the
 * completion dispatcher and starts the next waiting attempt. waiting_ and attemptRunning_ share
 * attemptMutex_, and the alarm has its own mutex.
 */
#include "visits/PersonalizedPlaceUploader.h"

#include "app/AppClock.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "platform/Platform.h"

namespace murro {
namespace {

constexpr double kSecondsPerDay = 86400;

}  // namespace

// A null JWT helper is replaced by one on AppClock::now, and a null completion dispatcher by the
// SDK dispatcher.
PersonalizedPlaceUploader::PersonalizedPlaceUploader(
    std::shared_ptr<IVisitRecorder> visitRecorder, double uploadInterval, std::string logsDirectory,
    std::shared_ptr<IOperationDispatcher> uploadDispatcher, std::shared_ptr<IHttpRequestHelper> requestHelper,
    std::shared_ptr<IPersonalizedPlacesRepository> placesRepository, std::shared_ptr<INetworkHelper> networkHelper,
    std::shared_ptr<IEventConverter> converter, std::shared_ptr<IScheduler> alarmScheduler,
    std::shared_ptr<IAlarmFactory> alarmFactory, std::shared_ptr<IConfigurationManager> configManager,
    std::shared_ptr<IJWTHelper> jwtHelper, std::shared_ptr<IOperationDispatcher> completionDispatcher)
    : recorder_(std::move(visitRecorder)),
      interval_(uploadInterval),
      logsDirectory_(std::move(logsDirectory)),
      dispatcher_(std::move(uploadDispatcher)),
      sender_(std::move(requestHelper)),
      personalizedPlacesRepository_(std::move(placesRepository)),
      networkHelper_(std::move(networkHelper)),
      converter_(std::move(converter)),
      alarmScheduler_(std::move(alarmScheduler)),
      alarmFactory_(std::move(alarmFactory)),
      configManager_(std::move(configManager)),
      jwtHelper_(jwtHelper ? std::move(jwtHelper) : std::make_shared<JWTHelper>(&AppClock::now)),
      completionDispatcher_(completionDispatcher ? std::move(completionDispatcher)
                                                 : DefaultOperationDispatcher::sdkDispatcher()) {}

std::shared_ptr<IRepeatableAlarm> PersonalizedPlaceUploader::uploadAlarm() const {
  // The lock is needed because startAlarm may swap the alarm on another thread.
  std::lock_guard<std::mutex> lock(alarmMutex_);
  return uploadAlarm_;
}

void PersonalizedPlaceUploader::startAlarm() {
  std::shared_ptr<IRepeatableAlarm> previous;
  {
    std::lock_guard<std::mutex> lock(alarmMutex_);
    // The old alarm is taken out under the lock and stopped after the lock is released, so calling
    // startAlarm again replaces the alarm instead of running two.
    previous = std::move(uploadAlarm_);
  }
  if (previous) previous->stop();
  // The alarm holds the uploader weakly: the uploader owns the alarm.
  std::weak_ptr<PersonalizedPlaceUploader> weak = weak_from_this();
  auto alarm = alarmFactory_->createRepeatable(platform().defaults, alarmKey(), interval_, alarmScheduler_, [weak] {
    if (auto self = weak.lock()) self->uploadAlarmFired();
  });
  {
    std::lock_guard<std::mutex> lock(alarmMutex_);
    uploadAlarm_ = alarm;
  }
  // When the factory returns null, nothing is started and uploadAlarm() returns null.
  if (alarm) alarm->start();
}

// Interval changes are ignored, and the alarm keeps the interval given at construction.
void PersonalizedPlaceUploader::updateAlarmWith(double) {}

void PersonalizedPlaceUploader::uploadAlarmFired() {
  MURRO_TRACE("uploadAlarmFired()", "");
  // Alarm attempts never require Wi-Fi, and their result goes nowhere.
  queueUpload(false, [](const UploadEventArgs&) {});
}

void PersonalizedPlaceUploader::forceUpload(UploadCallback callback, bool checkWifi) {
  MURRO_TRACE("forceUpload(_:checkWifi:)", "");
  queueUpload(checkWifi, std::move(callback));
}

Result<std::monostate, PersonalizedPlaceUploaderError> PersonalizedPlaceUploader::removeOldVisits() {
  // The configured value is used first, then the default configuration's, then 12 days.
  const auto lookBackDays = configManager_->getConfiguration().lookBackDays.value_or(
      ConfigurationManager::defaultConfiguration().lookBackDays.value_or(12));
  // In doubles: a configured count of days near the integer limit must not
  // overflow into a "positive" window.
  const double window = static_cast<double>(lookBackDays) * kSecondsPerDay;
  // 12 days gives 1,036,800 s. A count of zero or below fails without pruning anything.
  if (!(window > 0)) return fail(PersonalizedPlaceUploaderError::invalidLookBackDays);
  recorder_->removeVisitsOlderThan(AppClock::now() - secondsDuration(window), nullptr);
  return std::monostate{};
}

std::string PersonalizedPlaceUploader::getVisitsData() {
  if (auto pruned = removeOldVisits(); !pruned)
    MURRO_TRACE_ERROR("getVisitsData()", "Unable to remove old visits due to error: invalidLookBackDays");
  std::string body;
  const auto visits = recorder_->getVisits();
  for (const auto& visit : visits) {
    const std::size_t start = body.size();
    converter_->convertInto(body, visit.getDetails(), EventType::personalizedPlaceVisit, visit.eventDate);
    // A visit without a JSON form adds nothing; it must not add an empty line.
    if (body.size() != start) body.push_back('\n');
  }
  if (!visits.empty())
    notifySdkActivity([n = visits.size()](ISdkActivityObserver& o) { o.personalizedRecordsNumbered(n); });
  return body;
}

void PersonalizedPlaceUploader::queueUpload(bool checkWifi, UploadCallback onComplete) {
  {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    // Merging example: three checkWifi=true requests queued back to back form one attempt with
    // three callbacks, while false, true, false form three separate attempts.
    if (waiting_.empty() || waiting_.back().checkWifi != checkWifi) waiting_.push_back(Attempt{checkWifi, {}});
    waiting_.back().callbacks.push_back(std::move(onComplete));
  }
  std::weak_ptr<PersonalizedPlaceUploader> weak = weak_from_this();
  // Each request dispatches one start. Extra starts find an attempt running or nothing waiting,
  // and return.
  dispatcher_->dispatch([weak] {
    if (auto self = weak.lock()) self->startNextAttempt();
  });
}

void PersonalizedPlaceUploader::startNextAttempt() {
  Attempt attempt;
  {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    // attemptRunning_ stays true until attemptFinished, so at most one attempt runs at a time.
    if (attemptRunning_ || waiting_.empty()) return;
    attempt = std::move(waiting_.front());
    waiting_.pop_front();
    attemptRunning_ = true;
  }
  upload(std::move(attempt));
}

void PersonalizedPlaceUploader::upload(Attempt attempt) {
  const char* function = "queueUpload(checkWifi:onComplete:)";
  // Pruning and reading happen before the Wi-Fi check, so old visits are pruned even when the
  // attempt stops for lack of Wi-Fi.
  std::string body = getVisitsData();
  if (attempt.checkWifi && !networkHelper_->isConnectedToWifi()) {
    MURRO_TRACE(function, "No Wifi");
    attemptFinished(attempt, false);
    return;
  }
  const auto deployment = installedDeployment();
  if (!deployment || deployment->placesServiceUrl.empty()) {
    MURRO_TRACE_ERROR(function, "Couldn't create request");
    attemptFinished(attempt, false);
    return;
  }
  // The service only takes visits from a caller who proves who sends them.
  const auto token = jwtHelper_->buildJWT(JWTClaims::instance());
  if (!token) {
    MURRO_TRACE_ERROR(function, "Couldn't create request");
    attemptFinished(attempt, false);
    return;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = deployment->placesServiceUrl + kIdentifyPath;
  request.timeout = std::chrono::seconds(60);
  request.body = std::move(body);
  request.allowPlainHttp = deployment->allowPlainHttp;
  request.maxAnswerBytes = kPlacesAnswerBytes;
  QueryParameters parameters = HttpRequestHelper::defaultAppContextParameters();
  // The token and access id go in the query parameters, and the visits go in the body.
  parameters["jwt"] = *token;
  parameters["access_id"] = jwtHelper_->accessId();
  std::weak_ptr<PersonalizedPlaceUploader> weak = weak_from_this();
  sender_->sendRequest(std::move(request), parameters,
                       SimpleCallback([weak, attempt = std::move(attempt)](std::optional<std::string> data) {
                         if (auto self = weak.lock()) self->readData(data, attempt);
                       }));
}

void PersonalizedPlaceUploader::readData(const std::optional<std::string>& data, const Attempt& attempt) {
  // Any answer at all counts as success here, and its content is left to the repository.
  if (!data) {
    MURRO_TRACE("readData(_:onComplete:)", "no data received from server");
    attemptFinished(attempt, false);
    return;
  }
  // Stored before the attempt ends: callers, and the next attempt, find the
  // places this answer named.
  personalizedPlacesRepository_->updatePersonalizedPlaces(*data);
  attemptFinished(attempt, true);
}

void PersonalizedPlaceUploader::attemptFinished(const Attempt& attempt, bool success) {
  // The callbacks are copied into the task. Each one receives no files, a size of 0 and the shared
  // success flag.
  completionDispatcher_->dispatch([callbacks = attempt.callbacks, success] {
    for (const auto& callback : callbacks) callback(UploadEventArgs{{}, 0, success});
  });
  bool more;
  {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    attemptRunning_ = false;
    more = !waiting_.empty();
  }
  if (!more) return;
  std::weak_ptr<PersonalizedPlaceUploader> weak = weak_from_this();
  // The next attempt starts through the upload dispatcher, so every attempt runs there and not on
  // the thread that delivered the answer.
  dispatcher_->dispatch([weak] {
    if (auto self = weak.lock()) self->startNextAttempt();
  });
}

}  // namespace murro
