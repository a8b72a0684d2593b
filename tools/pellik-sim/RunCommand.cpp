#include "RunCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceTimeZone.h"
#include "HomePrivacy.h"
#include "LoadedTrace.h"
#include "RunReport.h"
#include "RunTally.h"
#include "SimState.h"
#include "SurveyUser.h"
#include "TimeText.h"
#include "app/AppClock.h"
#include "events/SdkEventRecorder.h"
#include "events/StorageBound.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "platform/PlistCodec.h"
#include "platform/TzifTimeZone.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/TraceReplayer.h"
#include "sdk/RunnerContext.h"
#include "surveys/SurveyNotificationEventRecorder.h"

namespace fs = std::filesystem;
using murro::Date;

namespace pelliksim {
namespace {

constexpr const char* kDefaultStart = "2027-01-04T08:00:00Z";  // a Monday morning
constexpr const char* kDefaultBundleId = "com.example.pelliksim";

// What a run is to do, settled before the SDK starts: the options as the
// deployment amends them, the trace as moved to where it replays, the span
// of virtual time and the device's zone.
struct RunPlan {
  RunOptions options;
  std::optional<LoadedTrace> loaded;
  std::string sandbox;  // canonical
  SimState state;       // the sandbox's, as this run leaves it
  std::int64_t shiftWeeks = 0;
  bool shiftToPresent = false;
  Date start;
  Date end;
  int days = 0;
  DeviceTimeZone zone;
};

// What the replay did, kept until the report has read it: the tallies hold
// the SDK's events, the platform what the SDK left behind.
struct RunOutcome {
  murro::SimPlatform sim;
  std::shared_ptr<Timeline> timeline;
  std::shared_ptr<HomePrivacyTally> privacy;
  std::shared_ptr<EventTally> tally;
  std::shared_ptr<ActivityTally> activity;
  std::shared_ptr<SurveyUser> surveyUser;
  int startCode = 0;  // what the host's restore (or start) returned
  bool firstStart = false;
  murro::ReplayStats replay;
  std::size_t timersFired = 0;
  std::size_t metricsWaitingAtStart = 0;
  std::size_t metricsWaitingAtEnd = 0;
  // The most the storage bound counted at the hourly samples.
  std::uint64_t storagePeakBytes = 0;
};

}  // namespace

void ensureInfoPlist(const std::string& sandbox) {
  const std::string path = sandbox + "/Info.plist";
  murro::removeAbandonedCopies(*murro::posixFileSystem(), path);
  if (fs::exists(path)) return;
  murro::PlistDict info{{"CFBundleIdentifier", kDefaultBundleId},
                        {"CFBundleShortVersionString", "1.0.0"},
                        {"tavlo:isDebugMode", false},
                        {"tavlo:neverObfuscate", false}};
  auto written =
      murro::writeFileAtomically(*murro::posixFileSystem(), path, murro::plist::encodeBinary(murro::PlistValue(info)));
  if (!written) throw std::runtime_error("cannot write " + path + ": " + written.error());
}

namespace {

// Validates the options, sets the sandbox up and fixes the run's timeline;
// 0, or the exit code of options it cannot use (with the reason on stderr).
int planRun(const RunOptions& given, RunPlan& plan) {
  RunOptions& options = plan.options;
  options = given;
  if (!options.deployment.empty()) {
    // The device finds visits with the deployment's settings; the simulated
    // one does the same unless told otherwise. A file that does not load is
    // reported below, where the deployment is installed.
    if (auto settings = murro::DeploymentSettings::load(options.deployment);
        settings && settings.value().visitDetection) {
      if (!options.stayRadiusGiven) options.stay.radiusMetres = settings.value().visitDetection->radiusMetres;
      if (!options.stayMinutesGiven) options.stay.minimumStay = settings.value().visitDetection->minimumStay;
    }
  }
  if (options.days && *options.days < 0) {
    std::cerr << "pellik-sim: --days must not be negative\n";
    return 2;
  }
  if (!(options.stay.radiusMetres > 0) || options.stay.minimumStay.count() <= 0) {
    std::cerr << "pellik-sim: --stay-radius and --stay-minutes must be positive\n";
    return 2;
  }
  std::optional<LoadedTrace>& loaded = plan.loaded;
  if (!options.trace.empty()) {
    loaded = loadTrace(options.trace, options.stay);
    if (!loaded) return 2;
  }
  fs::create_directories(options.sandbox);
  plan.sandbox = fs::canonical(options.sandbox).string();
  const std::string& sandbox = plan.sandbox;
  ensureInfoPlist(sandbox);

  SimState& state = plan.state;
  state = loadState(sandbox);
  // A real object store judges each upload policy's expiration (six hours
  // after the device's time) by its own clock, so a replay that talks to
  // real services must lie ahead of the real present: a trace from any year
  // is moved by whole weeks to start in the coming week, which keeps weekday
  // and time of day (home, work and quiet hours mean what they meant).
  // --start says exactly when, and a run without services needs no move.
  std::int64_t& shiftWeeks = plan.shiftWeeks;
  plan.shiftToPresent = options.start.empty() && !options.deployment.empty();
  const bool shiftToPresent = plan.shiftToPresent;
  if (shiftToPresent) {
    const Date anchor = loaded ? *loaded->trace.first() : state.lastEnd.value_or(*parseIso8601(kDefaultStart));
    const Date realNow = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const auto week = std::chrono::hours(24 * 7);
    const auto lastEnd = state.lastEnd.value_or(Date::min());
    if (loaded && state.shiftWeeks && std::max(anchor + week * *state.shiftWeeks, lastEnd) >= realNow) {
      shiftWeeks = *state.shiftWeeks;  // the last run's timeline is still ahead: go on with it
    } else if (loaded || anchor < realNow) {
      shiftWeeks = static_cast<std::int64_t>(
          std::ceil(std::chrono::duration<double>(realNow - anchor) / std::chrono::duration<double>(week)));
    }
    if (loaded) {
      const Date recordedFirst = *loaded->trace.first();
      murro::shiftTrace(loaded->trace, week * shiftWeeks);
      state.shiftWeeks = shiftWeeks;
      if (shiftWeeks != 0)
        std::cerr << "pellik-sim: replaying the trace " << std::llabs(shiftWeeks) << " weeks "
                  << (shiftWeeks > 0 ? "later" : "earlier") << " than recorded (" << iso8601(recordedFirst)
                  << " becomes " << iso8601(*loaded->trace.first())
                  << "), so that the object store accepts its uploads; --start replays it elsewhere\n";
    }
  }
  if (options.shiftWeeks && loaded && !shiftToPresent) {
    if (std::llabs(*options.shiftWeeks) > 52 * 1000) {
      std::cerr << "pellik-sim: --shift-weeks must be within a thousand years\n";
      return 2;
    }
    shiftWeeks = *options.shiftWeeks;
    murro::shiftTrace(loaded->trace, std::chrono::hours(24 * 7) * shiftWeeks);
    state.shiftWeeks = shiftWeeks;
  }
  Date& start = plan.start;
  if (!options.start.empty()) {
    auto parsed = parseIso8601(options.start);
    if (!parsed) {
      std::cerr << "pellik-sim: --start must look like 2027-01-04T08:00:00Z, got '" << options.start << "'\n";
      return 2;
    }
    start = *parsed;
  } else if (loaded) {
    // A trace is replayed from its beginning, or from where the last run on
    // this sandbox stopped; the clock of a sandbox never goes back.
    start = std::max(*loaded->trace.first(), state.lastEnd.value_or(Date::min()));
  } else {
    start = state.lastEnd.value_or(*parseIso8601(kDefaultStart)) + std::chrono::hours(24 * 7) * shiftWeeks;
  }
  int& days = plan.days;
  days = options.days.value_or(1);
  if (!options.days && loaded) {
    const auto span = std::chrono::duration<double, std::ratio<86400>>(*loaded->trace.last() - start).count();
    // A year at most unless asked: a trace's last point decides the default,
    // and one glitched date must not make a run of centuries.
    constexpr int kLongestDefaultDays = 366;
    days = static_cast<int>(std::max(1.0, std::min(std::ceil(span), static_cast<double>(kLongestDefaultDays))));
    if (span > kLongestDefaultDays)
      std::cerr << "pellik-sim: the trace runs " << static_cast<long long>(std::ceil(span))
                << " days from the start; replaying the first " << kLongestDefaultDays << " (--days N for more)\n";
  }
  Date& end = plan.end;
  end = start + std::chrono::hours(24) * days;
  if (!options.until.empty()) {
    // An end the sandbox's clock has passed already replays nothing.
    auto until = parseIso8601(options.until);
    if (!until) {
      std::cerr << "pellik-sim: --until must look like 2027-01-06T08:00:00Z, got '" << options.until << "'\n";
      return 2;
    }
    end = std::max(start, *until);
    days = static_cast<int>(std::ceil(std::chrono::duration<double, std::ratio<86400>>(end - start).count()));
  }

  TimeZoneChoice zoneChoice{options.timeZone, std::nullopt, state.timeZone, options.tzData,
                            murro::TzifTimeZone::defaultZoneinfoDirectory()};
  if (loaded)
    for (const auto& sample : loaded->trace.samples)
      if (const auto* fix = std::get_if<murro::LocationFix>(&sample.what)) {
        zoneChoice.firstFix = std::pair{fix->latitude, fix->longitude};
        break;
      }
  std::vector<std::string> zoneNotes;
  auto chosenZone = chooseDeviceTimeZone(zoneChoice, zoneNotes);
  for (const auto& note : zoneNotes) std::cerr << "pellik-sim: " << note << "\n";
  if (!chosenZone) {
    std::cerr << "pellik-sim: --tz: " << chosenZone.error() << "\n";
    return 2;
  }
  plan.zone = std::move(chosenZone).value();
  return 0;
}

// Starts the SDK as a host app would and replays the plan's span against
// it, saving the sandbox's clock as it goes; 0, or 2 when the deployment
// cannot be installed.
int executeRun(RunPlan& plan, RunOutcome& outcome) {
  const RunOptions& options = plan.options;
  const std::optional<LoadedTrace>& loaded = plan.loaded;
  const std::string& sandbox = plan.sandbox;
  SimState& state = plan.state;
  const Date start = plan.start;
  const Date end = plan.end;
  const int days = plan.days;

  state.runs += 1;
  state.lastEnd = start;
  state.timeZone = plan.zone.zone->identifier();
  saveState(sandbox, state);
  outcome.sim = murro::makeSimPlatform(sandbox, start);
  murro::SimPlatform& sim = outcome.sim;
  sim.platform->timeZone = plan.zone.zone;
  // The sensors draw their samples from the run's seed, so a run repeats exactly.
  sim.motion->setSeed(options.seed);
  if (options.freeSpaceMb) sim.files->setFreeSpaceOverride(*options.freeSpaceMb * 1024 * 1024);
  murro::installPlatform(sim.platform);
  murro::TraceReplayer replayer(sim.clock, sim.dispatch, sim.location);
  if (loaded) replayer.presetState(loaded->trace, start);
  if (!options.deployment.empty()) {
    if (auto error = murro::Tavlo::useDeployment(options.deployment)) {
      std::cerr << "pellik-sim: --deployment " << options.deployment << ": " << *error << "\n";
      return 2;
    }
  }
  auto& timeline = outcome.timeline = std::make_shared<Timeline>();
  auto& privacy = outcome.privacy = std::make_shared<HomePrivacyTally>();
  auto& tally = outcome.tally = std::make_shared<EventTally>(murro::SdkEventRecorder::instance(), timeline, privacy);
  murro::setSharedEventRecorder(tally);
  auto& activity = outcome.activity = std::make_shared<ActivityTally>(timeline, privacy);
  murro::setSdkActivityObserver(activity);

  // The user answers the SDK's request to show notifications as told.
  if (options.notificationPermission == "denied") {
    sim.notifications->setAnswerToRequest(false);
  } else if (options.notificationPermission == "undetermined") {
    sim.notifications->setAnswerToRequest(false);
    sim.notifications->setAuthorization(murro::NotificationAuthorization::notDetermined);
  }
  auto& surveyUser = outcome.surveyUser =
      std::make_shared<SurveyUser>(sim, timeline, TapHabit{options.tapProbability, options.tapMinutes}, options.seed);
  surveyUser->watch();
  murro::Tavlo::addNewSurveyListener(surveyUser);
  const auto delegate = options.notifications ? surveyUser : nullptr;

  // A host app resumes a previous start at every launch and starts on first run.
  outcome.startCode = murro::Tavlo::restore(delegate, options.notifications);
  if (outcome.startCode == 0 && !murro::Tavlo::sdkStarted()) {
    outcome.startCode = murro::Tavlo::start(delegate, options.notifications);
    outcome.firstStart = true;
  }
  sim.dispatch->runUntilIdle();
  const auto metricsWaiting = [] {
    return murro::RunnerContext::shared().notificationEventRecorder->getEvents(std::nullopt).size();
  };
  outcome.metricsWaitingAtStart = metricsWaiting();

  std::size_t& timersFired = outcome.timersFired;
  const auto sampleStorage = [&outcome] {
    outcome.storagePeakBytes = std::max(outcome.storagePeakBytes, murro::StorageBound::shared()->storedBytes());
  };
  murro::ReplayStats& replay = outcome.replay;
  // Progress goes where the report does not: stdout when the report has a
  // file of its own, else stderr; updated in place on a terminal.
  std::FILE* const progressOut = options.report.empty() ? stderr : stdout;
  const bool progressOnTerminal = ::isatty(::fileno(progressOut)) != 0;
  if (loaded) {
    replayer.setProgress(
        [&, progressOut](Date now) {
          // Every simulated hour: the sandbox's clock is saved, so a killed
          // run resumes about where it was.
          state.lastEnd = sim.clock->now();
          saveState(sandbox, state);
          sampleStorage();
          const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - start).count();
          if (!progressOnTerminal && hours % 24 != 0) return;
          const double day = std::chrono::duration<double, std::ratio<86400>>(now - start).count();
          char line[160];
          std::snprintf(line, sizeof line, "day %.0f of %d: %ld events, %ld visits, %ld payloads uploaded", day, days,
                        tally->total(activity->droppedByType()),
                        tally->count(murro::EventType::visit, activity->droppedByType()), activity->payloadsAccepted());
          if (progressOnTerminal)
            std::fprintf(progressOut, "\r%-78s", line);  // one line, updated in place
          else
            std::fprintf(progressOut, "%s\n", line);
          std::fflush(progressOut);
        },
        std::chrono::hours(1));
    replay = replayer.replay(loaded->trace, end);
    if (progressOnTerminal) std::fprintf(progressOut, "\n");
    timersFired = replay.timersFired;
  } else {
    for (Date next = start + std::chrono::hours(1);; next += std::chrono::hours(1)) {
      timersFired += sim.dispatch->advanceTo(std::min(next, end));
      state.lastEnd = sim.clock->now();
      saveState(sandbox, state);
      sampleStorage();
      if (next >= end) break;
    }
  }
  sim.dispatch->runUntilIdle();

  // Whatever the event queue still holds reaches the file before the census.
  sim.dispatch->runUntilIdle();

  // The process ends here without Tavlo::stop, as an app's does; the store's
  // pending writes land as they would shortly after the last write.
  sim.platform->defaults->synchronize();
  state.lastEnd = end;
  saveState(sandbox, state);
  outcome.metricsWaitingAtEnd = metricsWaiting();
  return 0;
}

// Writes the run's report to its file (atomically) or stdout; 0, or 1 when
// the file cannot be written.
int reportRun(const RunPlan& plan, RunOutcome& outcome) {
  const RunOptions& options = plan.options;
  const nlohmann::json report = runReport({.sandbox = plan.sandbox,
                                           .number = plan.state.runs,
                                           .start = plan.start,
                                           .end = plan.end,
                                           .days = plan.days,
                                           .zone = plan.zone,
                                           .seed = options.seed,
                                           .shiftWeeks = plan.shiftWeeks,
                                           .shiftToPresent = plan.shiftToPresent,
                                           .startGiven = !options.start.empty(),
                                           .startCode = outcome.startCode,
                                           .firstStart = outcome.firstStart,
                                           .replay = outcome.replay,
                                           .timersFired = outcome.timersFired,
                                           .storagePeakBytes = outcome.storagePeakBytes,
                                           .events = *outcome.tally,
                                           .activity = *outcome.activity,
                                           .timeline = *outcome.timeline,
                                           .privacy = *outcome.privacy,
                                           .platform = *outcome.sim.platform,
                                           .trace = plan.loaded ? &*plan.loaded : nullptr,
                                           .stay = options.stay,
                                           .surveys = {.notificationsEnabled = options.notifications,
                                                       .permission = options.notificationPermission,
                                                       .user = outcome.surveyUser->report(),
                                                       .metricsWaitingAtStart = outcome.metricsWaitingAtStart,
                                                       .metricsWaitingAtEnd = outcome.metricsWaitingAtEnd,
                                                       .shownOverall = outcome.sim.notifications->deliveredCount()}});
  if (plan.loaded && outcome.replay.beforeStart > 0 && outcome.replay.fixes == 0)
    std::cerr << "pellik-sim: the trace ends before this sandbox's clock (" << iso8601(plan.start)
              << "); nothing of it was replayed (use a fresh --sandbox or --start)\n";
  const std::string text = report.dump(2) + "\n";
  if (!options.report.empty()) {
    fs::path reportPath(options.report);
    if (reportPath.has_parent_path()) fs::create_directories(reportPath.parent_path());
    // The run's state already says it reached its end: a process killed now
    // must leave the previous report whole, not a truncated one.
    auto written =
        murro::writeFileAtomically(*murro::posixFileSystem(), options.report, murro::Bytes(text.begin(), text.end()));
    if (!written) {
      std::cerr << "pellik-sim: cannot write the report " << options.report << ": " << written.error() << "\n";
      return 1;
    }
  } else {
    std::cout << text;
  }
  return 0;
}

}  // namespace

int run(const RunOptions& options) {
  RunPlan plan;
  if (const int code = planRun(options, plan)) return code;
  RunOutcome outcome;
  if (const int code = executeRun(plan, outcome)) return code;
  return reportRun(plan, outcome);
}

}  // namespace pelliksim
