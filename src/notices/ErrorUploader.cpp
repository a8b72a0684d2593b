/*
 * Uploads stored error records to the error service on a repeating alarm whose interval and URL
 * come from configuration. begin sends any pending records once and then starts the alarm;
 * configuration changes later retune or stop it. Each upload runs on the dispatcher: it
 * synchronises the store, sends every record of the current SDK version younger than kLongestAge,
 * and removes a record only after a 200 or 201 for that record. Access to the alarm is guarded by
 * a mutex, and closures hold weak references so that work queued for a destroyed uploader is
 * dropped.
 */
#include "notices/ErrorUploader.h"

#include <algorithm>
#include <cctype>

#include "app/AppClock.h"
#include "app/SdkVersion.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

constexpr const char* kUpload = "uploadErrors(url:callback:)";
constexpr const char* kPending = "checkPendingErrors(errorManager:)";

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const char* describe(ErrorUploaderError error) {
  switch (error) {
    case ErrorUploaderError::MalformedPayload:
      return "The notice was malformed (422).";
    case ErrorUploaderError::ExceptionOccurred:
      return "The error service failed (500).";
    case ErrorUploaderError::Unknown:
      return "The notice was not accepted.";
  }
  // Reached only for a value outside the enumerators, which still gets the generic text.
  return "The notice was not accepted.";
}

ErrorUploader::ErrorUploader(std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IAlarmFactory> alarmFactory,
                             std::shared_ptr<IHttpRequestHelper> httpHelper, DefaultsManager<MurroError>& errorManager,
                             std::shared_ptr<IHoneybadgerRequestBuilder> requestBuilder,
                             std::shared_ptr<IOperationDispatcher> dispatcher, std::shared_ptr<IDefaultsStore> defaults)
    : scheduler_(std::move(scheduler)),
      alarmFactory_(std::move(alarmFactory)),
      httpHelper_(std::move(httpHelper)),
      errorManager_(errorManager),
      requestBuilder_(std::move(requestBuilder)),
      dispatcher_(std::move(dispatcher)),
      defaults_(std::move(defaults)) {}

void ErrorUploader::begin() {
  checkPendingErrors();
  // Pending records are sent before the alarm is set up, so they do not wait for the first tick.
  start(ConfigurationManager::instance()->getConfiguration());
}

std::shared_ptr<IRepeatableAlarm> ErrorUploader::alarm() const {
  // A copy is returned under the lock, so callers then use the alarm without holding the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  return alarm_;
}

void ErrorUploader::onConfigChange(const Configuration& config) { start(config); }

void ErrorUploader::start(const Configuration& config) {
  const ErrorUploadingConfig settings = config.errorUploading.value_or(ErrorUploadingConfig{});
  // Any level other than "error", ignoring case, stops uploading: "ERROR" runs, while "warning"
  // stops the alarm.
  if (!settings.interval || !settings.url || !settings.level || lowered(*settings.level) != "error" ||
      *settings.interval == 0) {
    stop();
    return;
  }
  if (auto existing = alarm()) {
    // The running alarm keeps the URL it was made with.
    existing->updateInterval(*settings.interval);
    return;
  }
  MURRO_TRACE("start(_:callback:)", "");
  // weak_from_this yields an empty pointer unless a shared_ptr owns the uploader, in which case
  // every tick does nothing.
  std::weak_ptr<ErrorUploader> weak = weak_from_this();
  auto made = alarmFactory_->createRepeatable(defaults_, kAlarmKey, *settings.interval, scheduler_,
                                              [weak, url = *settings.url] {
                                                // The per-record results of a tick are discarded.
                                                if (auto self = weak.lock()) self->uploadErrors(url, [](auto) {});
                                              });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alarm_ = made;
  }
  // The new alarm is started outside the lock; a null alarm from the factory leaves nothing
  // running, and the next start tries again.
  if (made) made->start();
}

void ErrorUploader::stop() {
  std::shared_ptr<IRepeatableAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the alarm out leaves alarm_ empty, so a later start builds a fresh alarm with the URL
    // current at that time.
    alarm = std::move(alarm_);
  }
  if (alarm) alarm->stop();
}

void ErrorUploader::checkPendingErrors() {
  const auto stored = errorManager_.get();
  MURRO_TRACE(kPending, "HoneyBadger Error Log Count: " + std::to_string(stored.size()));
  const auto settings = ConfigurationManager::instance()->getConfiguration().errorUploading;
  // Nothing is sent without a non-empty URL or when the store is empty.
  if (!settings || !settings->url || settings->url->empty() || stored.empty()) return;
  uploadErrors(*settings->url, [](Result<std::optional<std::string>, ErrorUploaderError> result) {
    // Called once for each answered record: it traces "Success" or the description of the error.
    MURRO_TRACE(kPending, result.ok() ? result.value().value_or("") : describe(result.error()));
  });
}

void ErrorUploader::uploadErrors(const std::string& url, ErrorUploadCallback callback) {
  std::weak_ptr<ErrorUploader> weak = weak_from_this();
  dispatcher_->dispatch([weak, url, callback = std::move(callback)] {
    auto self = weak.lock();
    if (!self) return;
    const Date now = AppClock::now();
    // Every record goes out only once it is on disk, so a kill while its
    // notice is in flight can at worst send it again, never lose it.
    self->errorManager_.synchronize();
    for (const MurroError& error : self->errorManager_.get()) {
      // The age is in seconds. A record dated in the future has a negative age and is still sent.
      const double age = std::chrono::duration<double>(now - error.date).count();
      // Records that are skipped stay in the store; only an accepted upload removes a record.
      if (error.version != SdkVersion::number() || !(age < kLongestAge)) continue;
      MURRO_TRACE(kUpload, "sending " + error.description() + " with url " + url);
      auto request = self->requestBuilder_->build(error, url);
      if (!request) {
        MURRO_TRACE_ERROR(kUpload, "couldn't build request with " + url + " and " + error.description());
        continue;
      }
      self->httpHelper_->sendRequest(
          std::move(*request), HttpRequestHelper::defaultAppContextParameters(),
          ResponseCallback([weak, error, callback](std::optional<std::string>, std::optional<HttpResponseInfo> response,
                                                   std::optional<std::string>) {
            // No response at all gives status 0, which is reported as Unknown.
            const int status = response ? response->statusCode : 0;
            // Observers hear every status, including 0 and failures.
            notifySdkActivity([status](ISdkActivityObserver& o) { o.errorNoticeSent(status); });
            if (status == 200 || status == 201) {
              callback(std::optional<std::string>("Success"));
              // Only the record the service took leaves the store: the
              // others were not sent (another version, too old) or are still
              // on their way, and their answer decides for them.
              // Removed on disk at once: a record the service took must not
              // come back after a kill and be sent a second time.
              if (auto self = weak.lock()) {
                // Every stored record equal to the captured copy is removed, not just the first
                // one.
                self->errorManager_.removeWhere([&](const MurroError& e) { return e == error; });
                self->errorManager_.synchronize();
              }
            } else if (status == 422) {
              // A refused record stays stored, so the next tick sends it again.
              callback(fail(ErrorUploaderError::MalformedPayload));
            } else if (status == 500) {
              callback(fail(ErrorUploaderError::ExceptionOccurred));
            } else {
              callback(fail(ErrorUploaderError::Unknown));
            }
          }));
    }
  });
}

}  // namespace murro
