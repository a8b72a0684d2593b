#pragma once
// An offline reverse geocoder: the nearest US ZIP-code centroid of the data
// file the build makes from the npm package "zipcodes" (ZipCodeData.h). The
// same coordinates always give the same placemark; nothing goes over the
// network.
//
// The data file belongs to the installation, beside the library: the first
// of the candidate paths that exists is read, once, when the SDK starts (or
// at the first request, whichever comes first). A missing, unreadable or
// damaged file is not looked for again: every request then fails with the
// same clear error, so callers keep their files and retry rather than
// annotate with nothing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murropellik/Export.h"
#include "platform/Dispatch.h"
#include "platform/Geocoding.h"
#include "platform/posix/ZipCodeData.h"

namespace murro {

class ZipCodeGeocoder final : public ICLGeocoder,
                              public IGeocoderDataFile,
                              public std::enable_shared_from_this<ZipCodeGeocoder> {
 public:
  // `dataPaths`: where to look for the data file, in order (at least one).
  // `queue` runs the look-ups and the completions.
  ZipCodeGeocoder(std::vector<std::string> dataPaths, std::shared_ptr<ISerialQueue> queue);
  ZipCodeGeocoder(std::string dataPath, std::shared_ptr<ISerialQueue> queue)
      : ZipCodeGeocoder(std::vector<std::string>{std::move(dataPath)}, std::move(queue)) {}
  ~ZipCodeGeocoder() override;

  void reverseGeocodeLocation(double latitude, double longitude,
                              std::function<void(Result<std::vector<Placemark>>)> completionHandler) override;

  bool useDataFile(const std::string& path) override;
  GeocoderDataStatus loadData() override;

  // Beyond this distance from every ZIP centroid a position is not in any
  // ZIP area the data knows (abroad, at sea): no placemark rather than a
  // wrong one.
  static constexpr double kMaxDistanceMetres = 200000;

 private:
  Result<std::vector<Placemark>> lookUp(double latitude, double longitude);
  const GeocoderDataStatus& loaded();

  const std::shared_ptr<ISerialQueue> queue_;
  std::mutex pathsMutex_;
  std::vector<std::string> dataPaths_;  // guarded by pathsMutex_
  bool loadStarted_ = false;            // guarded by pathsMutex_
  std::once_flag loadOnce_;
  // Written once inside loadOnce_, read only after it.
  GeocoderDataStatus status_;
  std::optional<ZipCodeData> data_;
};

// Where the data file is looked for by default (InstalledData.h): the share
// directory that belongs to the library or executable this code runs in
// (<prefix>/lib/libmurropellik.so and <prefix>/bin/<program> both look in
// <prefix>/share/murropellik/zipcodes.bin), then the build tree's copy.
// Exported from the shared library although internal, so that the install
// test can ask an installed copy where it looks for its data.
MURRO_API std::vector<std::string> defaultGeocoderDataPaths();

}  // namespace murro
