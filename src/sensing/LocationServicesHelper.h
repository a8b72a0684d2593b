#pragma once
// The class-level state of the location service: authorization and whether
// location services are on at all. Components read it through this helper so
// tests can state it without a platform.
#include <memory>

#include "platform/LocationService.h"

namespace murro {

class ILocationServicesHelper {
 public:
  virtual ~ILocationServicesHelper() = default;
  virtual LocationAuthorizationStatus locationAuthorizationStatus() const = 0;
  virtual bool locationServicesEnabled() const = 0;
};

class LocationServicesHelper final : public ILocationServicesHelper {
 public:
  // Null: the installed platform's location service, looked up on each call.
  explicit LocationServicesHelper(std::shared_ptr<ILocationService> service = nullptr);
  LocationAuthorizationStatus locationAuthorizationStatus() const override;
  bool locationServicesEnabled() const override;

 private:
  ILocationService& service() const;
  const std::shared_ptr<ILocationService> service_;
};

}  // namespace murro
