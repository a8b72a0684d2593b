#pragma once
// How the report's maps put longitude and latitude on the page: one
// projection for the trace, the bucket's points and the base layer beneath
// them, so they line up.
#include <algorithm>
#include <cmath>

namespace pelliksim {

// A box in degrees.
struct GeoBox {
  double minLon = 0;
  double minLat = 0;
  double maxLon = 0;
  double maxLat = 0;

  bool intersects(const GeoBox& o) const {
    return minLon <= o.maxLon && o.minLon <= maxLon && minLat <= o.maxLat && o.minLat <= maxLat;
  }
};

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

  // What the square shows, in degrees, widened by `margin` units on every side.
  GeoBox view(double margin = 0) const {
    const double degreesLat = margin / scale_;
    const double degreesLon = margin / (cos_ * scale_);
    return {minLon_ - degreesLon, maxLat_ - size_ / scale_ - degreesLat, minLon_ + size_ / (cos_ * scale_) + degreesLon,
            maxLat_ + degreesLat};
  }

 private:
  double size_, scale_ = 1, minLat_ = 0, maxLat_ = 0, minLon_ = 0, cos_ = 1;
};

}  // namespace pelliksim
