#pragma once
// One place stay: where, when, and the identifiers that tie it to the sensor
// pulls of the same stay.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "base/Result.h"
#include "events/ISdkEventRecorder.h"
#include "visits/VisitType.h"

namespace murro {

class Visit {
 public:
  // A departure on this date (the distant future, 4001-01-01 00:00:00 UTC)
  // means the stay has not ended yet.
  static constexpr Date noDeparture = Date(std::chrono::seconds(64092211200));

  Visit(double latitude, double longitude, double accuracy, Date arrivalDate, Date departureDate,
        std::string correlationId, std::string visitId, std::string parentCorrelationId, bool obfuscated, bool precise,
        Date eventDate, bool isFake);

  double latitude;   // degrees, coarsened when `obfuscated`
  double longitude;  // degrees
  double accuracy;   // metres
  Date arrivalDate;
  Date departureDate;  // or noDeparture
  Date eventDate;
  std::string correlationId;
  std::string visitId;
  std::string parentCorrelationId;
  bool obfuscated;
  bool precise;
  bool isFake;  // injected by the host's test hooks; never stored

  // Derived from the departure every time, so it can never disagree with it.
  VisitType type() const { return departureDate == noDeparture ? VisitType::arrival : VisitType::departure; }

  // Position, accuracy, type, the three identifiers and the two flags;
  // dates and isFake do not take part.
  bool operator==(const Visit& other) const;

  // The event details of a visit: "visit_id", "parent_correlation_id",
  // "correlation_id", "latitude", "longitude", "accuracy" (decimal text),
  // "arrival" (formatted date), "obfuscated", "type" ("Arrival" or
  // "Departure"), "precise", and "departure" once the visit has departed.
  EventDetails getDetails() const;

  // The keyed JSON object of all fourteen members, `type` as its integer and
  // dates as seconds since 2001-01-01 00:00:00 UTC. Fails when a number is
  // not finite or a text is not UTF-8 (JSON cannot carry either).
  Result<std::string> encodeJson() const;
  // Every member but noDeparture is required, with its JSON type; the type
  // must be 1 or 2 but the visit's type is derived from its departure again.
  // noDeparture is ignored: it is always the distant future.
  static Result<Visit> decodeJson(std::string_view json);
};

}  // namespace murro

template <>
struct std::hash<murro::Visit> {
  // The identifiers only: equal visits always have equal identifiers.
  std::size_t operator()(const murro::Visit& visit) const noexcept;
};
