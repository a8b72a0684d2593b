/*
 * Builds the six-field demographic record from a stored dictionary, copying a field only when its
 * value has the expected type and otherwise filling "" for text fields and 0 for number fields.
 */
#include "app/DemographicDictionary.h"

namespace murro {

PlistDict completeDemographicDictionary(const PlistDict& stored) {
  PlistDict out;
  for (const char* key : {"gender", "marital_status", "ethnicity"}) {
    auto it = stored.find(key);
    out[key] = it != stored.end() && it->second.isString() ? it->second : PlistValue(std::string());
  }
  for (const char* key : {"age", "income", "birthYear"}) {
    auto it = stored.find(key);
    out[key] = it != stored.end() && it->second.isInteger() ? it->second : PlistValue(std::int64_t{0});
  }
  return out;
}

}  // namespace murro
