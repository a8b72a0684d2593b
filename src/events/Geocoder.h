#pragma once
// Turns a visit position into a small address record through the platform's
// reverse geocoder: the first placemark's address under the SDK's own keys,
// without the street for positions that were coarsened near home.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/PlistValue.h"
#include "base/Result.h"
#include "events/LocationReadingFromEventFile.h"
#include "platform/Geocoding.h"

namespace murro {

class IGeocoder {
 public:
  virtual ~IGeocoder() = default;
  // `callback` runs once, on the platform geocoder's thread: the record
  // (possibly empty) or the geocoder's error.
  virtual void reverseGeocode(const LocationReadingFromEventFile& reading,
                              std::function<void(Result<PlistDict>)> callback) = 0;
};

class Geocoder final : public IGeocoder {
 public:
  explicit Geocoder(std::shared_ptr<ICLGeocoder> clGeocoder);

  void reverseGeocode(const LocationReadingFromEventFile& reading,
                      std::function<void(Result<PlistDict>)> callback) override;
  std::string description() const { return "Geocoder"; }

  // The record of the first placemark; empty when there is none or it has
  // no address.
  static PlistDict processPlacemarks(const std::vector<Placemark>& placemarks, bool obfuscated);

 private:
  const std::shared_ptr<ICLGeocoder> clGeocoder_;
};

}  // namespace murro
