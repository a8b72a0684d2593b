/*
 * Answers reverse-geocoding requests from the nearest ZIP centroid in a local data file. The file
 * is loaded at most once, by loadData or by the first look-up, from the first candidate path that
 * exists; until that load starts, useDataFile may replace the candidates. Each request runs on the
 * serial queue, which keeps the geocoder alive through shared_from_this. The handler then gets one
 * placemark, none when the centroid is too far away, or the load error.
 */
#include "platform/posix/ZipCodeGeocoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "platform/posix/InstalledData.h"

namespace murro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFileName = "zipcodes.bin";

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::vector<std::string> defaultGeocoderDataPaths() { return installedDataFilePaths(kDataFileName); }

ZipCodeGeocoder::ZipCodeGeocoder(std::vector<std::string> dataPaths, std::shared_ptr<ISerialQueue> queue)
    : queue_(std::move(queue)), dataPaths_(std::move(dataPaths)) {}

ZipCodeGeocoder::~ZipCodeGeocoder() = default;

bool ZipCodeGeocoder::useDataFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathsMutex_);
  // Once loading has started, the path list is frozen and a new path is refused.
  if (loadStarted_) return false;
  dataPaths_ = {path};
  return true;
}

GeocoderDataStatus ZipCodeGeocoder::loadData() { return loaded(); }

const GeocoderDataStatus& ZipCodeGeocoder::loaded() {
  std::call_once(loadOnce_, [this] {
    // Taking pathsMutex_ inside call_once orders the load against useDataFile: a path set before
    // this lock is used, and one set after it is refused.
    std::lock_guard<std::mutex> lock(pathsMutex_);
    loadStarted_ = true;
    // The first place that holds a file decides: a damaged installed file
    // is an error to see, not a reason to answer from some other copy.
    for (const auto& path : dataPaths_) {
      std::error_code ec;
      // When existence cannot be determined (ec is set), the path is treated as present, so load
      // reports the real error for it.
      if (!fs::exists(path, ec) && !ec) continue;
      status_.path = path;
      auto loaded = ZipCodeData::load(path);
      if (loaded) {
        data_ = std::move(loaded).value();
      } else {
        status_.error = "offline geocoder data unusable: " + loaded.error();
      }
      return;
    }
    status_.path = joined(dataPaths_);
    status_.error = "offline geocoder data not found (looked for " + status_.path + ")";
  });
  return status_;
}

void ZipCodeGeocoder::reverseGeocodeLocation(double latitude, double longitude,
                                             std::function<void(Result<std::vector<Placemark>>)> completionHandler) {
  // shared_from_this requires this geocoder to be owned by a shared_ptr; the capture keeps it
  // alive until the queued look-up has run.
  queue_->async([self = shared_from_this(), latitude, longitude, handler = std::move(completionHandler)] {
    handler(self->lookUp(latitude, longitude));
  });
}

Result<std::vector<Placemark>> ZipCodeGeocoder::lookUp(double latitude, double longitude) {
  // A failed load gives the same stored error to every request.
  if (const auto& status = loaded(); status.error) return fail(*status.error);
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return fail(std::string("coordinates out of range"));
  std::vector<Placemark> placemarks;
  const ZipCodeMatch match = data_->nearest(latitude, longitude);
  // Beyond kMaxDistanceMetres the answer is an empty list, not an error.
  if (match.distanceMetres > kMaxDistanceMetres) return placemarks;
  Placemark placemark;
  placemark.addressDictionary = PlistDict{
      {"City", match.city},  {"State", match.state},       {"ZIP", match.zip},
      {"CountryCode", "US"}, {"Country", "United States"},
  };
  placemarks.push_back(std::move(placemark));
  return placemarks;
}

}  // namespace murro
