/*
 * Builds the run report as one JSON object from three sources: the RunFacts the run gathered
 * (tallies, timeline, replay stats), state the SDK has persisted in the sandbox (configuration,
 * places, event files, stored errors), and a live listing of the object-storage bucket. runReport
 * is the only function outside the unnamed namespaces, and each helper shapes one section. Every
 * count taken from EventTally is reduced by the activity tally's dropped events, so events the SDK
 * counted but could not write are not reported as recorded. It reads what the SDK has written, so
 * it belongs after the replay has ended.
 */
#include "RunReport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "Inspect.h"
#include "S3BucketListing.h"
#include "TimeText.h"
#include "app/AppIdentity.h"
#include "base/DateText.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "events/RolloverCounts.h"
#include "events/StorageBound.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "sdk/PellikSdk.h"
#include "upload/S3RequestBuilder.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace fs = std::filesystem;

namespace pelliksim {
namespace {

// What the event directory holds, by kind of file, with the lines they carry.
nlohmann::json eventFileCensus(const std::string& sandbox) {
  // When the directory is missing or unreadable, the error_code overload yields an empty loop
  // instead of throwing, and the census then reports zeros.
  nlohmann::json census{{"directory", sandbox + "/Documents/logs"}};
  long lines = 0;
  // Seeded with five kinds so each appears in the report even at zero; any other kind
  // eventFileKind returns is added by the increment below.
  std::map<std::string, long> byKind{{"vedf", 0}, {"edf", 0}, {"edz", 0}, {"damaged", 0}, {"other", 0}};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox + "/Documents/logs", ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string kind = pelliksim::eventFileKind(name);
    ++byKind[kind];
    // Only the two plain kinds are read line by line, and blank lines are not counted, so a
    // trailing empty line adds nothing.
    if (kind == "vedf" || kind == "edf") {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line))
        if (!line.empty()) ++lines;
    }
  }
  census["files"] = byKind;
  census["lines_in_plain_files"] = lines;
  return census;
}

// Events the SDK meant to record but could not write, for want of space.
// The process's own high-water mark of resident memory (VmHWM), in MB; 0
// where /proc does not say.
double peakResidentMb() {
  // Where /proc is absent the stream fails to open and the loop ends at once, leaving 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// Turns the per-type dropped counts into a total plus the same counts by type; an empty map gives
// total 0 and an empty by_type object.
nlohmann::json droppedReport(const std::map<std::string, long>& dropped) {
  long total = 0;
  nlohmann::json byType = nlohmann::json::object();
  for (const auto& [type, n] : dropped) {
    byType[type] = n;
    total += n;
  }
  return {{"total", total}, {"by_type", byType}};
}

// Home and work as the SDK holds them after the run (absent until the
// identification service has named them).
nlohmann::json identifiedPlaces() {
  // Reads places back from the platform's defaults, so it shows what the SDK persisted rather than
  // what the tally observed.
  murro::PersonalizedPlacesRepository repository(murro::platform().defaults);
  nlohmann::json places = nlohmann::json::object();
  for (auto [type, name] :
       {std::pair{murro::PersonalizedPlaceType::home, "home"}, std::pair{murro::PersonalizedPlaceType::work, "work"}}) {
    const auto found = repository.getPlaces(type);
    // Only the first place of each type is reported, and a type with none is left out; runReport
    // relies on that absence to decide whether a final home exists.
    if (found.empty()) continue;
    places[name] = {{"latitude", found.front().location().latitude},
                    {"longitude", found.front().location().longitude},
                    {"radius", found.front().radius()}};
  }
  return places;
}

// The bucket's objects (keys and bytes) as the run leaves them, listed with
// the storage keys the SDK holds; empty without a deployment.
nlohmann::json bucketObjects(const murro::Configuration& held) {
  auto deployment = murro::installedDeployment();
  nlohmann::json objects = nlohmann::json::array();
  // A missing piece (no installed deployment, an empty storage endpoint, or either stored key
  // absent) yields an empty array with no listing made.
  if (!deployment || deployment->objectStorage.endpoint.empty() || !held.aKey || !held.sKey) return objects;
  // The listing is made against the system clock truncated to microseconds, not an instant taken
  // from the run's facts.
  const murro::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto listed = murro::listBucketObjects(*deployment, murro::unwrapAccessKey(*held.aKey),
                                         murro::unwrapSecretKey(*held.sKey), "", now);
  // A failed listing returns an object holding the error instead of an array, so readers must
  // check the type of s3_objects.
  if (!listed) return nlohmann::json{{"error", listed.error()}};
  for (const auto& o : listed.value()) objects.push_back({{"key", o.key}, {"bytes", o.size}});
  return objects;
}

// Copies the SDK's rollover counters under report names; files_rolled_over comes from
// filesFinished and files_given_up_unannotated from filesGivenUp.
nlohmann::json rolloverReport() {
  const auto counts = murro::rolloverCounts();
  return {{"files_rolled_over", counts.filesFinished},
          {"files_annotated", counts.filesAnnotated},
          {"files_moved_on", counts.filesMovedOn},
          {"files_without_locations", counts.filesWithoutLocations},
          {"files_given_up_unannotated", counts.filesGivenUp},
          {"files_compressed", counts.filesCompressed},
          {"compressions_failed", counts.compressionsFailed}};
}

// The data file the offline geocoder answers from, and whether it can.
nlohmann::json geocoderReport(murro::Platform& platform) {
  // JSON null when the platform has no geocoder data; otherwise loadData runs again here, and its
  // error text, or "ok", is reported with the data path.
  if (!platform.geocoderData) return nullptr;
  const auto status = platform.geocoderData->loadData();
  return {{"data", status.path}, {"status", status.error ? *status.error : "ok"}};
}

nlohmann::json traceReport(const LoadedTrace& loaded, const murro::StayPointSettings& stay,
                           const murro::ReplayStats& replay) {
  const auto& trace = loaded.trace;
  const auto& stats = trace.stats;
  // Reasons counted while reading the trace are joined by the replay's two, points before the
  // start and after the end; either of these replaces a reading reason of the same name.
  nlohmann::json skipped = nlohmann::json::object();
  for (const auto& [reason, n] : stats.skipped) skipped[reason] = n;
  skipped["before_start"] = replay.beforeStart;
  skipped["after_end"] = replay.afterEnd;
  // first and last become empty strings when the trace has no sample; minimum_minutes divides the
  // stay's count by 60, so a count of 900 gives 15.0; visits_from says whether visits came from
  // the stay-point detector or from the trace.
  return {
      {"file", loaded.file},
      {"format", stats.format},
      {"points_read", stats.pointsRead},
      {"tracks", stats.tracks},
      {"segments", stats.segments},
      {"samples", trace.samples.size()},
      {"first", trace.first() ? murro::formatDateText(*trace.first(), murro::DateTextForm::iso8601) : ""},
      {"last", trace.last() ? murro::formatDateText(*trace.last(), murro::DateTextForm::iso8601) : ""},
      {"skipped", skipped},
      {"skipped_while_reading", stats.skippedTotal()},
      {"messages", stats.messages},
      {"visits_from", loaded.detected ? "stay_point_detector" : "trace"},
      {"stay_points",
       {{"radius_m", stay.radiusMetres},
        {"minimum_minutes", static_cast<double>(stay.minimumStay.count()) / 60.0},
        {"visits_detected", loaded.visitsDetected}}},
      {"replayed",
       {{"fixes", replay.fixes},
        {"arrivals", replay.arrivals},
        {"departures", replay.departures},
        {"authorization_changes", replay.authorizationChanges},
        {"accuracy_changes", replay.accuracyChanges},
        {"services_switches", replay.servicesSwitches},
        {"withheld_without_permission_or_services", replay.withheld}}},
  };
}

}  // namespace

namespace {

// Notifications by outcome, from what the SDK recorded; the metrics the
// survey service accepted are those no longer waiting in the store.
nlohmann::json surveysReport(const RunFacts& run, const std::map<std::string, long>& dropped) {
  // Every count here subtracts the events dropped for want of space, so the numbers are of events
  // written.
  const auto count = [&](murro::EventType type) { return run.events.count(type, dropped); };
  const long sent = count(murro::EventType::notificationSent);
  const long refreshed = count(murro::EventType::notificationRefreshed);
  const long withdrawn = count(murro::EventType::notificationExpired);
  // A received notification counts as a click.
  const long clicked = count(murro::EventType::notificationReceived);
  // These four kinds make up the recorded metrics; blocked notifications are not part of them.
  const long recorded = sent + refreshed + withdrawn + clicked;
  const auto waitingAtStart = static_cast<long>(run.surveys.metricsWaitingAtStart);
  const auto waitingAtEnd = static_cast<long>(run.surveys.metricsWaitingAtEnd);
  // Starts from the survey user's own report and adds keys on top, so a key of the same name in it
  // is overwritten.
  nlohmann::json report = run.surveys.user;
  report["notifications_enabled"] = run.surveys.notificationsEnabled;
  report["permission_answer"] = run.surveys.permission;
  report["stored_surveys"] = murro::PellikSdk::getPreviouslyDownloadedSurveys(nullptr).size();
  report["notifications"] = {
      {"sent", sent},
      {"refreshed", refreshed},
      {"withdrawn", withdrawn},
      {"shown", run.surveys.shownOverall},
      {"blocked",
       {{"opted_out", count(murro::EventType::notificationBlockedOptedOut)},
        {"permission_denied", count(murro::EventType::notificationBlockedPermissionDenied)},
        {"empty_body", count(murro::EventType::notificationBlockedInvalid)},
        {"interval_not_set", count(murro::EventType::notificationIntervalsNotSet)},
        {"refresh_interval_not_set", count(murro::EventType::notificationRefreshIntervalNotSet)}}}};
  report["clicks_recorded"] = clicked;
  // Notifications posted when a geofence notify said to look for a survey:
  // virtual time stands still while the service answers, so they carry
  // exactly the instant the answer asked for.
  long afterGeofence = 0;
  // Each asked-for instant is the notify's app-clock time plus the delay the service returned, as
  // ActivityTally::geofenceNotified stores it.
  const auto asked = run.activity.surveyAttemptsAskedFor();
  for (const auto& entry : run.timeline.entries()) {
    if (entry.value("kind", "") != "notification") continue;
    const std::string label = entry.value("label", "");
    // EventTally labels notifications as the outcome, optionally followed by a survey id, so this
    // prefix test keeps sent and refreshed ones and skips withdrawn ones.
    if (label.rfind("sent", 0) != 0 && label.rfind("refreshed", 0) != 0) continue;
    const double t = entry.value("time", 0.0);
    // A notification within one second of any asked instant counts, and it counts once however
    // many instants it is near.
    if (std::any_of(asked.begin(), asked.end(), [&](double a) { return std::abs(a - t) < 1; })) ++afterGeofence;
  }
  report["notifications"]["after_geofence_notify"] = afterGeofence;
  // Accepted is what was recorded in this run plus what waited at the start, less what still
  // waits: 10 recorded, 3 waiting at start and 4 at end give 9; the floor of 0 keeps the figure
  // from going negative.
  report["metrics"] = {{"recorded", recorded},
                       {"waiting", waitingAtEnd},
                       {"accepted", std::max(0L, recorded + waitingAtStart - waitingAtEnd)}};
  return report;
}

}  // namespace

nlohmann::json runReport(const RunFacts& run) {
  // Read once and used twice: for the keys that list the bucket and for the configuration section.
  const murro::Configuration heldConfiguration = murro::ConfigurationManager::readPersistedConfiguration();
  // Fetched once and passed to every EventTally query, so all sections subtract the same dropped
  // counts.
  const auto dropped = run.activity.droppedByType();
  const nlohmann::json places = identifiedPlaces();
  // Rebuilt from the places JSON rather than read again, so home_privacy judges the same home the
  // report shows.
  std::optional<murro::IdentifiedPlace> finalHome;
  if (places.contains("home"))
    finalHome =
        murro::IdentifiedPlace{places["home"]["latitude"].get<double>(), places["home"]["longitude"].get<double>(),
                               places["home"]["radius"].get<double>()};
  // Gives JSON null when the zone has no offset for that instant.
  const auto offsetAt = [&](murro::Date at) -> nlohmann::json {
    const auto offset = run.zone.zone->secondsFromGmt(at);
    return offset ? nlohmann::json(*offset) : nlohmann::json();
  };
  // time_shift seconds is weeks times 604800, so 2 weeks give 1209600; its why text prefers the
  // shift to the present over --start; storage max_bytes falls back to the default when no
  // deployment is installed.
  nlohmann::json report{
      {"sandbox", run.sandbox},
      {"run", run.number},
      {"simulated_span",
       {{"start", iso8601(run.start)},
        {"end", iso8601(run.end)},
        {"days", run.days},
        {"start_unix", murro::unixSeconds(run.start)},
        {"end_unix", murro::unixSeconds(run.end)},
        {"start_local", localText(murro::unixSeconds(run.start), *run.zone.zone)},
        {"end_local", localText(murro::unixSeconds(run.end), *run.zone.zone)}}},
      {"time_zone",
       {{"identifier", run.zone.zone->identifier()},
        {"source", run.zone.source},
        {"seconds_from_gmt_at_start", offsetAt(run.start)},
        {"seconds_from_gmt_at_end", offsetAt(run.end)}}},
      {"seed", run.seed},
      {"time_shift",
       {{"weeks", run.shiftWeeks},
        {"seconds", run.shiftWeeks * 7 * 86400},
        {"why", run.shiftToPresent ? "a real object store refuses uploads signed for its past: the replay is "
                                     "moved by whole weeks into the coming week"
                                   : (run.startGiven ? "--start given" : "no services, no move")}}},
      {"start_code", run.startCode},
      {"first_start", run.firstStart},
      {"sdk_started", murro::Tavlo::sdkStarted()},
      {"collecting", murro::PellikSdk::isStarted()},
      {"user_id", murro::Tavlo::userId()},
      {"session_id", murro::AppIdentity::sessionId()},
      // The session's event counter: its events are numbered 1 to this
      // without gaps, so a reader knows every id the run gave out.
      {"events_numbered", murro::AppIdentity::sessionEventId()},
      // Of those, the stored visits numbered for personalized-place uploads
      // (each upload numbers them afresh); the rest are event-file lines.
      {"events_numbered_for_personalized_uploads", run.activity.personalizedRecordsNumbered()},
      {"visits_delivered", run.replay.arrivals + run.replay.departures},
      {"visits", {{"arrivals", run.replay.arrivals}, {"departures", run.replay.departures}}},
      {"fixes_delivered", run.replay.fixes},
      {"continuous_fixes_delivered", run.replay.continuousFixes},
      {"pulls", run.activity.pulls()},
      {"location_events", run.events.count(murro::EventType::location, dropped)},
      {"coordinates_coarsened", run.events.coarsened()},
      {"events_by_type", run.events.toJson(dropped)},
      {"events_total", run.events.total(dropped)},
      {"events_dropped", droppedReport(dropped)},
      {"event_files", eventFileCensus(run.sandbox)},
      {"rollover", rolloverReport()},
      {"uploads", run.activity.uploads()},
      {"expired_unsent", run.activity.expired()},
      {"storage",
       {{"max_bytes", murro::installedDeployment() ? murro::installedDeployment()->storageMaxBytes
                                                   : murro::DeploymentSettings::kDefaultStorageMaxBytes},
        {"peak_bytes_hourly", run.storagePeakBytes},
        {"bytes_at_end", murro::StorageBound::shared()->storedBytes()},
        {"deleted_unsent", run.activity.deletedOverBound()}}},
      {"s3_objects", bucketObjects(heldConfiguration)},
      {"configuration",
       {{"pulls", run.activity.configurationPulls()},
        {"applied", run.activity.configurationsApplied()},
        {"device_info_requests", run.activity.deviceInfoRequests()},
        {"held_id", heldConfiguration.id ? nlohmann::json(*heldConfiguration.id) : nlohmann::json()},
        {"is_sdk_active",
         heldConfiguration.isSdkActive ? nlohmann::json(*heldConfiguration.isSdkActive) : nlohmann::json()}}},
      {"stored_errors", murro::Tracer::errorManager().get().size()},
      {"error_notices", run.activity.errorNotices()},
      {"geocoder", geocoderReport(run.platform)},
      {"timers_fired", run.timersFired},
      {"process", {{"peak_rss_mb", peakResidentMb()}}},
      {"places", places},
      {"home_privacy", run.privacy.report(finalHome, *run.zone.zone)},
      {"surveys", surveysReport(run, dropped)},
      {"geofences", run.activity.geofences()},
      {"timeline", run.timeline.entries()},
      {"timeline_entries_dropped", run.timeline.dropped()},
  };
  // The trace section exists only for a run that replayed a trace.
  if (run.trace) report["trace"] = traceReport(*run.trace, run.stay, run.replay);
  // lookup_data is added under time_zone only when the zone came with lookup data.
  if (!run.zone.lookupData.empty()) report["time_zone"]["lookup_data"] = run.zone.lookupData;
  return report;
}

}  // namespace pelliksim
