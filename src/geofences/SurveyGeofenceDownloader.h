#pragma once
// Fetches the survey service's geofence triggers around a location ("GET
// /api/v1/triggers/active"), tells its listeners the refresh values the
// answer carries, and hands the triggers back.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Result.h"
#include "geofences/RtsGeofenceTrigger.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"

namespace murro {

enum class SurveyGeofenceDownloaderError { jwtNotSigned, dataResponseWasNil, noData };
const char* describe(SurveyGeofenceDownloaderError error);

// The geofence manager: told when the service changes how often (seconds) and
// after how far (metres) the triggers are to be fetched again.
class GeofenceIntervalCallback {
 public:
  virtual ~GeofenceIntervalCallback() = default;
  virtual void didUpdateRefreshValuesTo(double newTime, double newDistance) = 0;
};

using GeofenceDownloadResult = Result<std::vector<RtsGeofenceTrigger>, SurveyGeofenceDownloaderError>;

class ISurveyGeofenceDownloader {
 public:
  virtual ~ISurveyGeofenceDownloader() = default;
  // Calls back exactly once, on the HTTP completion thread or the caller's.
  virtual void downloadGeofences(double latitude, double longitude,
                                 std::function<void(GeofenceDownloadResult)> callback) = 0;
  // Registering again moves the listener to the end; it is never held twice.
  virtual void sendGeofenceIntervalUpdatesTo(std::shared_ptr<GeofenceIntervalCallback> listener) = 0;
  virtual void stopSendingGeofenceIntervalUpdatesTo(const std::shared_ptr<GeofenceIntervalCallback>& listener) = 0;
};

class SurveyGeofenceDownloader final : public ISurveyGeofenceDownloader,
                                       public std::enable_shared_from_this<SurveyGeofenceDownloader> {
 public:
  static constexpr const char* kTriggersPath = "/api/v1/triggers/active";

  SurveyGeofenceDownloader(std::shared_ptr<IHttpRequestHelper> requestHelper, std::shared_ptr<IJWTHelper> jwtHelper);

  void downloadGeofences(double latitude, double longitude,
                         std::function<void(GeofenceDownloadResult)> callback) override;
  void sendGeofenceIntervalUpdatesTo(std::shared_ptr<GeofenceIntervalCallback> listener) override;
  void stopSendingGeofenceIntervalUpdatesTo(const std::shared_ptr<GeofenceIntervalCallback>& listener) override;

  // The process's downloader for the host's forced geofence download; none
  // until the SDK's components are built.
  static std::shared_ptr<SurveyGeofenceDownloader> instance();
  static void setInstance(std::shared_ptr<SurveyGeofenceDownloader> downloader);

 private:
  std::vector<std::shared_ptr<GeofenceIntervalCallback>> listenersNow() const;

  const std::shared_ptr<IHttpRequestHelper> requestHelper_;
  const std::shared_ptr<IJWTHelper> jwtHelper_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<GeofenceIntervalCallback>> listeners_;  // GUARDED_BY(mutex_)
};

}  // namespace murro
