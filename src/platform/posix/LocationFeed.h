#pragma once
// A source of position fixes on Linux: the system's own location services
// (gpsd in front of a GPS receiver, or GeoClue), as the device location
// service reads them. A feed only reports what its service says; whether a
// fix is plausible, in order and wanted is decided by its receiver.
#include <functional>
#include <string>

#include "platform/LocationService.h"

namespace murro {

// What the service lets the app have, as a feed learns it.
struct FeedStatus {
  enum class Kind {
    available,    // fixes will come (or are coming); `accuracy` says how fine
    unavailable,  // the service cannot be reached, or went away; the feed keeps trying
    denied,       // the service refused this app
  };
  Kind kind = Kind::unavailable;
  AccuracyAuthorization accuracy = AccuracyAuthorization::fullAccuracy;
  std::string why;  // for the log: what the service said
};

class ILocationFeed {
 public:
  // Each callback runs on a thread of the feed's own, one at a time, never
  // inside start() or after stop() has returned.
  struct Events {
    std::function<void(const LocationFix& fix)> fix;
    std::function<void(const FeedStatus& status)> status;
    // A line for the host's log: said on a change of state, never per fix.
    std::function<void(const std::string& line)> log;
  };

  virtual ~ILocationFeed() = default;
  // "gpsd at localhost:2947", "GeoClue": how the log names it.
  virtual std::string description() const = 0;
  // Starts listening; returns at once. Reconnects by itself (with backoff)
  // when the service goes away, until stop().
  virtual void start(Events events) = 0;
  // Stops and waits for the feed's thread: no callback runs after it returns.
  virtual void stop() = 0;
  // Releases (false) or takes again (true) the stream of fixes. Released,
  // the feed asks its service for nothing, so the service may power the
  // receiver down, but stays ready to take it again quickly; no fixes come
  // and silence is no fault. A started feed takes the stream. Any thread,
  // a callback of the feed's own included; returns at once, and the feed's
  // thread does the asking. REQUIRES: started, and not stopped since.
  virtual void setWatching(bool watching) = 0;
};

}  // namespace murro
