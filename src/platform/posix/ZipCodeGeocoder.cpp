#include "platform/posix/ZipCodeGeocoder.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <nanoflann.hpp>
#include <nlohmann/json.hpp>

namespace murro {
namespace {

constexpr double kEarthRadiusMetres = 6371008.8;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr std::string_view kCodesMarker = "exports.codes";

struct UnitVector {
  double x, y, z;
};

UnitVector unitVector(double latitude, double longitude) {
  const double lat = latitude * kDegreesToRadians;
  const double lon = longitude * kDegreesToRadians;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// One ZIP area, kept small: forty thousand of them stay in memory.
struct ZipEntry {
  std::uint32_t cityOffset;
  std::uint16_t cityLength;
  char zip[6];
  char state[3];
};

// The fields of one entry while the stream passes through it.
struct PendingEntry {
  std::string zip, city, state, country;
  std::optional<double> latitude, longitude;
  void clear() { *this = PendingEntry{}; }
};

}  // namespace

class ZipCodeIndex {
 public:
  // nanoflann's data-set adaptor.
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const {
    const auto& p = points[i];
    return dim == 0 ? p.x : dim == 1 ? p.y : p.z;
  }
  template <class BoundingBox>
  bool kdtree_get_bbox(BoundingBox&) const {
    return false;
  }

  using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, ZipCodeIndex>, ZipCodeIndex,
                                                   3, std::uint32_t>;

  void add(const PendingEntry& e) {
    if (!e.latitude || !e.longitude || !std::isfinite(*e.latitude) || !std::isfinite(*e.longitude) ||
        std::fabs(*e.latitude) > 90 || std::fabs(*e.longitude) > 180 || e.zip.empty() || e.zip.size() > 5 ||
        e.state.size() > 2 || e.city.size() > 0xFFFF || e.country != "US")
      return;
    ZipEntry entry{};
    entry.cityOffset = static_cast<std::uint32_t>(cityPool.size());
    entry.cityLength = static_cast<std::uint16_t>(e.city.size());
    cityPool += e.city;
    e.zip.copy(entry.zip, 5);
    e.state.copy(entry.state, 2);
    entries.push_back(entry);
    points.push_back(unitVector(*e.latitude, *e.longitude));
  }

  void build() {
    entries.shrink_to_fit();
    points.shrink_to_fit();
    cityPool.shrink_to_fit();
    tree = std::make_unique<Tree>(3, *this, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  }

  std::optional<Placemark> nearest(double latitude, double longitude) const {
    if (!tree || points.empty()) return std::nullopt;
    const auto q = unitVector(latitude, longitude);
    const double query[3] = {q.x, q.y, q.z};
    std::uint32_t index = 0;
    double chordSquared = 0;
    if (tree->knnSearch(query, 1, &index, &chordSquared) == 0) return std::nullopt;
    const double maxChord = 2 * std::sin(ZipCodeGeocoder::kMaxDistanceMetres / kEarthRadiusMetres / 2);
    if (chordSquared > maxChord * maxChord) return std::nullopt;
    const auto& e = entries[index];
    Placemark placemark;
    placemark.addressDictionary = PlistDict{
        {"City", cityPool.substr(e.cityOffset, e.cityLength)},
        {"State", std::string(e.state)},
        {"ZIP", std::string(e.zip)},
        {"CountryCode", "US"},
        {"Country", "United States"},
    };
    return placemark;
  }

  std::vector<ZipEntry> entries;
  std::vector<UnitVector> points;
  std::string cityPool;
  std::unique_ptr<Tree> tree;
};

namespace {

// Reads the entries of the codes object one value at a time; the object
// holds one object per ZIP code, keyed by the code.
class ZipCodeSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ZipCodeSax(ZipCodeIndex& index) : index_(index) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    if (depth_ != 2) return true;
    if (key_ == "zip") pending_.zip = v;
    else if (key_ == "city") pending_.city = v;
    else if (key_ == "state") pending_.state = v;
    else if (key_ == "country") pending_.country = v;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (++depth_ == 2) pending_.clear();
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) key_ = k;
    return true;
  }
  bool end_object() override {
    if (depth_-- == 2) index_.add(pending_);
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool number(double v) {
    if (depth_ != 2) return true;
    if (key_ == "latitude") pending_.latitude = v;
    else if (key_ == "longitude") pending_.longitude = v;
    return true;
  }

  ZipCodeIndex& index_;
  int depth_ = 0;
  std::string key_;
  PendingEntry pending_;
};

}  // namespace

Result<std::unique_ptr<ZipCodeIndex>> parseZipCodeIndex(std::string_view text) {
  const auto marker = text.find(kCodesMarker);
  const auto open = marker == std::string_view::npos ? marker : text.find('{', marker);
  if (open == std::string_view::npos) return fail(std::string("no ZIP-code table in the data set"));
  auto index = std::make_unique<ZipCodeIndex>();
  ZipCodeSax sax(*index);
  // Not strict: the table is followed by more of the module's text.
  const bool parsed = nlohmann::json::sax_parse(text.substr(open), &sax, nlohmann::json::input_format_t::json, false);
  if (!parsed) return fail(std::string("the data set's ZIP-code table does not parse"));
  if (index->entries.empty()) return fail(std::string("the data set holds no usable ZIP code"));
  index->build();
  return index;
}

std::string defaultZipCodeDataPath() {
#ifdef MURRO_ZIPCODES_DATA
  return MURRO_ZIPCODES_DATA;
#else
  return "node_modules/zipcodes/lib/codes.js";
#endif
}

ZipCodeGeocoder::ZipCodeGeocoder(std::string dataPath, std::shared_ptr<ISerialQueue> queue)
    : dataPath_(std::move(dataPath)), queue_(std::move(queue)) {}

ZipCodeGeocoder::~ZipCodeGeocoder() = default;

void ZipCodeGeocoder::reverseGeocodeLocation(double latitude, double longitude,
                                             std::function<void(Result<std::vector<Placemark>>)> completionHandler) {
  queue_->async([self = shared_from_this(), latitude, longitude, handler = std::move(completionHandler)] {
    handler(self->lookUp(latitude, longitude));
  });
}

Result<std::vector<Placemark>> ZipCodeGeocoder::lookUp(double latitude, double longitude) {
  if (!index_) {
    std::ifstream in(dataPath_, std::ios::binary);
    if (!in) return fail("ZIP-code data set not found at " + dataPath_ + " (scripts/setup installs it)");
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = parseZipCodeIndex(text.str());
    if (!parsed) return fail("ZIP-code data set at " + dataPath_ + " is unusable: " + parsed.error());
    index_ = std::move(parsed).value();
  }
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return fail(std::string("coordinates out of range"));
  std::vector<Placemark> placemarks;
  if (auto placemark = index_->nearest(latitude, longitude)) placemarks.push_back(std::move(*placemark));
  return placemarks;
}

}  // namespace murro
