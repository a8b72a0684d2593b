#pragma once
// Continuous fixes for whoever holds an open request. The platform manager
// runs at the finest accuracy any open request asks for and stops when the
// last request goes, so the radio is only on during pulls.
#include <memory>
#include <optional>
#include <vector>

#include "scheduling/OperationDispatcher.h"
#include "sensing/ILocationManager.h"
#include "sensing/LocationServicesHelper.h"

namespace murro {

// The platform's "best" accuracy (a negative desired accuracy).
inline constexpr double kLocationAccuracyBest = -1.0;

// The precision the user granted, as the manager reports it: always
// "Precise" before the platform offered a choice (version 14).
VisitLocationPrecisionType locationPrecisionOf(const IPlatformLocationManager& manager);

class LocationManager final : public ILocationManager,
                              public ILocationManagerDelegate,
                              public std::enable_shared_from_this<LocationManager> {
 public:
  // Requests, the running accuracy and every callback live on `dispatcher`.
  // A null `services` reads the installed platform's location service.
  LocationManager(std::shared_ptr<IPlatformLocationManager> manager, std::shared_ptr<IOperationDispatcher> dispatcher,
                  std::shared_ptr<ILocationServicesHelper> services = nullptr);

  void requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) override;
  void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) override;
  VisitLocationPrecisionType getDeviceLocationPermissionAccuracy() override;
  std::optional<LocationReading> location() override;
  // Both run on the queue; called from elsewhere they are queued there.
  void start(double accuracy) override;
  void stop() override;

  void didChangeAuthorization(LocationAuthorizationStatus status) override;
  void didUpdateLocations(const std::vector<LocationFix>& fixes) override;
  void didFailWithError(const LocationError& error) override;
  void didVisit(const PlatformVisit&) override {}

  // For observation in tests: read on the queue.
  std::optional<double> currentAccuracy() const { return currentAccuracy_; }
  std::size_t requestCount() const { return requests_.size(); }

 private:
  void onQueue(std::function<void(LocationManager&)> work);
  void recompute();
  void startOnQueue(double accuracy);
  void stopOnQueue();
  void authorize(LocationAuthorizationStatus status);

  const std::shared_ptr<IPlatformLocationManager> mgr_;
  const std::shared_ptr<IOperationDispatcher> dispatchQueue_;
  const std::shared_ptr<ILocationServicesHelper> services_;
  // Only touched on dispatchQueue_.
  std::vector<std::shared_ptr<LocationRequest>> requests_;
  std::optional<double> currentAccuracy_;
  bool askedForAlways_ = false;
};

}  // namespace murro
