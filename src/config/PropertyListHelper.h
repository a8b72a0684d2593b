#pragma once
// The SDK's own property-list files in the host's Library directory.
#include <string>

#include "config/Configuration.h"

namespace murro {

class PropertyListHelper {
 public:
  PropertyListHelper() = delete;

  // <Library>/tavlo_config.plist
  static std::string configurationPath();

  // Stores the configuration as a binary property list. Failures are traced,
  // never reported to the caller: a configuration that cannot be kept still
  // applies for the rest of this run.
  static void write(const Configuration& config);
};

}  // namespace murro
