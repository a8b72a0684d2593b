#pragma once
// The SDK's keyed archive: a binary property list whose root is
//   { "$archiver": "MurroKeyedArchiver", "$version": 1, "$top": <value> }
// Archived records are dictionaries carrying their class name under "$class"
// and their fields under their archive keys; dates and arrays archive as
// themselves. Unarchiving checks the envelope and returns none on anything else.
#include <optional>
#include <string>

#include "base/PlistValue.h"

namespace murro::keyed_archive {

inline constexpr const char* kClassKey = "$class";

Bytes archive(const PlistValue& root);
std::optional<PlistValue> unarchive(const Bytes& data);

// A record's dictionary with its class name set.
PlistDict record(const std::string& className);
// The class name of an archived record, or empty when `value` is not a record.
std::string className(const PlistValue& value);

}  // namespace murro::keyed_archive
