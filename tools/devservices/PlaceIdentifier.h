#pragma once
// The place-identification stand-in: names the user's home and work from the
// visits the SDK uploads (one event record per line). See deploy/README.md
// for the method.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devservices {

// The user's clock during a stay: seconds east of UTC at an instant (unix
// seconds) at a place; none when unknown, and the record's own offset (the
// device's at upload time) is used instead.
using LocalOffset = std::function<std::optional<std::int64_t>(double latitude, double longitude, std::int64_t at)>;

// {"home": {...} or {}, "work": {...} or {}}; a place is
// {"latitude", "longitude", "radius" (metres)}. Lines that are not visit
// records are skipped.
nlohmann::json identifyPlaces(const std::string& uploadedVisits, const LocalOffset& localOffset = {});

}  // namespace devservices
