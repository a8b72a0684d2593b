#pragma once
// What the user has granted: whether positions are precise and whether the
// SDK may locate the device in the background. The start checks only need to
// know whether the accuracy is reduced.
#include <memory>
#include <optional>

#include "platform/LocationService.h"
#include "sensing/LocationServicesHelper.h"

namespace murro {

// Where a request for location permission stands.
enum class LocationRequestStatus { notRequested, denied, whenInUse, always };

class ILocationPermissionChecker {
 public:
  virtual ~ILocationPermissionChecker() = default;
  // None before the platform offered a choice of accuracy (version 14).
  virtual std::optional<bool> isPrecisionLocationOn() = 0;
  // "Always" authorization with precise positions.
  virtual bool isLocationFullPermissionGranted() = 0;
  virtual LocationRequestStatus getLocationRequestStatus() = 0;
};

class LocationPermissionChecker final : public ILocationPermissionChecker {
 public:
  LocationPermissionChecker(std::shared_ptr<IPlatformLocationManager> manager,
                            std::shared_ptr<ILocationServicesHelper> services);
  // With its own platform location manager; made on first use.
  static std::shared_ptr<LocationPermissionChecker> instance();

  std::optional<bool> isPrecisionLocationOn() override;
  bool isLocationFullPermissionGranted() override;
  LocationRequestStatus getLocationRequestStatus() override;

 private:
  const std::shared_ptr<IPlatformLocationManager> manager_;
  const std::shared_ptr<ILocationServicesHelper> services_;
};

}  // namespace murro
