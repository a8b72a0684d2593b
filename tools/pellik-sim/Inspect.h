#pragma once
// `pellik-sim inspect`: what the SDK holds in a host sandbox, read straight
// from its files (never through the SDK, so looking changes nothing).
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelliksim {

// "vedf", "edf" or "edz" by the event file name's prefix, "damaged" for a
// compressed file the uploader set aside, else "other".
std::string eventFileKind(const std::string& fileName);

// Everything found, as one JSON document; secrets are redacted.
// `appId` names the app whose defaults file to read; without it, the
// Info.plist's CFBundleIdentifier, else the one defaults file the sandbox holds.
nlohmann::json inspectSandbox(const std::string& sandbox, const std::optional<std::string>& appId = std::nullopt);
// The same for a person: one section per subject.
void printInspection(const nlohmann::json& inspection, std::ostream& out);

}  // namespace pelliksim
