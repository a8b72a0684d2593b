#pragma once
// A place the identification service recognised as the user's home or work.
// Read-only once made; kept archived in the defaults store.
#include <optional>
#include <string>

#include "base/PlistValue.h"
#include "events/ISdkEventRecorder.h"
#include "visits/Location.h"

namespace murro {

enum class PersonalizedPlaceType { home = 1, work = 2 };

class PersonalizedPlace {
 public:
  PersonalizedPlace(Location location, double radius, PersonalizedPlaceType type)
      : location_(std::move(location)), radius_(radius), type_(type) {}

  const Location& location() const { return location_; }
  double radius() const { return radius_; }  // as the service gave it; the SDK decides nothing by it
  PersonalizedPlaceType personalizedPlaceType() const { return type_; }

  // "Home" for 1, "Work" for 2, "Unknown" for anything else.
  static std::string getDescriptionOfPersonalizedPlaceType(int rawValue);

  // "personalType", "personalRadius", "personalLat", "personalLon".
  EventDetails details() const;
  std::string description() const { return getDescriptionOfPersonalizedPlaceType(static_cast<int>(type_)); }

  // Same coordinates (exactly), radius and type.
  bool operator==(const PersonalizedPlace& other) const;

  // Archive form: a record of class "PersonalizedPlace" with "location" (the
  // archived Location), "radius" and "personalizedPlaceType" (1 or 2).
  PlistValue toArchive() const;
  // Never fails on a PersonalizedPlace record: a missing or foreign location
  // reads as (0, 0), a missing radius as 0, any type but 2 as home. None when
  // `value` is not such a record at all.
  static std::optional<PersonalizedPlace> fromArchive(const PlistValue& value);

 private:
  Location location_;
  double radius_;
  PersonalizedPlaceType type_;
};

}  // namespace murro
