/*
 * Gives personalized places their type names, event details, equality and keyed-archive form. The
 * archive nests Location's own record and plain numbers, and decoding fills defaults instead of
 * failing once the class name matches.
 */
#include "visits/PersonalizedPlace.h"

#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"

namespace murro {
namespace {
constexpr const char* kPersonalizedPlaceClassName = "PersonalizedPlace";
}  // namespace

std::string PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(int rawValue) {
  switch (rawValue) {
    // The cases match the enum's raw values 1 and 2.
    case static_cast<int>(PersonalizedPlaceType::home):
      return "Home";
    case static_cast<int>(PersonalizedPlaceType::work):
      return "Work";
    default:
      return "Unknown";
  }
}

EventDetails PersonalizedPlace::details() const {
  // The type goes in as its text ("Home" or "Work"), beside the raw radius and coordinates.
  return EventDetails{{"personalType", description()},
                      {"personalRadius", radius_},
                      {"personalLat", location_.latitude},
                      {"personalLon", location_.longitude}};
}

bool PersonalizedPlace::operator==(const PersonalizedPlace& other) const {
  return location_.equals(other.location_) && radius_ == other.radius_ && type_ == other.type_;
}

PlistValue PersonalizedPlace::toArchive() const {
  PlistDict d = keyed_archive::record(kPersonalizedPlaceClassName);
  d["location"] = location_.toArchive();
  d["radius"] = radius_;
  // The type is archived as its integer raw value, which fromArchive below reads back.
  d["personalizedPlaceType"] = static_cast<std::int64_t>(type_);
  return PlistValue(std::move(d));
}

std::optional<PersonalizedPlace> PersonalizedPlace::fromArchive(const PlistValue& value) {
  if (keyed_archive::className(value) != kPersonalizedPlaceClassName) return std::nullopt;
  MURRO_TRACE("init(coder:)", "decoding");
  const PlistDict& d = *value.asDict();
  Location location;
  // A location entry that is not a Location record falls back to (0, 0).
  if (auto it = d.find("location"); it != d.end()) location = Location::fromArchive(it->second).value_or(Location());
  const auto type = d.find("personalizedPlaceType");
  const std::int64_t* raw = type == d.end() ? nullptr : type->second.asInteger();
  // Only an integer 2 becomes work. A 1, a 3, a missing entry or a real-valued 2.0 all read as
  // home.
  return PersonalizedPlace(location, archivedDouble(d, "radius"),
                           raw && *raw == 2 ? PersonalizedPlaceType::work : PersonalizedPlaceType::home);
}

}  // namespace murro
