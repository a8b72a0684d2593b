// Prints, as one JSON object, where the geocoder of the shared library this
// program is linked against looks for its data. The install test runs it
// against an installed library to see that the library finds its own file.
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/posix/ZipCodeGeocoder.h"

int main() {
  std::cout << nlohmann::json{{"paths", murro::defaultGeocoderDataPaths()}}.dump() << "\n";
  return 0;
}
