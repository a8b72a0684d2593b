#pragma once
// Erases what the SDK holds about its user, on the user's request: the event
// files and payloads waiting, the databases, the file log, the stored
// configuration and geofences, and every key of the defaults store but the
// opt-out (the user's choice, not their data: a host that starts the SDK at
// every launch must not resume collecting after an erase).
//
// The component graph, the recorder's open file, the database connection
// and downloads in flight live on in the process, so the erase first stops
// the SDK and seals the sandbox against writing (see SealableFileSystem and
// IDefaultsStore::eraseAllBut); for the rest of the process nothing new is
// stored there but the opt-out, and the SDK does not start again. The next
// launch is a fresh install.
#include <optional>
#include <string>

namespace murro {

// None when everything was erased; otherwise what could not be (the paths
// left), after erasing all it could. REQUIRES: a platform is installed.
std::optional<std::string> eraseUserData();

// Whether this process erased the user's data.
bool userDataErased();

}  // namespace murro
