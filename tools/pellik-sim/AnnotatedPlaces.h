#pragma once
// The places the bucket names: every `reverseGeocoding` event read back from
// the uploaded objects, matched to the visit whose file it annotated, and how
// many of the visits' files carry one at all.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "TopoJson.h"
#include "UploadedObjectReader.h"

namespace pelliksim {

struct AnnotatedPlace {
  std::string city;  // as the bucket holds it (lower-case)
  std::string state;
  std::string postalCode;
  std::string countryCode;
  std::string countryName;
  std::string visitId;  // as text, whether the event wrote a number or text
  std::string correlationId;
  std::string parentCorrelationId;
  std::optional<double> time;  // the event's time, unix seconds
  // Where the visit's located events lie (their mean), when any matched.
  std::optional<GeoPoint> position;
  // Which events placed it: the location events of its correlation id, else
  // the visit events of it, else the located events of its visit id.
  enum class PlacedBy { nothing, locationEvents, visitEvents, visitId };
  PlacedBy placedBy = PlacedBy::nothing;
  std::size_t placedFrom = 0;  // how many events
};

struct AnnotationSummary {
  std::vector<AnnotatedPlace> places;  // in event time order
  // Files of visits: the distinct correlation ids of the bucket's location
  // events. Annotated ones have a reverseGeocoding event with their id.
  std::size_t visitFiles = 0;
  std::size_t annotatedVisitFiles = 0;
};

AnnotationSummary findAnnotatedPlaces(const std::vector<murro::UploadedObject>& objects);

// An id as text: the annotation writes visit ids as numbers, the sensors as
// decimal text, and both must meet. Empty for anything that is neither.
std::string idText(const nlohmann::json& value);

// A number the events carry as a number or as decimal text; none for
// anything else, or for text that is not wholly a finite number.
std::optional<double> eventNumber(const nlohmann::json& value);

}  // namespace pelliksim
