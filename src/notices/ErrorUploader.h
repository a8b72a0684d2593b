#pragma once
// Sends the SDK's stored errors, one notice each, to the outside
// error-monitoring service the configuration names, on an alarm that runs
// only while the configuration asks for errors ("error" level, a URL and a
// period). A record the service accepted leaves the store; the others wait
// for the next firing.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Result.h"
#include "config/ConfigurationChangeListener.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "net/HttpRequestHelper.h"
#include "notices/HoneybadgerRequestBuilder.h"
#include "scheduling/Alarms.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {

enum class ErrorUploaderError { MalformedPayload, ExceptionOccurred, Unknown };
const char* describe(ErrorUploaderError error);

using ErrorUploadCallback = std::function<void(Result<std::optional<std::string>, ErrorUploaderError>)>;

class IErrorUploader {
 public:
  virtual ~IErrorUploader() = default;
  // Calls back once per notice sent, on the HTTP completion thread; not at
  // all when no stored record is of this SDK version and younger than 30 days.
  virtual void uploadErrors(const std::string& url, ErrorUploadCallback callback) = 0;
};

class ErrorUploader final : public IErrorUploader,
                            public ConfigurationChangeListener,
                            public std::enable_shared_from_this<ErrorUploader> {
 public:
  static constexpr const char* kAlarmKey = "tavlo:error_uploader:alarm";
  static constexpr double kLongestAge = 2592000;  // seconds: older records are not sent

  ErrorUploader(std::shared_ptr<IScheduler> scheduler, std::shared_ptr<IAlarmFactory> alarmFactory,
                std::shared_ptr<IHttpRequestHelper> httpHelper, DefaultsManager<MurroError>& errorManager,
                std::shared_ptr<IHoneybadgerRequestBuilder> requestBuilder,
                std::shared_ptr<IOperationDispatcher> dispatcher, std::shared_ptr<IDefaultsStore> defaults);

  // What construction does where the uploader can hold itself weakly: offer
  // the pending errors once, then follow the current configuration.
  void begin();

  void onConfigChange(const Configuration& config) override;
  void uploadErrors(const std::string& url, ErrorUploadCallback callback) override;

  std::shared_ptr<IRepeatableAlarm> alarm() const;

 private:
  void start(const Configuration& config);
  void stop();
  void checkPendingErrors();

  const std::shared_ptr<IScheduler> scheduler_;
  const std::shared_ptr<IAlarmFactory> alarmFactory_;
  const std::shared_ptr<IHttpRequestHelper> httpHelper_;
  DefaultsManager<MurroError>& errorManager_;
  const std::shared_ptr<IHoneybadgerRequestBuilder> requestBuilder_;
  const std::shared_ptr<IOperationDispatcher> dispatcher_;
  const std::shared_ptr<IDefaultsStore> defaults_;
  mutable std::mutex mutex_;
  std::shared_ptr<IRepeatableAlarm> alarm_;  // GUARDED_BY(mutex_)
};

}  // namespace murro
