#pragma once
// Whether a position lies in a region the SDK cares about. The United States
// are a handful of closed boxes (bounds inclusive), so a point on a shared
// edge belongs to both neighbours.
namespace murro {

enum class Region { anywhere, unitedStates };

class IRegionChecker {
 public:
  virtual ~IRegionChecker() = default;
  virtual bool isCoordInRegion(double latitude, double longitude, Region region) const = 0;
};

class RegionChecker final : public IRegionChecker {
 public:
  bool isCoordInRegion(double latitude, double longitude, Region region) const override;
};

}  // namespace murro
