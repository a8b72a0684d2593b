// The identification service's answer reaches the places repository as it
// arrives. Whatever the bytes, taking them must not crash, and what is then
// stored must be at most one place per type, on the globe, that reads back
// the same from the defaults store.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/MemoryDefaultsStore.h"
#include "../tests/support/QuietSimPlatform.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace {

using namespace murro;
using testing::MemoryDefaultsStore;

void checkStored(PersonalizedPlacesRepository& repository, const std::shared_ptr<IDefaultsStore>& defaults,
                 PersonalizedPlaceType type) {
  const auto places = repository.getPlaces(type);
  if (places.size() > 1) std::abort();
  const auto fresh = PersonalizedPlacesRepository(defaults).getPlaces(type);
  if (fresh.size() != places.size()) std::abort();
  if (places.empty()) return;
  const PersonalizedPlace& place = places.front();
  if (!(place == fresh.front()) || place.personalizedPlaceType() != type) std::abort();
  const Location& centre = place.location();
  if (!std::isfinite(centre.latitude) || !std::isfinite(centre.longitude) || !std::isfinite(place.radius()) ||
      std::fabs(centre.latitude) > 90 || std::fabs(centre.longitude) > 180)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Traces need a platform; the errors they store go to memory.
  static testing::QuietSimPlatform quiet(std::make_shared<MemoryDefaultsStore>());
  auto defaults = std::make_shared<MemoryDefaultsStore>();
  PersonalizedPlacesRepository repository(defaults, std::make_shared<testing::NullEventRecorder>());
  repository.updatePersonalizedPlaces(std::string(reinterpret_cast<const char*>(data), size));
  checkStored(repository, defaults, PersonalizedPlaceType::home);
  checkStored(repository, defaults, PersonalizedPlaceType::work);
  quiet.drain();
  return 0;
}
