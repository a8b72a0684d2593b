#include "sensing/DegreesObfuscator.h"

#include <cmath>
#include <mutex>

#include "app/HostDevice.h"
#include "platform/Platform.h"

namespace murro {
namespace {

struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<DegreesObfuscator> obfuscator;
};
SharedSlot& sharedSlot() {
  // Allocated and never freed, so the slot stays usable during static destruction.
  static auto* slot = new SharedSlot();
  return *slot;
}

}  // namespace

DegreesObfuscator::DegreesObfuscator(std::shared_ptr<IPersonalizedPlacesRepository> personalizedPlacesRepository,
                                     std::optional<bool> neverObfuscate)
    : personalizedPlacesRepository_(std::move(personalizedPlacesRepository)), neverObfuscate_(neverObfuscate) {}

double DegreesObfuscator::obfuscate(double degrees) {
  // Example: 48.8566 / 0.00333 ≈ 14671.65, ceil gives 14672, times 0.00333 gives 48.85776. For
  // -2.3522: -706.37 ceils to -706, giving -2.35098. Results carry floating-point rounding.
  return std::ceil(degrees / obfuscationInterval) * obfuscationInterval;
}

bool DegreesObfuscator::isWithinObfuscationRange(const Location& location) {
  // Only the first home place is measured against; any others are ignored.
  auto homes = personalizedPlacesRepository_->getPlaces(PersonalizedPlaceType::home);
  if (homes.empty()) return true;
  // A distance of exactly 333 m still counts as within range, since only a distance strictly
  // greater escapes.
  const double distance = homes.front().location().distanceFromLocation(location);
  // A distance that cannot be measured (a broken coordinate) is treated as
  // near home: coarsening by mistake loses precision, not privacy.
  return !(distance > obfuscationRangeMetres);
}

bool DegreesObfuscator::shouldObfuscate(const Location& location) {
  // A value given to the constructor overrides the host setting; only when none was given is
  // HostDevice consulted, on every call.
  const bool never = neverObfuscate_ ? *neverObfuscate_ : HostDevice::neverObfuscate();
  return !never && isWithinObfuscationRange(location);
}

std::shared_ptr<DegreesObfuscator> DegreesObfuscator::shared() {
  auto& slot = sharedSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Made lazily on the first call, and again after `setShared(nullptr)`.
  if (!slot.obfuscator) {
    slot.obfuscator =
        std::make_shared<DegreesObfuscator>(std::make_shared<PersonalizedPlacesRepository>(platform().defaults));
  }
  return slot.obfuscator;
}

void DegreesObfuscator::setShared(std::shared_ptr<DegreesObfuscator> obfuscator) {
  auto& slot = sharedSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.obfuscator = std::move(obfuscator);
}

}  // namespace murro
