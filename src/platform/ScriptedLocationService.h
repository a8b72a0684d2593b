#pragma once
// A location service whose fixes, visits and authorization changes are fed by
// its owner: the simulator's trace replay, a test, or the device location
// service of the posix platform, which feeds it what gpsd or GeoClue found.
// It routes what it is fed to the managers that monitor that kind, as a
// phone's service would.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/LocationService.h"

namespace murro {

class ScriptedLocationService final : public ILocationService,
                                      public std::enable_shared_from_this<ScriptedLocationService> {
 public:
  // Distance a device must move before significant-change monitors hear of it.
  static constexpr double kSignificantChangeMetres = 500.0;

  LocationAuthorizationStatus authorizationStatus() const override;
  AccuracyAuthorization accuracyAuthorization() const override;
  bool locationServicesEnabled() const override;
  std::shared_ptr<IPlatformLocationManager> makeManager() override;

  // Scripting. Each call reaches the delegates synchronously on the caller's thread.
  void setAccuracy(AccuracyAuthorization accuracy);
  void setServicesEnabled(bool enabled);
  // Tells every manager with a delegate, as the platform does after a change.
  void setAuthorizationStatus(LocationAuthorizationStatus status);
  // What a request for "always" turns a not-yet-determined status into.
  void setAnswerToAlwaysRequest(LocationAuthorizationStatus answer);
  // Updating managers get every fix; significant-change monitors get it when
  // the device moved far enough since the last one they heard of.
  void deliverFix(const LocationFix& fix);
  void deliverVisit(const PlatformVisit& visit);
  void deliverError(const LocationError& error);

  // Observation for tests and the simulator's report.
  struct Activity {
    int updating = 0;               // managers with continuous updates on
    int monitoringSignificant = 0;  // managers with significant changes on
    int monitoringVisits = 0;       // managers with visits on
    double finestAccuracy = 0;      // smallest desired accuracy among updating managers
  };
  Activity activity() const;
  int alwaysRequests() const;
  // Called when a manager starts or stops updating continuously, on the
  // thread that started or stopped it (with no lock of the service held),
  // so that a feeder can hold its source only while fixes are wanted;
  // activity() has the count. Must be quick. One observer; a later call
  // replaces it.
  void setUpdatingObserver(std::function<void()> observer);

 private:
  class Manager;
  friend class Manager;

  std::vector<std::shared_ptr<Manager>> liveManagers();
  void requestAlways();
  void significantMonitoringStarted(const std::shared_ptr<Manager>& manager);
  void updatingChanged();

  mutable std::mutex mutex_;
  LocationAuthorizationStatus status_ = LocationAuthorizationStatus::authorizedAlways;
  LocationAuthorizationStatus answerToAlways_ = LocationAuthorizationStatus::authorizedAlways;
  AccuracyAuthorization accuracy_ = AccuracyAuthorization::fullAccuracy;
  bool enabled_ = true;
  int alwaysRequests_ = 0;
  std::optional<LocationFix> lastFix_;
  std::vector<std::weak_ptr<Manager>> managers_;
  std::function<void()> updatingObserver_;
};

// Great-circle distance on a sphere; the service only needs it to decide when
// a move is significant.
double roughDistanceMetres(double lat1, double lon1, double lat2, double lon2);

}  // namespace murro
