#pragma once
// The ZIP-code table of the npm package "zipcodes" (lib/codes.js): its
// object after "exports.codes = ", one object per ZIP code keyed by the
// code. The build reads it once to make the geocoder's data file; nothing
// reads it at run time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace murro {

struct ZipCodeEntry {
  std::string zip;  // five digits
  std::string city;
  std::string state;  // two capital letters
  double latitude = 0;
  double longitude = 0;
};

struct ZipCodeSource {
  std::vector<ZipCodeEntry> entries;
  // Entries left out: not in the US, without usable coordinates, with a ZIP
  // code, state or city the data file cannot hold, or naming no place on the
  // ground of the US and its territories (military post offices, centres
  // abroad).
  std::size_t skipped = 0;
};

// Read as a stream, so only the entries stay in memory. An error for text
// without the table, a table that does not parse, or one without a usable
// entry.
Result<ZipCodeSource> parseZipCodeSource(std::string_view text);

}  // namespace murro
