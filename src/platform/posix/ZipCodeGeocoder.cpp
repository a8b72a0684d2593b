#include "platform/posix/ZipCodeGeocoder.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace murro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFileName = "zipcodes.bin";

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : ", ") + p;
  return out;
}

struct RunningObject {
  std::uintptr_t address = 0;
  std::string path;
  bool found = false;
};

int findObject(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* object = static_cast<RunningObject*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (object->address >= start && object->address < start + segment.p_memsz) {
      object->path = info->dlpi_name ? info->dlpi_name : "";
      object->found = true;
      return 1;
    }
  }
  return 0;
}

// The file of the shared library or executable this code was linked into.
// The loader names the main program by no name at all (dladdr would give its
// argv[0], which may be relative or bare), so that one comes from /proc.
std::optional<fs::path> runningObjectFile() {
  RunningObject object;
  object.address = reinterpret_cast<std::uintptr_t>(&defaultGeocoderDataPaths);
  ::dl_iterate_phdr(findObject, &object);
  if (!object.found) return std::nullopt;
  if (object.path.empty()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  }
  return fs::path(object.path);
}

}  // namespace

std::vector<std::string> defaultGeocoderDataPaths() {
  std::vector<std::string> paths;
  auto add = [&paths](const fs::path& p) {
    const std::string text = p.lexically_normal().string();
    if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(text);
  };
  if (auto object = runningObjectFile()) {
    std::error_code ec;
    fs::path dir = fs::absolute(*object, ec).parent_path();
    if (!ec) {
      // The install tree's relation of bin/ and lib/ to share/, as CMake set it.
      add(dir / MURRO_DATA_DIR_FROM_BINDIR / kDataFileName);
      add(dir / MURRO_DATA_DIR_FROM_LIBDIR / kDataFileName);
    }
  }
  add(fs::path(MURRO_BUILD_DATA_DIR) / kDataFileName);
  return paths;
}

ZipCodeGeocoder::ZipCodeGeocoder(std::vector<std::string> dataPaths, std::shared_ptr<ISerialQueue> queue)
    : queue_(std::move(queue)), dataPaths_(std::move(dataPaths)) {}

ZipCodeGeocoder::~ZipCodeGeocoder() = default;

bool ZipCodeGeocoder::useDataFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathsMutex_);
  if (loadStarted_) return false;
  dataPaths_ = {path};
  return true;
}

GeocoderDataStatus ZipCodeGeocoder::loadData() { return loaded(); }

const GeocoderDataStatus& ZipCodeGeocoder::loaded() {
  std::call_once(loadOnce_, [this] {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    loadStarted_ = true;
    // The first place that holds a file decides: a damaged installed file
    // is an error to see, not a reason to answer from some other copy.
    for (const auto& path : dataPaths_) {
      std::error_code ec;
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
  queue_->async([self = shared_from_this(), latitude, longitude, handler = std::move(completionHandler)] {
    handler(self->lookUp(latitude, longitude));
  });
}

Result<std::vector<Placemark>> ZipCodeGeocoder::lookUp(double latitude, double longitude) {
  if (const auto& status = loaded(); status.error) return fail(*status.error);
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return fail(std::string("coordinates out of range"));
  std::vector<Placemark> placemarks;
  const ZipCodeMatch match = data_->nearest(latitude, longitude);
  if (match.distanceMetres > kMaxDistanceMetres) return placemarks;
  Placemark placemark;
  placemark.addressDictionary = PlistDict{
      {"City", match.city},
      {"State", match.state},
      {"ZIP", match.zip},
      {"CountryCode", "US"},
      {"Country", "United States"},
  };
  placemarks.push_back(std::move(placemark));
  return placemarks;
}

}  // namespace murro
