#pragma once
// The platform's reverse geocoder: coordinates in, placemarks out. The
// completion runs exactly once, on a thread of the geocoder's own (never
// inside the call), with the placemarks (possibly none) or an error text.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/Result.h"

namespace murro {

struct Placemark {
  // The address fields under the platform's own keys ("City", "State",
  // "ZIP", ...); none when the platform gave the placemark no address.
  std::optional<PlistDict> addressDictionary;
};

class ICLGeocoder {
 public:
  virtual ~ICLGeocoder() = default;
  virtual void reverseGeocodeLocation(double latitude, double longitude,
                                      std::function<void(Result<std::vector<Placemark>>)> completionHandler) = 0;
};

}  // namespace murro
