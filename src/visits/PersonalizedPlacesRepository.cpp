/*
 * Keeps the home and work places named by the identification service, archived in the defaults
 * store and cached per type with the store generation and the bytes they came from. getPlaces
 * reads through that cache. updatePersonalizedPlaces parses the answer and, under mutex_, hands
 * each member to parsePersonalizedPlaceJson, which stores or withdraws the place, refreshes the
 * cache and records the outcome. getPlacesLocked and the parser expect their caller to hold
 * mutex_.
 */
#include "visits/PersonalizedPlacesRepository.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "platform/KeyedArchive.h"

namespace murro {
namespace {

using nlohmann::json;

constexpr const char* kUpdate = "updatePersonalizedPlaces(_:)";
constexpr const char* kParsePlace = "parsePersonalizedPlaceJson(_:json:jsonKey:userDefaultsKey:personalizedPlaceType:)";

// A Boolean reads as 1 or 0; any other non-number counts as missing.
std::optional<double> numberMember(const json& object, const char* key) {
  // A non-object or an absent key gives nothing, a Boolean gives 1 or 0, and strings or non-finite
  // numbers give nothing. So {"radius": true} reads 1.0, while {"radius": "5"} counts as missing.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (!it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

const char* keyOf(PersonalizedPlaceType type) {
  return type == PersonalizedPlaceType::home ? PersonalizedPlacesRepository::HomeKey
                                             : PersonalizedPlacesRepository::WorkKey;
}

}  // namespace

PersonalizedPlacesRepository::PersonalizedPlacesRepository(std::shared_ptr<IDefaultsStore> defaults,
                                                           std::shared_ptr<ISdkEventRecorder> recorder)
    : defaults_(std::move(defaults)), recorder_(std::move(recorder)) {}

std::shared_ptr<ISdkEventRecorder> PersonalizedPlacesRepository::recorder() const {
  return recorder_ ? recorder_ : sharedEventRecorder();
}

std::vector<PersonalizedPlace> PersonalizedPlacesRepository::getPlaces(PersonalizedPlaceType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  return getPlacesLocked(type);
}

// An entry made at the store's current generation is returned without reading the store.
// Otherwise, when no bytes are stored the entry is dropped. When the stored bytes equal the cached
// ones, another key changed, so the entry is restamped and reused without unarchiving.
std::vector<PersonalizedPlace> PersonalizedPlacesRepository::getPlacesLocked(PersonalizedPlaceType type) {
  const std::uint64_t generation = defaults_->generation();
  auto cached = places_.find(type);
  if (cached != places_.end() && cached->second.generation == generation) return cached->second.places;
  const auto stored = defaults_->dataForKey(keyOf(type));
  if (!stored) {
    places_.erase(type);
    return {};
  }
  if (cached != places_.end() && cached->second.archived == *stored) {
    cached->second.generation = generation;
    return cached->second.places;
  }
  places_.erase(type);
  auto unarchived = keyed_archive::unarchive(*stored);
  auto place = unarchived ? PersonalizedPlace::fromArchive(*unarchived) : std::nullopt;
  // A failed unarchive leaves no entry, so every later call tries the stored bytes again.
  if (!place) return {};
  std::vector<PersonalizedPlace> places{*place};
  places_[type] = CacheEntry{places, generation, *stored};
  return places;
}

void PersonalizedPlacesRepository::updatePersonalizedPlaces(const std::string& data) {
  // The answer holds the exact home and work coordinates, which must not
  // reach the logs or the debug events uncoarsened; its size is enough to
  // tell what arrived.
  MURRO_TRACE(kUpdate, "Received " + std::to_string(data.size()) + " bytes");
  // Malformed text returns before any lock or write, so both stored places stay as they were.
  json answer;
  try {
    answer = json::parse(data);
  } catch (const json::exception& e) {
    MURRO_TRACE_ERROR(kUpdate, e.what());
    return;
  }
  if (answer.is_null()) {
    MURRO_TRACE_ERROR(kUpdate, "The answer is JSON null");
    return;
  }
  const auto member = [&answer](const char* key) -> const json* {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it == answer.end() || it->is_null() ? nullptr : &*it;
  };
  const json* home = member("home");
  const json* work = member("work");
  // When either member is absent or null, neither place is touched.
  if (!home || !work) {
    MURRO_TRACE_ERROR(kUpdate, "Invalid response");
    return;
  }
  // Held across both members, so a getPlaces on this repository never sees a new home beside the
  // old work.
  std::lock_guard<std::mutex> lock(mutex_);
  parsePersonalizedPlaceJson(*home, "home", HomeKey, PersonalizedPlaceType::home);
  parsePersonalizedPlaceJson(*work, "work", WorkKey, PersonalizedPlaceType::work);
}

std::string PersonalizedPlacesRepository::parsePersonalizedPlaceJson(const json& json, const std::string& jsonKey,
                                                                     const std::string& userDefaultsKey,
                                                                     PersonalizedPlaceType type) {
  const auto latitude = numberMember(json, "latitude");
  const auto longitude = numberMember(json, "longitude");
  const auto radius = numberMember(json, "radius");
  std::string outcome;
  std::optional<IdentifiedPlace> inForce;
  // A centre off the globe is no place: storing it would make "near home"
  // match nothing and leave every coordinate uncoarsened.
  if (!latitude || !longitude || !radius || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) {
    // An invalid member withdraws the place from both cache and store, with outcome "Error". A
    // latitude of 91 or a missing longitude lands here, while the radius only has to be a finite
    // number.
    MURRO_TRACE(kParsePlace, "No latitude, longitude or radius found for " + jsonKey);
    places_.erase(type);
    defaults_->removeObject(userDefaultsKey);
    outcome = "Error";
  } else {
    const PersonalizedPlace place(Location(*latitude, *longitude), *radius, type);
    // Read before the write. An equal place gives "NoChange" though it is still rewritten, no
    // place gives "FirstTimeInsert", and anything else gives "Overwritten".
    const auto previous = getPlacesLocked(type);
    outcome = previous.empty() ? "FirstTimeInsert" : previous.front() == place ? "NoChange" : "Overwritten";
    Bytes archived = keyed_archive::archive(place.toArchive());
    defaults_->setObject(userDefaultsKey, PlistValue(archived));
    // Stamped with the generation after the write, so the next getPlaces here skips the store.
    places_[type] = CacheEntry{{place}, defaults_->generation(), std::move(archived)};
    inForce = IdentifiedPlace{*latitude, *longitude, *radius};
  }
  recorder()->write(
      EventType::personalizedPlaceIdentified,
      EventDetails{{"placeType", PersonalizedPlace::getDescriptionOfPersonalizedPlaceType(static_cast<int>(type))},
                   {"replacementType", outcome}});
  // Observers get the coordinates and radius only when a place was stored; on "Error" they get
  // none.
  notifySdkActivity([&](ISdkActivityObserver& o) { o.personalizedPlaceIdentified(jsonKey, inForce, outcome); });
  return outcome;
}

}  // namespace murro
