/*
 * Sends the device-info request to the configuration endpoint and acts on the answer. log picks
 * its path from the stored initial-download status. If the status is absent or "I", log sends the
 * initial request, which then records "C" or "I". Otherwise a request goes out only once the
 * stored next fire date has passed, and a good answer moves that date and follows the remote
 * switch through reactivateSDK. sendRequest parses and persists each answer, then hands it to the
 * callback and to the receiver set through setConfigurationReceiver.
 */
#include "sdk/LogDeviceInfoScheduler.h"

#include <cstdio>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/Configuration.h"
#include "config/ConfigurationDownloader.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "geofences/SurveyGeofenceManager.h"
#include "net/AnswerLimits.h"
#include "scheduling/Alarms.h"
#include "sdk/PellikSdk.h"
#include "sdk/RunnerContext.h"

namespace murro {
namespace {

constexpr const char* kLogFunction = "log(sendNotifications:notificationDelegate:queryStringParams:)";
// How the download failure reads where an error's description is printed.
constexpr const char* kDownloadFailureDescription =
    "The operation couldn\u2019t be completed. (MurroPellikLib.LogDeviceInfoDownloadError error 0.)";

}  // namespace

LogDeviceInfoScheduler::LogDeviceInfoScheduler(double interval, std::shared_ptr<IDefaultsStore> defaults,
                                               std::shared_ptr<IHttpRequestHelper> httpRequestHelper)
    : interval_(interval), defaults_(std::move(defaults)), httpRequestHelper_(std::move(httpRequestHelper)) {}

Date LogDeviceInfoScheduler::nextAlarmFireDate() {
  // A stored value that is not a date is treated as absent and is overwritten.
  auto stored = defaults_->objectForKey(keys::kLogDeviceNextFireDate);
  if (stored && stored->isDate()) return *stored->asDate();
  // With no stored date, the first regular report is due 604800 seconds (seven days) after the
  // first call. The date is stored so that later calls agree on it.
  Date next = AppClock::now() + secondsDuration(604800);
  setNextAlarmFireDate(next);
  return next;
}

void LogDeviceInfoScheduler::setNextAlarmFireDate(Date date) {
  defaults_->setObject(keys::kLogDeviceNextFireDate, date);
}

void LogDeviceInfoScheduler::log(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> delegate,
                                 std::optional<QueryParameters> params) {
  const Date now = AppClock::now();
  auto status = defaults_->stringForKey(keys::kInitialConfigDownloadStatus);
  // Every call sends the initial request until an answer records "C". After that, calls go through
  // the fire-date check.
  if (!status || *status == "I") {
    MURRO_TRACE(kLogFunction, "Will perform initial configuration download request.");
    notifySdkActivity([](ISdkActivityObserver& o) { o.deviceInfoRequested(); });
    auto defaults = defaults_;
    // The first answer's intervals apply at once, but not its on/off switch:
    // that is the regular report's to follow.
    sendRequest(std::move(params), false, [defaults](std::optional<Configuration> config) {
      if (config) {
        // The real-time survey settings fall back to the default configuration's section when the
        // answer has none. The geofence manager is started only when that section exists and
        // enables them.
        const auto rts = config->realTimeSurveys ? config->realTimeSurveys
                                                 : ConfigurationManager::defaultConfiguration().realTimeSurveys;
        if (rts && rts->realTimeSurveysEnabled.value_or(false)) RunnerContext::shared().geofenceManager->start();
        MURRO_TRACE("log(sendNotifications:notificationDelegate:queryStringParams:)",
                    "Successfully downloaded the initial config");
        defaults->setObject(keys::kInitialConfigDownloadStatus, "C");
      } else {
        MURRO_TRACE_ERROR("log(sendNotifications:notificationDelegate:queryStringParams:)",
                          std::string("Error on doing initial config download: ") + kDownloadFailureDescription);
        // A failure keeps the status at "I", so the next log call tries the initial request again.
        defaults->setObject(keys::kInitialConfigDownloadStatus, "I");
      }
      defaults->synchronize();
    });
    return;
  }
  if (now >= nextAlarmFireDate()) {
    MURRO_TRACE(kLogFunction, "Will perform configuration download request.");
    notifySdkActivity([](ISdkActivityObserver& o) { o.deviceInfoRequested(); });
    auto defaults = defaults_;
    const double interval = interval_;
    sendRequest(std::move(params), true,
                [defaults, interval, sendNotifications, delegate](std::optional<Configuration> config) {
                  // A failed answer leaves the fire date unchanged, so the next log call sends
                  // again.
                  if (!config) {
                    MURRO_TRACE_ERROR("log(sendNotifications:notificationDelegate:queryStringParams:)",
                                      std::string("Error logging device info: ") + kDownloadFailureDescription);
                    return;
                  }
                  MURRO_TRACE("log(sendNotifications:notificationDelegate:queryStringParams:)",
                              "Successfully logged device info.");
                  // The next date counts from the answer's arrival, not from when log was called.
                  defaults->setObject(keys::kLogDeviceNextFireDate, AppClock::now() + secondsDuration(interval));
                  reactivateSDK(*config, sendNotifications, delegate);
                });
    return;
  }
  char days[32];
  // Example: an interval_ of 259200 seconds prints as "3.0" days.
  std::snprintf(days, sizeof days, "%.1f", interval_ / 86400.0);
  MURRO_TRACE(kLogFunction, std::string("Ignoring log device info request. Has not been ") + days +
                                " days since last last log device info request");
}

void LogDeviceInfoScheduler::sendRequest(std::optional<QueryParameters> params, bool withRemoteSwitch,
                                         std::function<void(std::optional<Configuration>)> callback) {
  auto url = configurationEndpointUrl();
  // Without an endpoint the callback is never called. The initial status stays as it was, and the
  // next log call tries again.
  if (!url) {
    MURRO_TRACE_ERROR("sendRequest(with:callback:)", "No configuration service is set in the deployment settings");
    return;
  }
  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  request.timeout = std::chrono::seconds(60);
  // Answered with a configuration document, like the configuration pull.
  request.maxAnswerBytes = kConfigurationAnswerBytes;
  request.redirects = RedirectPolicy::anyOrigin;
  // The callback captures the shared mutex and receiver slot instead of this, so an answer that
  // arrives after the scheduler is gone still reads the latest receiver that was set.
  httpRequestHelper_->sendRequest(
      std::move(request), std::move(params),
      SimpleCallback([callback = std::move(callback), withRemoteSwitch, mutex = receiverMutex_,
                      receiver = receiver_](std::optional<std::string> data) {
        if (!data) {
          callback(std::nullopt);
          return;
        }
        // The persisted configuration is read before the answer is parsed and written, so the
        // receiver gets the document that the answer replaces as previous.
        const Configuration previous = ConfigurationManager::readPersistedConfiguration();
        auto config = ConfigurationManager::instance()->parse(*data);
        if (!config) {
          callback(std::nullopt);
          return;
        }
        // Only an answer that parses is persisted. One that fails to parse reaches the callback as
        // nullopt, just like a failed request.
        PropertyListHelper::write(*config);
        callback(config);
        // Applied as a pulled document is, at once: a fresh install would
        // otherwise run on the built-in intervals (a two-day survey alarm,
        // a four-hour upload) until its first pull, hours later. After the
        // callback, so that the initial download is marked done before any
        // listener restarts the SDK and asks again. The initial answer
        // leaves the on/off switch to the regular report.
        ConfigurationReceiver apply;
        {
          // The receiver is copied under the lock and called outside it, so a receiver that calls
          // setConfigurationReceiver does not block on this mutex.
          std::lock_guard<std::mutex> lock(*mutex);
          apply = *receiver;
        }
        if (apply) apply(*config, previous, withRemoteSwitch);
      }));
}

void LogDeviceInfoScheduler::setConfigurationReceiver(ConfigurationReceiver receiver) {
  std::lock_guard<std::mutex> lock(*receiverMutex_);
  *receiver_ = std::move(receiver);
}

void LogDeviceInfoScheduler::reactivateSDK(const Configuration& configuration, bool sendNotifications,
                                           std::shared_ptr<MurroNotificationDelegate> delegate) {
  // The switch reads as off when isSdkActive is absent. For such an answer, the log line says
  // deactivating and followRemoteSwitch stops the SDK.
  MURRO_TRACE("reactivateSDK(_:sendNotifications:notificationDelegate:)",
              PellikSdk::remoteSwitchIsOn(configuration) ? "Reactivating SDK from Log Device Info Scheduler."
                                                         : "Deactivating SDK from Log Device Info Scheduler.");
  PellikSdk::followRemoteSwitch(configuration, sendNotifications, std::move(delegate));
}

}  // namespace murro
