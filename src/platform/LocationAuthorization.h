#pragma once
// What the start checks ask of the location service. The full location
// interface (updates, visits, significant changes) builds on this.
namespace murro {

enum class AccuracyAuthorization { fullAccuracy, reducedAccuracy };

class ILocationAuthorization {
 public:
  virtual ~ILocationAuthorization() = default;
  virtual AccuracyAuthorization accuracyAuthorization() const = 0;
  virtual bool locationServicesEnabled() const = 0;
};

}  // namespace murro
