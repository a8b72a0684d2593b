/*
 * Fetches the geofence trigger list for a location from the survey service and tells registered
 * listeners the refresh period and distance that come with it. A process-wide instance is kept
 * behind its own mutex through instance and setInstance. Listeners live in a vector guarded by
 * mutex_. downloadGeofences signs a JWT and sends a GET carrying the location and identity. Its
 * answer handler decodes with decodeTriggerRoot and passes either the trigger list or a
 * SurveyGeofenceDownloaderError to the caller's callback.
 */
#include "geofences/SurveyGeofenceDownloader.h"

#include <algorithm>

#include "app/AppIdentity.h"
#include "base/Utf8.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "net/JWTClaims.h"
#include "surveys/ServiceRequest.h"

namespace murro {
namespace {

constexpr const char* kDownload = "downloadGeofences(location:_:)";

// Allocated with new and never deleted, so calls made while the program exits still find the mutex
// and the slot.
std::mutex& instanceMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<SurveyGeofenceDownloader>& instanceSlot() {
  static auto* slot = new std::shared_ptr<SurveyGeofenceDownloader>();
  return *slot;
}

}  // namespace

const char* describe(SurveyGeofenceDownloaderError error) {
  switch (error) {
    case SurveyGeofenceDownloaderError::jwtNotSigned:
      return "jwtNotSigned";
    case SurveyGeofenceDownloaderError::dataResponseWasNil:
      return "dataResponseWasNil";
    case SurveyGeofenceDownloaderError::noData:
      return "noData";
  }
  // Reached only by a value outside the enumerators.
  return "noData";
}

SurveyGeofenceDownloader::SurveyGeofenceDownloader(std::shared_ptr<IHttpRequestHelper> requestHelper,
                                                   std::shared_ptr<IJWTHelper> jwtHelper)
    : requestHelper_(std::move(requestHelper)), jwtHelper_(std::move(jwtHelper)) {}

std::shared_ptr<SurveyGeofenceDownloader> SurveyGeofenceDownloader::instance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  return instanceSlot();
}

void SurveyGeofenceDownloader::setInstance(std::shared_ptr<SurveyGeofenceDownloader> downloader) {
  std::lock_guard<std::mutex> lock(instanceMutex());
  instanceSlot() = std::move(downloader);
}

void SurveyGeofenceDownloader::sendGeofenceIntervalUpdatesTo(std::shared_ptr<GeofenceIntervalCallback> listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing first means that registering the same pointer again moves it to the end instead of
  // adding a duplicate. Listeners are compared by pointer.
  std::erase(listeners_, listener);
  listeners_.push_back(std::move(listener));
}

void SurveyGeofenceDownloader::stopSendingGeofenceIntervalUpdatesTo(
    const std::shared_ptr<GeofenceIntervalCallback>& listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(listeners_, listener);
}

// The list is copied under the lock so that listeners are called without holding mutex_. A
// listener can then unregister itself from inside its own callback without deadlocking on the
// non-recursive mutex.
std::vector<std::shared_ptr<GeofenceIntervalCallback>> SurveyGeofenceDownloader::listenersNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_;
}

void SurveyGeofenceDownloader::downloadGeofences(double latitude, double longitude,
                                                 std::function<void(GeofenceDownloadResult)> callback) {
  const auto token = jwtHelper_->buildJWT(JWTClaims::instance());
  if (!token) {
    callback(fail(SurveyGeofenceDownloaderError::jwtNotSigned));
    return;
  }
  auto made = surveyServiceRequest(&DeploymentSettings::surveyServiceUrl, kTriggersPath, "GET", kDownload,
                                   kTriggersAnswerBytes);
  if (!made) {
    callback(fail(SurveyGeofenceDownloaderError::dataResponseWasNil));
    return;
  }
  QueryParameters parameters;
  parameters["lat"] = latitude;
  parameters["lng"] = longitude;
  parameters["user_id"] = AppIdentity::userId();
  parameters["platform"] = std::string("1");
  parameters["app_id"] = AppIdentity::appId();
  parameters["access_id"] = jwtHelper_->accessId();
  parameters["jwt"] = *token;
  const std::string url = made->url;
  // The listeners are taken when the answer comes: one that registered
  // meanwhile hears of it, as it would from a later answer.
  requestHelper_->sendRequest(
      std::move(*made), parameters,
      ResponseCallback([weak = weak_from_this(), url, callback = std::move(callback)](
                           std::optional<std::string> data, std::optional<HttpResponseInfo> response,
                           std::optional<std::string> error) {
        if (error) {
          MURRO_TRACE_ERROR(kDownload, *error);
          // Each failure path empties data, so the single check below reports all of them as
          // dataResponseWasNil. A 200 answer without a body ends up there too.
          data.reset();
        } else if (!response) {
          MURRO_TRACE_ERROR(kDownload, "Received non-HTTP response.");
          data.reset();
        } else if (response->statusCode != 200) {
          MURRO_TRACE_ERROR(kDownload, "Error. Received " + std::to_string(response->statusCode) + " from " + url);
          data.reset();
        } else {
          MURRO_TRACE(kDownload, "Received HTTP " + std::to_string(response->statusCode) + ".");
        }
        if (!data) {
          callback(fail(SurveyGeofenceDownloaderError::dataResponseWasNil));
          return;
        }
        MURRO_TRACE(kDownload, repairedUtf8(*data));
        LeftOutElements leftOut;
        auto root = decodeTriggerRoot(*data, &leftOut);
        if (!root) {
          MURRO_TRACE(kDownload, "Geofence Decoding Error " + root.error());
          // A decoding failure and a missing triggers key both report noData. An empty trigger
          // list succeeds.
          callback(fail(SurveyGeofenceDownloaderError::noData));
          return;
        }
        // One error for the answer, however many of its triggers were bad.
        if (!leftOut.empty())
          MURRO_TRACE_ERROR(kDownload, "Left out " + std::to_string(leftOut.count()) +
                                           " triggers of the answer: " + leftOut.describe());
        if (!root.value().triggers) {
          callback(fail(SurveyGeofenceDownloaderError::noData));
          return;
        }
        // Listeners hear only when both values are present. Minutes are turned into seconds:
        // refreshTimeM 15 gives 900, and a distance of 500 gives 500.0.
        if (root.value().refreshDistanceMeters && root.value().refreshTimeM) {
          const double time = static_cast<double>(*root.value().refreshTimeM) * 60;
          const double distance = static_cast<double>(*root.value().refreshDistanceMeters);
          if (auto self = weak.lock())
            for (const auto& listener : self->listenersNow()) listener->didUpdateRefreshValuesTo(time, distance);
        }
        // The caller's callback runs after the listeners have been told.
        callback(std::move(*root.value().triggers));
      }));
}

}  // namespace murro
