#pragma once
// How the report's maps put longitude and latitude on the page: one
// projection for the trace and the bucket's points, so they line up.
#include <algorithm>
#include <cmath>

namespace pelliksim {

// An equirectangular view of the bounding box, scaled by the cosine of its
// middle latitude so a city looks like itself, on a square of `size` units
// (y grows downwards, as in SVG).
class MapProjection {
 public:
  MapProjection(double minLat, double maxLat, double minLon, double maxLon, double size) : size_(size) {
    const double pad = 0.05;
    const double latSpan = std::max(maxLat - minLat, 0.005);
    const double lonSpan = std::max(maxLon - minLon, 0.005);
    minLat_ = minLat - latSpan * pad;
    maxLat_ = maxLat + latSpan * pad;
    minLon_ = minLon - lonSpan * pad;
    // Bounded away from zero, so a view at a pole still has a width.
    cos_ = std::max(0.01, std::cos((minLat + maxLat) / 2 * M_PI / 180));
    const double w = (lonSpan * (1 + 2 * pad)) * cos_;
    const double h = latSpan * (1 + 2 * pad);
    scale_ = size / std::max(w, h);
  }
  double x(double lon) const { return (lon - minLon_) * cos_ * scale_; }
  double y(double lat) const { return (maxLat_ - lat) * scale_; }
  double metres(double m) const { return m / 111320.0 * scale_; }
  double size() const { return size_; }


 private:
  double size_, scale_ = 1, minLat_ = 0, maxLat_ = 0, minLon_ = 0, cos_ = 1;
};

}  // namespace pelliksim
