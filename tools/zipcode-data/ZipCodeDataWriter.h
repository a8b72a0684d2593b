#pragma once
// Writes the offline geocoder's data file (format in
// src/platform/posix/ZipCodeData.h) from the entries of the ZIP-code table.
#include <string>
#include <vector>

#include "ZipCodeSource.h"
#include "base/Result.h"

namespace murro {

// The file's bytes. The same entries, in any order, give the same bytes. An
// error for entries the format cannot hold (none, too many, or one with a
// ZIP code, state, city or position out of form).
Result<std::string> writeZipCodeData(const std::vector<ZipCodeEntry>& entries);

}  // namespace murro
