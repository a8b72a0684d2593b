#pragma once
// The user's home and work places as the identification service last named
// them, kept archived in the defaults store so they survive restarts. Several
// repositories exist at once (the visit strategy's, the uploader's, the host
// query's, the coordinate coarsener's); the defaults store is what they
// share. Each keeps a cache of what it read, which it drops as soon as the
// store has been written since, so a coarsener never works from a home the
// service has already moved or withdrawn.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "events/ISdkEventRecorder.h"
#include "platform/DefaultsStore.h"
#include "visits/PersonalizedPlace.h"

namespace murro {

class IPersonalizedPlacesRepository {
 public:
  virtual ~IPersonalizedPlacesRepository() = default;
  // The stored place of the type as a one-element list, or the empty list.
  virtual std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType type) = 0;
  // Takes the service's answer: {"home": {...}, "work": {...}}, each with the
  // numbers "latitude", "longitude" and "radius".
  virtual void updatePersonalizedPlaces(const std::string& data) = 0;
};

class PersonalizedPlacesRepository final : public IPersonalizedPlacesRepository {
 public:
  static constexpr const char* HomeKey = "tavlo:PersonalizedPlacesRepository:home";
  static constexpr const char* WorkKey = "tavlo:PersonalizedPlacesRepository:work";

  // Events go to the shared recorder unless `recorder` is given.
  explicit PersonalizedPlacesRepository(std::shared_ptr<IDefaultsStore> defaults,
                                        std::shared_ptr<ISdkEventRecorder> recorder = nullptr);

  std::vector<PersonalizedPlace> getPlaces(PersonalizedPlaceType type) override;
  void updatePersonalizedPlaces(const std::string& data) override;

 private:
  struct CacheEntry {
    std::vector<PersonalizedPlace> places;
    std::uint64_t generation;  // of the store when the entry was made
  };

  std::vector<PersonalizedPlace> getPlacesLocked(PersonalizedPlaceType type);
  // Takes one member of the answer; returns the outcome recorded with the event.
  std::string parsePersonalizedPlaceJson(const nlohmann::json& json, const std::string& jsonKey,
                                         const std::string& userDefaultsKey, PersonalizedPlaceType type);
  std::shared_ptr<ISdkEventRecorder> recorder() const;

  const std::shared_ptr<IDefaultsStore> defaults_;
  const std::shared_ptr<ISdkEventRecorder> recorder_;
  std::mutex mutex_;  // the cache: readers and the answer may be on different threads
  std::map<PersonalizedPlaceType, CacheEntry> places_;
};

}  // namespace murro
