/*
 * Answers nearest-entry queries by turning each entry's latitude and longitude into a point on the
 * unit sphere and keeping those points in a three-dimensional nanoflann k-d tree built once in the
 * constructor. The tree reads its points back through Tree's adaptor methods. A query finds the
 * closest point by straight-line chord, then turns that chord into a great-circle distance in
 * metres.
 */
#include "ZipCodeReferenceIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nanoflann.hpp>

namespace murro {
namespace {

constexpr double kEarthRadiusMetres = 6371008.8;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

struct UnitVector {
  double x, y, z;
};

UnitVector unitVector(double latitude, double longitude) {
  const double lat = latitude * kDegreesToRadians;
  const double lon = longitude * kDegreesToRadians;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

}  // namespace

class ZipCodeReferenceIndex::Tree {
 public:
  explicit Tree(const std::vector<ZipCodeEntry>& entries) {
    points.reserve(entries.size());
    for (const auto& e : entries) points.push_back(unitVector(e.latitude, e.longitude));
    index = std::make_unique<Index>(3, *this, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  }

  // nanoflann's data-set adaptor.
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const {
    const auto& p = points[i];
    return dim == 0 ? p.x : dim == 1 ? p.y : p.z;
  }
  template <class BoundingBox>
  bool kdtree_get_bbox(BoundingBox&) const {
    // Returning false makes nanoflann compute the bounding box from the points itself.
    return false;
  }

  using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Tree>, Tree, 3, std::uint32_t>;
  std::vector<UnitVector> points;
  std::unique_ptr<Index> index;
};

// The tree is built from entries_ after the move, since entries_ is declared before tree_, so a
// tree index is a position in entries_.
ZipCodeReferenceIndex::ZipCodeReferenceIndex(std::vector<ZipCodeEntry> entries)
    : entries_(std::move(entries)), tree_(std::make_unique<Tree>(entries_)) {}

ZipCodeReferenceIndex::~ZipCodeReferenceIndex() = default;

ZipCodeReferenceIndex::Hit ZipCodeReferenceIndex::nearest(double latitude, double longitude) const {
  const auto q = unitVector(latitude, longitude);
  const double query[3] = {q.x, q.y, q.z};
  std::uint32_t index = 0;
  double chordSquared = 0;
  tree_->index->knnSearch(query, 1, &index, &chordSquared);
  const double chord = std::sqrt(chordSquared);
  // A chord c between unit vectors spans an angle of 2·asin(c/2); antipodes give c = 2, so π
  // radians, about 20,015 km. The min keeps rounding above 1 out of asin.
  return {&entries_[index], 2 * kEarthRadiusMetres * std::asin(std::min(1.0, chord / 2))};
}

}  // namespace murro
