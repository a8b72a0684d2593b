#pragma once
// The host's demographic record as the defaults store keeps it, under
// "tavlo:demographic_data": a dictionary of six fields.
#include "base/PlistValue.h"

namespace murro {

// `stored` as exactly the record's six fields: the texts "gender",
// "marital_status" and "ethnicity" and the whole numbers "age", "income" and
// "birthYear". A field that is missing or of another type reads as "" or 0;
// keys the record does not have are left out.
PlistDict completeDemographicDictionary(const PlistDict& stored);

}  // namespace murro
