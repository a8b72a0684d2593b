#pragma once
// Coarsens coordinates near the user's home to a grid of 0.00333 degrees
// (about 370 m) before they leave the device. While no home is known every
// coordinate is coarsened: the home could be anywhere.
#include <memory>
#include <optional>

#include "visits/Location.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace murro {

class DegreesObfuscator {
 public:
  static constexpr double obfuscationInterval = 0.00333;      // degrees
  static constexpr double obfuscationIntervalFallback = 0.5;  // degrees; carried, nothing depends on it
  static constexpr double obfuscationRangeMetres = 333.0;

  // `neverObfuscate`: the host's Info.plist switch; none reads it from the app context.
  explicit DegreesObfuscator(std::shared_ptr<IPersonalizedPlacesRepository> personalizedPlacesRepository,
                             std::optional<bool> neverObfuscate = std::nullopt);

  // Rounds up to the next multiple of the interval (towards zero for negatives).
  static double obfuscate(double degrees);
  // Within range of the first home place, or no home place known.
  bool isWithinObfuscationRange(const Location& location);
  // Whether a position is written coarsened: never when the host opted out,
  // otherwise when within range of home.
  bool shouldObfuscate(const Location& location);

  // The coarsener the `location` event details use: over the places kept in
  // the standard defaults store, made on first use. Replaceable for tests;
  // null restores it.
  static std::shared_ptr<DegreesObfuscator> shared();
  static void setShared(std::shared_ptr<DegreesObfuscator> obfuscator);

 private:
  const std::shared_ptr<IPersonalizedPlacesRepository> personalizedPlacesRepository_;
  const std::optional<bool> neverObfuscate_;
};

}  // namespace murro
