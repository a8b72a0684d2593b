#pragma once
// The location service of a real Linux device. Fixes come from the system's
// own location services (GeoClue or gpsd, through an ILocationFeed); visits
// and significant changes are found on the device from those fixes, judged
// on the fixes' own times, since Linux has no visit service of its own.
// Authorization follows what the source says: GeoClue's refusal is denied,
// a level below exact is reduced accuracy, no GeoClue on the bus is location
// services off; gpsd asks nothing and is always authorized at full accuracy.
// Without a source the service behaves as it always did: authorized, on, and
// never delivering anything.
//
// Every fix is checked before anything hears of it: coordinates in range
// and not the (0, 0) placeholder, an accuracy no worse than 10 km, a time
// after the GPS epoch and not ahead of the device clock by more than a day,
// and a time that fits the stream (FixTimeline: later than the fix before
// it, and no lone jump away from the device clock). Refusals are logged by
// reason, thinned to the first and every tenfold count. Managers that update
// continuously hear at most about one fix a second (of the fixes' own time)
// and at most ten a second of the monotonic clock, so a flooding source
// costs bounded work whatever the wall clock does; the stay-point detector
// still sees every accepted fix.
//
// The receiver rests while the user stays (ReceiverRest says when): once a
// visit is open and no manager updates continuously, the feed is released,
// and taken again for a pull, for the timed check for a departure, and when
// a wake signal comes. Each release and take is a line in the log, thinned
// like the refusals. The control thread applies them and keeps the check's
// timers, on the steady clock.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Dispatch.h"
#include "platform/LocationSource.h"
#include "platform/ScriptedLocationService.h"
#include "platform/posix/FixTimeline.h"
#include "platform/posix/LocationFeed.h"
#include "platform/posix/ReceiverRest.h"

namespace murro {

struct ChosenFeed {
  std::unique_ptr<ILocationFeed> feed;  // none: no source
  LocationSourceKind kind = LocationSourceKind::none;
  std::string why;  // for the log: why this one
};
using LocationFeedChooser = std::function<ChosenFeed(const LocationSourceSettings& settings)>;
// Seconds that only move forward, whatever is done to the wall clock: rate
// windows and timeouts are measured on it.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The posix platform's choice: the named source, or in automatic mode the
// first that answers of GeoClue and gpsd.
ChosenFeed chooseLocationFeed(const LocationSourceSettings& settings);

class DeviceLocationService final : public ILocationService,
                                    public ILocationSourceControl,
                                    public std::enable_shared_from_this<DeviceLocationService> {
 public:
  // Fixes closer together than this (in their own time) reach the updating
  // managers as one.
  static constexpr std::chrono::milliseconds kMinDeliverySpacing{900};
  // At most this many fixes a second of real time reach the updating managers.
  static constexpr int kMaxDeliveriesPerSecond = 10;
  // How far ahead of the device clock a fix may be dated (clocks differ).
  static constexpr std::chrono::hours kLongestLead{24};
  // An error estimate past this is no position worth the name (a receiver
  // reporting 1e308 m, or its overflow).
  static constexpr double kWorstAccuracyMetres = 10000;
  // How often automatic mode looks again when no source answered.
  static constexpr std::chrono::seconds kProbeInterval{60};

  DeviceLocationService(std::shared_ptr<IClock> clock, LocationFeedChooser chooser = chooseLocationFeed,
                        MonotonicClock monotonic = std::chrono::steady_clock::now);
  ~DeviceLocationService() override;
  DeviceLocationService(const DeviceLocationService&) = delete;
  DeviceLocationService& operator=(const DeviceLocationService&) = delete;

  LocationAuthorizationStatus authorizationStatus() const override;
  AccuracyAuthorization accuracyAuthorization() const override;
  bool locationServicesEnabled() const override;
  std::shared_ptr<IPlatformLocationManager> makeManager() override;

  void configure(LocationSourceSettings settings) override;

  // What happened to the fixes so far, for tests and the host daemon.
  struct Counts {
    std::uint64_t accepted = 0;
    std::uint64_t delivered = 0;  // to updating managers
    std::uint64_t thinned = 0;    // accepted but not delivered: too close or too many
    std::uint64_t arrivals = 0;
    std::uint64_t departures = 0;
    std::map<std::string, std::uint64_t> refused;  // by reason
  };
  Counts counts() const;
  // The source in use: its description, or none.
  std::optional<std::string> source() const;

  // Handed a fix or status as a feed would, on the caller's thread (the
  // feed's, normally); for tests of the checks.
  void handleFix(const LocationFix& fix);
  void handleStatus(const FeedStatus& status, LocationSourceKind kind);

  // A cheap sign that the device may have moved (`why` names it for the
  // log): while resting, the stream is taken for a check at once. Any thread.
  void wake(const std::string& why);
  // Whether the stream is held now (or would be, without a source).
  bool streamHeld() const;
  // For tests: timings shorter than a deployment may set (checks seconds
  // apart), used from the next source chosen on.
  void useRestTimings(ReceiverRest::Timings timings);

 private:
  void controlLoop();
  void startChosen(ChosenFeed chosen, const LocationSourceSettings& settings);
  std::optional<std::string> refusal(const LocationFix& fix, Date now) const;
  void streamFoundAgain();
  void log(const std::string& line);
  // Resting: inputs from any thread, which wake the control thread only when
  // the stream's state or its next deadline changed.
  void restAfterFix(const LocationFix& fix, const std::vector<DetectedVisit>& visits, bool visitOpen);
  void updatingChanged();
  template <class Change>
  void changeRest(Change change);
  std::optional<ReceiverRest::Clock::time_point> restDeadline() const;
  void applyRest();  // control thread only

  const std::shared_ptr<IClock> clock_;
  const LocationFeedChooser chooser_;
  const MonotonicClock monotonic_;
  const std::shared_ptr<ScriptedLocationService> service_ = std::make_shared<ScriptedLocationService>();

  // The control thread chooses and starts sources, off the SDK's threads:
  // probing may take a second.
  mutable std::mutex controlMutex_;
  std::condition_variable controlWake_;
  std::optional<LocationSourceSettings> pending_;     // GUARDED_BY(controlMutex_)
  bool stopping_ = false;                             // GUARDED_BY(controlMutex_)
  std::function<void(const std::string&)> log_;       // GUARDED_BY(controlMutex_)
  std::optional<std::string> sourceDescription_;      // GUARDED_BY(controlMutex_)
  bool restPoked_ = false;                            // GUARDED_BY(controlMutex_)
  std::optional<ReceiverRest::Timings> testTimings_;  // GUARDED_BY(controlMutex_)
  std::thread control_;
  std::unique_ptr<ILocationFeed> feed_;               // control thread only
  bool watching_ = true;                              // control thread only: what feed_ was told
  std::map<std::string, std::uint64_t> streamLines_;  // control thread only: by line, for thinning

  // Taken after controlMutex_ where both are held, never before it.
  mutable std::mutex restMutex_;
  std::optional<ReceiverRest> rest_;  // GUARDED_BY(restMutex_); none without a source

  // The fix checks and the detector run on the feed's thread, one fix at a
  // time; the lock is for readers of the counts and for a new source.
  mutable std::mutex fixMutex_;
  StayPointSettings visitSettings_;                          // GUARDED_BY(fixMutex_)
  StayPointDetector detector_;                               // GUARDED_BY(fixMutex_)
  FixTimeline timeline_;                                     // GUARDED_BY(fixMutex_)
  std::optional<Date> lastDelivered_;                        // GUARDED_BY(fixMutex_)
  std::chrono::steady_clock::time_point rateWindowStart_{};  // GUARDED_BY(fixMutex_)
  int deliveredInWindow_ = 0;                                // GUARDED_BY(fixMutex_)
  Counts counts_;                                            // GUARDED_BY(fixMutex_)
};

}  // namespace murro
