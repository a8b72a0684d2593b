#pragma once
// `pellik-sim inspect`: what the SDK holds in a host sandbox, read straight
// from its files (never through the SDK, so looking changes nothing).
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace pelliksim {

// "vedf", "edf" or "edz" by the event file name's prefix, "damaged" for a
// compressed file the uploader set aside, else "other".
std::string eventFileKind(const std::string& fileName);

// Everything found, as one JSON document; secrets are redacted.
nlohmann::json inspectSandbox(const std::string& sandbox);
// The same for a person: one section per subject.
void printInspection(const nlohmann::json& inspection, std::ostream& out);

}  // namespace pelliksim
