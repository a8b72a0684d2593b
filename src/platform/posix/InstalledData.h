#pragma once
// Where the data files an installation carries are found: in the share
// directory that belongs to the library or executable this code runs in
// (<prefix>/lib/libmurropellik.so and <prefix>/bin/<program> both look in
// <prefix>/share/murropellik/), then in the build tree's copy. Never in the
// source tree: an installed program must not depend on the checkout it was
// built from.
#include <string>
#include <vector>

namespace murro {

// Candidate paths of `fileName` (e.g. "zipcodes.bin"), in the order to try them.
std::vector<std::string> installedDataFilePaths(const std::string& fileName);

}  // namespace murro
