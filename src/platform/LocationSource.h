#pragma once
// Where a platform that finds its own fixes (a Linux device) gets them, and
// how it finds visits in them. The SDK sets these from its deployment (or
// the host's call) before anything monitors; a platform whose location
// service needs no settings (the simulator's) has no such control.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/StayPointDetector.h"

namespace murro {

// Where gpsd listens: "host:port", "[v6]:port" or "host" (port 2947).
struct GpsdAddress {
  std::string host = "localhost";
  std::string port = "2947";

  static std::optional<GpsdAddress> parse(std::string_view text);
  std::string text() const;
};

enum class LocationSourceKind {
  automatic,  // GeoClue where it answers on the system bus, else gpsd where it answers, else none
  gpsd,
  geoclue,
  none,
};

// "auto", "gpsd", "geoclue", "none"; none for anything else.
std::optional<LocationSourceKind> locationSourceKindNamed(const std::string& name);
const char* locationSourceKindName(LocationSourceKind kind);

struct LocationSourceSettings {
  LocationSourceKind source = LocationSourceKind::automatic;
  std::string gpsdAddress = "localhost:2947";
  StayPointSettings visits;
  // While a visit is open and nothing wants fixes, the receiver rests; this
  // often the stream is taken to look for a departure.
  std::chrono::seconds visitCheckInterval{std::chrono::minutes(5)};
  // The app as GeoClue knows it (its desktop id).
  std::string appId;
  // Lines for the host's log: which source was chosen, a source lost and
  // found again, fixes refused. Called on the platform's own threads.
  std::function<void(const std::string& line)> log;
};

class ILocationSourceControl {
 public:
  virtual ~ILocationSourceControl() = default;
  // Chooses the source and starts reading it, in the background; a later
  // call replaces the settings (and the source, where it changed).
  virtual void configure(LocationSourceSettings settings) = 0;
};

}  // namespace murro
