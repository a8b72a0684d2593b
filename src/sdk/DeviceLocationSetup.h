#pragma once
// Tells a platform that finds its own fixes (a Linux device) where to get
// them and how to find visits in them: the host's choice, else the
// deployment's, else GeoClue or gpsd, whichever answers.
#include <optional>
#include <string>

namespace murro {

// The host's choice, before the first start: "auto", "gpsd", "geoclue" or
// "none", and gpsd's "host:port" (empty: the deployment's, else localhost:2947).
// Returns why it was refused; nothing changes then.
std::optional<std::string> chooseLocationSource(const std::string& source, const std::string& gpsdAddress);

// Once per process, when the SDK is set up; nothing on a platform whose
// location service needs no settings (the simulator's).
void configureDeviceLocation();

}  // namespace murro
