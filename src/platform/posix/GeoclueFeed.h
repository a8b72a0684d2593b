#pragma once
// Fixes from GeoClue, the location service of Linux desktops and phones, on
// the system bus through sd-bus. GeoClue decides whether the app may have
// locations (its configuration, then the user's agent: GNOME Shell, Phosh,
// or an agent a headless host runs) and merges what its sources find (a GPS
// receiver, Wi-Fi, cell towers, the network address).
//
// The feed keeps all of its bus objects on one thread of its own, which
// connects when started, and again after the bus or GeoClue went away, with
// a backoff of 1 s doubling to 60 s; GeoClue appearing again on a connected
// bus is answered at once. Nothing it does blocks that thread, so stop()
// returns promptly whatever the bus does.
//
// What it reports:
// - available, once GeoClue has started the client. Reduced accuracy when
//   the app asked for less than exact or GeoClue's sources can tell no more
//   than that (its AvailableAccuracyLevel; followed while the client runs).
//   An agent's own limit (MaxAccuracyLevel, or the level its AuthorizeApp
//   grants) is between GeoClue and the agent: GeoClue 2.6 shows it to no
//   client, so the feed cannot report it. GeoClue then starts only the
//   sources within that limit, so the fixes are coarse or do not come.
// - denied, when GeoClue refuses the app (AccessDenied), with GeoClue's
//   words: its configuration disallows the app, the user turned location
//   services off (the agent's level 0), or, for a sandboxed app, the user
//   said no at the agent's prompt. The feed asks again after a minute, not
//   sooner, since asking may put that prompt in front of the user again.
// - unavailable, when there is no system bus, no GeoClue on it, GeoClue has
//   no source at all, or GeoClue did not answer (a host without an agent for
//   its user: GeoClue answers no client until one registers).
//
// A fix is GeoClue's Location as it stands: latitude and longitude;
// GeoClue's accuracy as the horizontal accuracy (GeoClue rounds a receiver's
// HDOP to steps of 0, 1, 3, 50, 100 and 300 m); the altitude, with the same
// accuracy as vertical accuracy (GeoClue has one figure for the fix), or 0
// and -1 when GeoClue has none; heading as course and speed, -1 when
// unknown; GeoClue's timestamp, or the fix's arrival without one. Where GeoClue does not know the accuracy (a
// receiver that sends RMC without GGA), the fix comes with
// kUnknownAccuracyMetres rather than as invalid: its position is the
// receiver's, and dropping it would lose every fix of such a receiver. A
// property of an unexpected type counts as missing (said once in the log);
// a fix without latitude or longitude is dropped.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/LocationFeed.h"

namespace murro {

class GeoclueFeed final : public ILocationFeed {
 public:
  // GeoClue's levels, by its own numbers.
  enum class AccuracyLevel : std::uint32_t { country = 1, city = 4, neighborhood = 5, street = 6, exact = 8 };

  // GeoClue's coarsest step for a receiver's fix: a fix of unknown accuracy
  // counts as no better than the worst GeoClue would say of a known one.
  static constexpr double kUnknownAccuracyMetres = 300;

  struct Options {
    // The app's desktop id (its .desktop file's name without the ending), by
    // which GeoClue's configuration and the agent know it.
    std::string desktopId;
    AccuracyLevel accuracy = AccuracyLevel::exact;
    // GeoClue holds back a fix until the device has moved this far, or this
    // long has passed; 0: every fix.
    std::uint32_t distanceThresholdMetres = 0;
    std::uint32_t timeThresholdSeconds = 0;
    // A bus of the test's own; the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard socket) when none.
    std::optional<std::string> busAddress;
  };

  explicit GeoclueFeed(Options options);
  // Stops as stop() does.
  ~GeoclueFeed() override;
  GeoclueFeed(const GeoclueFeed&) = delete;
  GeoclueFeed& operator=(const GeoclueFeed&) = delete;

  std::string description() const override;
  // REQUIRES: not started, or stopped since.
  void start(Events events) override;
  // REQUIRES: not called from one of the feed's callbacks.
  void stop() override;
  // Released, the client is stopped (GeoClue then stops the sources it ran
  // for it) and started again when taken.
  void setWatching(bool watching) override;

  // Whether GeoClue runs on that bus (or the bus would start it on demand),
  // for choosing a source: false at once when there is no bus, and false
  // when the bus has not said within `timeout`.
  static bool answers(const std::optional<std::string>& busAddress, std::chrono::milliseconds timeout);

 private:
  class Session;
  const Options options_;
  std::unique_ptr<Session> session_;
};

}  // namespace murro
