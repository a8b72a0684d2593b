#pragma once
// The platform's reverse geocoder: coordinates in, placemarks out. The
// completion runs exactly once, on a thread of the geocoder's own (never
// inside the call), with the placemarks (possibly none) or an error text.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/PlistValue.h"
#include "base/Result.h"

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

// Where an offline geocoder's data came from and whether it can answer.
struct GeocoderDataStatus {
  // The file read; when none of the places looked at held one, all of them.
  std::string path;
  // Why the geocoder cannot answer; none when it can.
  std::optional<std::string> error;
};

// A geocoder that answers from a data file installed with the SDK rather
// than from a service. The composition root points it at the file the
// deployment names and has it checked when the SDK starts, so that a broken
// installation shows at once instead of as event files that wait days for
// their annotation.
class IGeocoderDataFile {
 public:
  virtual ~IGeocoderDataFile() = default;
  // Reads `path` instead of the default places. Only before the data is
  // loaded: afterwards nothing changes and the answer is false.
  virtual bool useDataFile(const std::string& path) = 0;
  // Loads the data unless that happened already (once per geocoder, failure
  // included) and says where from and whether it is usable. Any thread; the
  // first call blocks while the file is read and checked.
  virtual GeocoderDataStatus loadData() = 0;
};

}  // namespace murro
