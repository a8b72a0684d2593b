#pragma once
// The place-identification stand-in: names the user's home and work from the
// visits the SDK uploads (one event record per line). See deploy/README.md
// for the method.
#include <string>

#include <nlohmann/json.hpp>

namespace devservices {

// {"home": {...} or {}, "work": {...} or {}}; a place is
// {"latitude", "longitude", "radius" (metres)}. Lines that are not visit
// records are skipped.
nlohmann::json identifyPlaces(const std::string& uploadedVisits);

}  // namespace devservices
