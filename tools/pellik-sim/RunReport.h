#pragma once
// A run's report (its JSON summary): what the run was asked to do, what the
// SDK did in it, and what it left in the sandbox and the bucket.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "DeviceTimeZone.h"
#include "HomePrivacy.h"
#include "LoadedTrace.h"
#include "RunTally.h"
#include "base/Date.h"
#include "platform/Platform.h"
#include "platform/StayPointDetector.h"
#include "platform/sim/TraceReplayer.h"

namespace pelliksim {

// The survey road of a run, as the host app saw it.
struct SurveyFacts {
  bool notificationsEnabled = false;
  std::string permission;
  nlohmann::json user;  // SurveyUser::report()
  std::size_t metricsWaitingAtStart = 0;
  std::size_t metricsWaitingAtEnd = 0;
  std::size_t shownOverall = 0;
};

// What a run did and where, once its replay has ended.
struct RunFacts {
  std::string sandbox;
  int number = 0;  // of this run among the sandbox's, counting from 1
  murro::Date start;
  murro::Date end;
  int days = 0;
  const DeviceTimeZone& zone;
  unsigned seed = 0;
  std::int64_t shiftWeeks = 0;
  bool shiftToPresent = false;
  bool startGiven = false;  // --start
  int startCode = 0;        // what the host's start (or restore) returned
  bool firstStart = false;
  const murro::ReplayStats& replay;
  std::size_t timersFired = 0;
  std::uint64_t storagePeakBytes = 0;  // the storage bound's count, highest of the hourly samples
  const EventTally& events;
  const ActivityTally& activity;
  const Timeline& timeline;
  const HomePrivacyTally& privacy;
  murro::Platform& platform;
  const LoadedTrace* trace = nullptr;  // none for a run without one
  const murro::StayPointSettings& stay;
  SurveyFacts surveys;
};

// Reads what the SDK holds after the run (its configuration, places and
// event files) and lists the bucket with its keys, so it is made once, after
// the SDK has written its last.
nlohmann::json runReport(const RunFacts& run);

}  // namespace pelliksim
