#pragma once
// An offline reverse geocoder: the nearest US ZIP-code centroid of the npm
// package "zipcodes" (installed by scripts/setup, never committed), found
// with a k-d tree over points on the unit sphere. The same coordinates always
// give the same placemark; nothing goes over the network.
//
// The data set is read on the geocoder's own queue at the first request, not
// at start: a host that never annotates a file never pays for it. A data set
// that is missing or unreadable fails every request with a clear error (and
// is looked for again at the next request), so callers keep their files and
// retry rather than annotate with nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Geocoding.h"

namespace murro {

class ZipCodeIndex;

class ZipCodeGeocoder final : public ICLGeocoder, public std::enable_shared_from_this<ZipCodeGeocoder> {
 public:
  // `queue` runs the loading, the look-ups and the completions.
  ZipCodeGeocoder(std::string dataPath, std::shared_ptr<ISerialQueue> queue);
  ~ZipCodeGeocoder() override;

  void reverseGeocodeLocation(double latitude, double longitude,
                              std::function<void(Result<std::vector<Placemark>>)> completionHandler) override;

  const std::string& dataPath() const { return dataPath_; }

  // Beyond this distance from every ZIP centroid a position is not in any
  // ZIP area the data knows (abroad, at sea): no placemark rather than a
  // wrong one.
  static constexpr double kMaxDistanceMetres = 200000;

 private:
  Result<std::vector<Placemark>> lookUp(double latitude, double longitude);

  const std::string dataPath_;
  const std::shared_ptr<ISerialQueue> queue_;
  // Touched only on `queue_`.
  std::unique_ptr<ZipCodeIndex> index_;
};

// The ZIP centroids of the data set's text (the package's "codes.js"): its
// object after "exports.codes = ", read as a stream so only the compact
// index stays in memory. An error for text that holds no usable entry.
Result<std::unique_ptr<ZipCodeIndex>> parseZipCodeIndex(std::string_view text);

// Where the build found the data set (<repository>/node_modules/zipcodes/...).
std::string defaultZipCodeDataPath();

}  // namespace murro
