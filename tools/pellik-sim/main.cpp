// pellik-sim: replays a user's days against the SDK in virtual time, the way a
// host app would run it, and reports what the SDK did.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "BaseLayer.h"
#include "DeviceTimeZone.h"
#include "HomePrivacy.h"
#include "HtmlReport.h"
#include "Inspect.h"
#include "ObjectsDirectory.h"
#include "TimeText.h"
#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/ISdkEventRecorder.h"
#include "events/RolloverCounts.h"
#include "events/SdkEventRecorder.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "platform/DateText.h"
#include "platform/PlistCodec.h"
#include "platform/TzifTimeZone.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/StayPointDetector.h"
#include "platform/sim/Trace.h"
#include "platform/sim/TraceReplayer.h"
#include "sdk/PellikSdk.h"
#include "S3BucketListing.h"
#include "upload/S3RequestBuilder.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace fs = std::filesystem;
using murro::Date;

namespace {

constexpr const char* kDefaultStart = "2027-01-04T08:00:00Z";  // a Monday morning
constexpr const char* kDefaultBundleId = "com.example.pelliksim";

// The simulator's own texts (--start, --until, the saved clock) read as traces do.
std::optional<Date> parseIso8601(const std::string& text) {
  return murro::parseDateText(text, murro::DateTextForm::iso8601);
}

using pelliksim::iso8601;

// The report's timeline: what happened when (unix seconds, kind, label).
// Bounded, so a long run cannot grow it without limit; the counts stay exact.
class Timeline {
 public:
  void mark(const char* kind, const std::string& label) {
    static constexpr std::size_t kMostTimelineEntries = 20000;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMostTimelineEntries) {
      ++dropped_;
      return;
    }
    entries_.push_back({{"time", murro::unixSeconds(murro::AppClock::now())},
                        {"kind", kind},
                        {"label", label}});
  }
  nlohmann::json entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  long dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json entries_ = nlohmann::json::array();
  long dropped_ = 0;
};

// Sits in front of the SDK's recorder: counts what the SDK records, by kind,
// and hands every event on to the real recorder, which writes the event files.
class EventTally final : public murro::ISdkEventRecorder {
 public:
  EventTally(std::shared_ptr<murro::ISdkEventRecorder> next, std::shared_ptr<Timeline> timeline,
             std::shared_ptr<pelliksim::HomePrivacyTally> privacy)
      : next_(std::move(next)), timeline_(std::move(timeline)), privacy_(std::move(privacy)) {}
  void flushFilesAfterVisit() override {
    timeline_->mark("rollover", "event file closed after a visit");
    next_->flushFilesAfterVisit();
  }
  void flushFiles() override {
    timeline_->mark("rollover", "event file closed");
    next_->flushFiles();
  }
  void write(murro::EventType type, murro::EventDetails details) override {
    tally(type, details);
    next_->write(type, std::move(details));
  }

  // What reached the event files: what the SDK handed over less what the
  // recorder had to drop.
  long count(murro::EventType type, const std::map<std::string, long>& dropped) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = murro::eventDescription(type);
    auto it = counts_.find(name);
    auto gone = dropped.find(name);
    return (it == counts_.end() ? 0 : it->second) - (gone == dropped.end() ? 0 : gone->second);
  }
  nlohmann::json coarsened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    long location = coarsened_.count("location") ? coarsened_.at("location") : 0;
    long visit = coarsened_.count("visit") ? coarsened_.at("visit") : 0;
    return {{"location", location}, {"visit", visit}, {"total", location + visit}};
  }
  nlohmann::json toJson(const std::map<std::string, long>& dropped) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : counts_) {
      auto gone = dropped.find(k);
      out[k] = v - (gone == dropped.end() ? 0 : gone->second);
    }
    return out;
  }
  long total(const std::map<std::string, long>& dropped) const {
    std::lock_guard<std::mutex> lock(mutex_);
    long n = 0;
    for (const auto& [k, v] : counts_) n += v;
    for (const auto& [k, v] : dropped) n -= v;
    return n;
  }

 private:
  void tally(murro::EventType type, const murro::EventDetails& details) {
    std::string visitLabel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[murro::eventDescription(type)];
      if (type == murro::EventType::location || type == murro::EventType::visit) {
        // Location details carry the flag as text, visit details as a Boolean.
        auto flag = details.find("obfuscated");
        const bool coarsened = flag != details.end() &&
                               ((flag->second.isString() && *flag->second.asString() == "true") ||
                                (flag->second.isBool() && *flag->second.asBool()));
        if (coarsened) ++coarsened_[type == murro::EventType::location ? "location" : "visit"];
        const auto latitude = coordinate(details, "latitude");
        const auto longitude = coordinate(details, "longitude");
        if (latitude && longitude)
          privacy_->pointWritten({murro::unixSeconds(murro::AppClock::now()), *latitude,
                                  *longitude, coarsened});
      }
      if (type != murro::EventType::visit) return;
      auto visitId = details.find("visit_id");
      visitLabel = "visit";
      if (visitId != details.end() && visitId->second.isString()) visitLabel += " " + *visitId->second.asString();
    }
    timeline_->mark("visit", visitLabel);
  }

  // Coordinates are written as text ("41.9247") or as numbers.
  static std::optional<double> coordinate(const murro::EventDetails& details, const char* key) {
    auto it = details.find(key);
    if (it == details.end()) return std::nullopt;
    if (it->second.isString()) {
      const std::string& text = *it->second.asString();
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
      return value;
    }
    if (const double* real = it->second.asReal(); real && std::isfinite(*real)) return *real;
    if (const std::int64_t* integer = it->second.asInteger()) return static_cast<double>(*integer);
    return std::nullopt;
  }

  std::shared_ptr<murro::ISdkEventRecorder> next_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<pelliksim::HomePrivacyTally> privacy_;
  mutable std::mutex mutex_;
  std::map<std::string, long> counts_;
  std::map<std::string, long> coarsened_;
};

// What the SDK did, from its typed activity facts: configuration traffic,
// pulls, and every upload attempt and payload with the store's answer.
class ActivityTally final : public murro::ISdkActivityObserver {
 public:
  ActivityTally(std::shared_ptr<Timeline> timeline, std::shared_ptr<pelliksim::HomePrivacyTally> privacy)
      : timeline_(std::move(timeline)), privacy_(std::move(privacy)) {}

  void configurationPullStarted() override {
    bump(configurationPulls_);
    timeline_->mark("configuration", "configuration pull");
  }
  void configurationApplied() override { bump(configurationsApplied_); }
  void deviceInfoRequested() override { bump(deviceInfoRequests_); }
  void sensorPullStarted(const std::string&) override {
    bump(pulls_);
    timeline_->mark("pull", "sensor pull");
  }
  void uploadAttemptStarted(const std::string&, std::size_t) override { bump(attempts_); }
  void uploadAttemptFinished(const std::string&, bool success, std::size_t) override {
    bump(success ? attemptsSucceeded_ : attemptsFailed_);
  }
  void compressedFileSetAside(const std::string&, const std::string&, const std::string& why) override {
    bump(filesSetAside_);
    timeline_->mark("upload", "damaged file set aside (" + why + ")");
  }
  void uploadPayloadFinished(const murro::PayloadOutcome& outcome) override {
    const bool accepted = outcome.result == murro::PayloadResult::accepted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++payloads_[murro::payloadResultName(outcome.result)];
      if (outcome.result == murro::PayloadResult::refused) ++refusedByStatus_[std::to_string(outcome.httpStatus)];
      if (accepted) {
        bytesAccepted_ += outcome.bytes;
        for (const auto& file : outcome.files)
          if (++acceptedFiles_[file] == 2) ++duplicateFiles_;
      }
    }
    if (accepted) {
      timeline_->mark("upload", "payload of " + std::to_string(outcome.files.size()) + " files accepted");
    } else {
      std::string label = std::string("payload ") + murro::payloadResultName(outcome.result);
      if (outcome.httpStatus) label += " (HTTP " + std::to_string(outcome.httpStatus) + ")";
      timeline_->mark("upload", label);
    }
  }

  void eventDropped(const std::string& type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++dropped_[type];
  }
  void expiredFilesDeleted(std::size_t files, std::size_t events) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expiredFiles_ += files;
      expiredEvents_ += events;
    }
    timeline_->mark("upload", std::to_string(files) + " files past seven days deleted unsent");
  }

  void personalizedPlaceIdentified(const std::string& placeType, const std::optional<murro::IdentifiedPlace>& place,
                                   const std::string& outcome) override {
    timeline_->mark("place", placeType + " identified (" + outcome + ")");
    if (placeType == "home")
      privacy_->homeIdentified(murro::unixSeconds(murro::AppClock::now()), place, outcome);
  }

  // Events that never reached a file, by kind: the disk was too full.
  std::map<std::string, long> droppedByType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }
  nlohmann::json expired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"files", expiredFiles_}, {"events", expiredEvents_}};
  }

  long configurationPulls() const { return read(configurationPulls_); }
  long configurationsApplied() const { return read(configurationsApplied_); }
  long deviceInfoRequests() const { return read(deviceInfoRequests_); }
  long pulls() const { return read(pulls_); }
  long payloadsAccepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = payloads_.find(murro::payloadResultName(murro::PayloadResult::accepted));
    return it == payloads_.end() ? 0 : it->second;
  }

  // Attempts, payloads by outcome (refusals by the store's answer), the
  // files the store accepted (a file accepted twice was posted twice) and
  // those found damaged and set aside instead of sent.
  nlohmann::json uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json payloads = nlohmann::json::object();
    for (auto result : {murro::PayloadResult::accepted, murro::PayloadResult::refused, murro::PayloadResult::failed,
                        murro::PayloadResult::notBuilt, murro::PayloadResult::tooSmall,
                        murro::PayloadResult::withheldOutsideUs}) {
      auto it = payloads_.find(murro::payloadResultName(result));
      payloads[murro::payloadResultName(result)] = it == payloads_.end() ? 0 : it->second;
    }
    nlohmann::json refused = nlohmann::json::object();
    for (const auto& [status, n] : refusedByStatus_) refused[status] = n;
    return {{"attempts", attempts_},
            {"attempts_succeeded", attemptsSucceeded_},
            {"attempts_failed", attemptsFailed_},
            {"payloads", payloads},
            {"refused_by_status", refused},
            {"files_accepted", acceptedFiles_.size()},
            {"bytes_accepted", bytesAccepted_},
            {"duplicate_files", duplicateFiles_},
            {"files_set_aside", filesSetAside_}};
  }

 private:
  void bump(long& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
  }
  long read(const long& counter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter;
  }

  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<pelliksim::HomePrivacyTally> privacy_;
  mutable std::mutex mutex_;
  long configurationPulls_ = 0;
  long configurationsApplied_ = 0;
  long deviceInfoRequests_ = 0;
  long pulls_ = 0;
  long attempts_ = 0;
  long attemptsSucceeded_ = 0;
  long attemptsFailed_ = 0;
  std::map<std::string, long> payloads_;
  std::map<std::string, long> refusedByStatus_;
  std::map<std::string, int> acceptedFiles_;
  std::size_t bytesAccepted_ = 0;
  long duplicateFiles_ = 0;
  std::map<std::string, long> dropped_;
  std::size_t expiredFiles_ = 0;
  std::size_t expiredEvents_ = 0;
  long filesSetAside_ = 0;
};

// What the event directory holds, by kind of file, with the lines they carry.
nlohmann::json eventFileCensus(const std::string& sandbox) {
  nlohmann::json census{{"directory", sandbox + "/Documents/logs"}};
  long lines = 0;
  std::map<std::string, long> byKind{{"vedf", 0}, {"edf", 0}, {"edz", 0}, {"damaged", 0}, {"other", 0}};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox + "/Documents/logs", ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string kind = pelliksim::eventFileKind(name);
    ++byKind[kind];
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
nlohmann::json droppedReport(const std::map<std::string, long>& dropped) {
  long total = 0;
  nlohmann::json byType = nlohmann::json::object();
  for (const auto& [type, n] : dropped) {
    byType[type] = n;
    total += n;
  }
  return {{"total", total}, {"by_type", byType}};
}

struct SimState {
  std::optional<Date> lastEnd;
  int runs = 0;
  // The whole weeks the last run moved its trace (or start) by, so that the
  // next run on the sandbox continues on the same shifted timeline.
  std::optional<std::int64_t> shiftWeeks;
  // The device's time zone in the last run, kept for a run without a trace.
  std::string timeZone;
};

std::string statePath(const std::string& sandbox) { return sandbox + "/.pellik-sim/state.json"; }

// Moves a state file that cannot be read out of the way, so the run starts
// afresh instead of failing at every launch.
void setStateAside(const std::string& path, const std::string& why) {
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".corrupt-" + std::to_string(n);
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    if (!ec) {
      std::cerr << "pellik-sim: " << path << " " << why << "; moved it to " << aside << " and start afresh\n";
      return;
    }
    break;
  }
  std::cerr << "pellik-sim: " << path << " " << why << " and cannot be moved aside (" << ec.message()
            << "); starting afresh without it\n";
}

SimState loadState(const std::string& sandbox) {
  SimState state;
  const std::string path = statePath(sandbox);
  std::error_code ec;
  // Copies a killed run was writing: only the simulator writes here, and
  // this run has not begun to.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), ec))
    if (entry.path().filename().string().rfind("state.json.tmp-", 0) == 0) fs::remove(entry.path(), ec);
  const auto status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return state;
  if (!fs::is_regular_file(status)) {
    setStateAside(path, "is not a file");
    return state;
  }
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    in.exceptions(std::ios::badbit);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    setStateAside(path, "cannot be read");
    return state;
  }
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    setStateAside(path, "is not a JSON object");
    return state;
  }
  if (json.contains("last_end") && json["last_end"].is_string())
    state.lastEnd = parseIso8601(json["last_end"].get<std::string>());
  if (json.contains("runs") && json["runs"].is_number_integer()) state.runs = json["runs"].get<int>();
  if (json.contains("shift_weeks") && json["shift_weeks"].is_number_integer()) {
    const auto weeks = json["shift_weeks"].get<std::int64_t>();
    if (std::llabs(weeks) < 100000) state.shiftWeeks = weeks;  // beyond that it is no week shift of a trace
  }
  if (json.contains("time_zone") && json["time_zone"].is_string()) state.timeZone = json["time_zone"].get<std::string>();
  return state;
}

// Written atomically, and as the run goes: a run that is killed resumes at
// the virtual time it had reached, so the sandbox's clock never goes back.
void saveState(const std::string& sandbox, const SimState& state) {
  fs::create_directories(fs::path(statePath(sandbox)).parent_path());
  nlohmann::json json{{"runs", state.runs}};
  if (state.lastEnd) json["last_end"] = iso8601(*state.lastEnd);
  if (state.shiftWeeks) json["shift_weeks"] = *state.shiftWeeks;
  if (!state.timeZone.empty()) json["time_zone"] = state.timeZone;
  const std::string text = json.dump(2) + "\n";
  auto written = murro::writeFileAtomically(*murro::posixFileSystem(), statePath(sandbox), murro::Bytes(text.begin(), text.end()));
  if (!written) std::cerr << "pellik-sim: cannot save the run's state: " << written.error() << "\n";
}

void ensureInfoPlist(const std::string& sandbox) {
  const std::string path = sandbox + "/Info.plist";
  murro::removeAbandonedCopies(*murro::posixFileSystem(), path);
  if (fs::exists(path)) return;
  murro::PlistDict info{{"CFBundleIdentifier", kDefaultBundleId},
                        {"CFBundleShortVersionString", "1.0.0"},
                        {"tavlo:isDebugMode", false},
                        {"tavlo:neverObfuscate", false}};
  auto written = murro::writeFileAtomically(*murro::posixFileSystem(), path, murro::plist::encodeBinary(murro::PlistValue(info)));
  if (!written) throw std::runtime_error("cannot write " + path + ": " + written.error());
}

// Home and work as the SDK holds them after the run (absent until the
// identification service has named them).
nlohmann::json identifiedPlaces() {
  murro::PersonalizedPlacesRepository repository(murro::platform().defaults);
  nlohmann::json places = nlohmann::json::object();
  for (auto [type, name] : {std::pair{murro::PersonalizedPlaceType::home, "home"},
                            std::pair{murro::PersonalizedPlaceType::work, "work"}}) {
    const auto found = repository.getPlaces(type);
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
  if (!deployment || deployment->objectStorage.endpoint.empty() || !held.aKey || !held.sKey) return objects;
  const murro::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto listed = murro::listBucketObjects(*deployment, murro::unwrapAccessKey(*held.aKey),
                                         murro::unwrapSecretKey(*held.sKey), "", now);
  if (!listed) return nlohmann::json{{"error", listed.error()}};
  for (const auto& o : listed.value()) objects.push_back({{"key", o.key}, {"bytes", o.size}});
  return objects;
}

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
  if (!platform.geocoderData) return nullptr;
  const auto status = platform.geocoderData->loadData();
  return {{"data", status.path}, {"status", status.error ? *status.error : "ok"}};
}

struct RunOptions {
  std::string sandbox;
  std::optional<int> days;
  std::string until;
  std::string start;
  unsigned seed = 1;
  std::string report;
  std::string deployment;
  std::string trace;
  murro::StayPointSettings stay;
  std::optional<std::uint64_t> freeSpaceMb;
  std::string timeZone;                     // --tz
  std::string tzData = MURRO_TZ_LOOKUP_JS;  // tz-lookup's tz.js
};

// The trace as it will be replayed: read, and given visits from the
// stay-point detector when it carries none of its own.
struct LoadedTrace {
  murro::Trace trace;
  std::string file;
  bool detected = false;
  std::size_t visitsDetected = 0;
};

std::optional<LoadedTrace> loadTrace(const std::string& file, const murro::StayPointSettings& stay) {
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return std::nullopt;
  }
  LoadedTrace loaded{std::move(read).value(), file};
  const auto& stats = loaded.trace.stats;
  if (stats.skippedTotal() > 0) {
    std::cerr << "pellik-sim: trace " << file << ": skipped " << stats.skippedTotal() << " of " << stats.pointsRead
              << " points (";
    const char* sep = "";
    for (const auto& [reason, n] : stats.skipped) {
      std::cerr << sep << reason << " " << n;
      sep = ", ";
    }
    std::cerr << ")\n";
    const std::size_t shown = std::min<std::size_t>(stats.messages.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) std::cerr << "pellik-sim:   " << stats.messages[i] << "\n";
    if (stats.skippedTotal() > shown) std::cerr << "pellik-sim:   (the report lists the first few)\n";
  }
  if (!loaded.trace.hasVisits()) {
    loaded.detected = true;
    loaded.visitsDetected = murro::addDetectedVisits(loaded.trace, stay);
  }
  return loaded;
}

nlohmann::json traceReport(const LoadedTrace& loaded, const RunOptions& options, const murro::ReplayStats& replay) {
  const auto& trace = loaded.trace;
  const auto& stats = trace.stats;
  nlohmann::json skipped = nlohmann::json::object();
  for (const auto& [reason, n] : stats.skipped) skipped[reason] = n;
  skipped["before_start"] = replay.beforeStart;
  skipped["after_end"] = replay.afterEnd;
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
       {{"radius_m", options.stay.radiusMetres},
        {"minimum_minutes", static_cast<double>(options.stay.minimumStay.count()) / 60.0},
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

int run(const RunOptions& options) {
  if (options.days && *options.days < 0) {
    std::cerr << "pellik-sim: --days must not be negative\n";
    return 2;
  }
  if (!(options.stay.radiusMetres > 0) || options.stay.minimumStay.count() <= 0) {
    std::cerr << "pellik-sim: --stay-radius and --stay-minutes must be positive\n";
    return 2;
  }
  std::optional<LoadedTrace> loaded;
  if (!options.trace.empty()) {
    loaded = loadTrace(options.trace, options.stay);
    if (!loaded) return 2;
  }
  fs::create_directories(options.sandbox);
  const std::string sandbox = fs::canonical(options.sandbox).string();
  ensureInfoPlist(sandbox);

  SimState state = loadState(sandbox);
  // A real object store judges each upload policy's expiration (six hours
  // after the device's time) by its own clock, so a replay that talks to
  // real services must lie ahead of the real present: a trace from any year
  // is moved by whole weeks to start in the coming week, which keeps weekday
  // and time of day (home, work and quiet hours mean what they meant).
  // --start says exactly when, and a run without services needs no move.
  std::int64_t shiftWeeks = 0;
  const bool shiftToPresent = options.start.empty() && !options.deployment.empty();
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
  Date start;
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
  int days = options.days.value_or(1);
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
  Date end = start + std::chrono::hours(24) * days;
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

  pelliksim::TimeZoneChoice zoneChoice{options.timeZone, std::nullopt, state.timeZone, options.tzData,
                                      murro::TzifTimeZone::defaultZoneinfoDirectory()};
  if (loaded)
    for (const auto& sample : loaded->trace.samples)
      if (const auto* fix = std::get_if<murro::LocationFix>(&sample.what)) {
        zoneChoice.firstFix = std::pair{fix->latitude, fix->longitude};
        break;
      }
  std::vector<std::string> zoneNotes;
  auto chosenZone = pelliksim::chooseDeviceTimeZone(zoneChoice, zoneNotes);
  for (const auto& note : zoneNotes) std::cerr << "pellik-sim: " << note << "\n";
  if (!chosenZone) {
    std::cerr << "pellik-sim: --tz: " << chosenZone.error() << "\n";
    return 2;
  }
  const pelliksim::DeviceTimeZone deviceZone = std::move(chosenZone).value();

  state.runs += 1;
  state.lastEnd = start;
  state.timeZone = deviceZone.zone->identifier();
  saveState(sandbox, state);
  auto sim = murro::makeSimPlatform(sandbox, start);
  sim.platform->timeZone = deviceZone.zone;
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
  auto timeline = std::make_shared<Timeline>();
  auto privacy = std::make_shared<pelliksim::HomePrivacyTally>();
  auto tally = std::make_shared<EventTally>(murro::SdkEventRecorder::instance(), timeline, privacy);
  murro::setSharedEventRecorder(tally);
  auto activity = std::make_shared<ActivityTally>(timeline, privacy);
  murro::setSdkActivityObserver(activity);

  // A host app resumes a previous start at every launch and starts on first run.
  int code = murro::Tavlo::restore(nullptr, false);
  bool firstStart = false;
  if (code == 0 && !murro::Tavlo::sdkStarted()) {
    code = murro::Tavlo::start(nullptr, false);
    firstStart = true;
  }
  sim.dispatch->runUntilIdle();

  std::size_t timersFired = 0;
  murro::ReplayStats replay;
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
          const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - start).count();
          if (!progressOnTerminal && hours % 24 != 0) return;
          const double day = std::chrono::duration<double, std::ratio<86400>>(now - start).count();
          char line[160];
          std::snprintf(line, sizeof line, "day %.0f of %d: %ld events, %ld visits, %ld payloads uploaded", day,
                        days, tally->total(activity->droppedByType()),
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

  const murro::Configuration heldConfiguration = murro::ConfigurationManager::readPersistedConfiguration();
  const auto dropped = activity->droppedByType();
  const nlohmann::json places = identifiedPlaces();
  std::optional<murro::IdentifiedPlace> finalHome;
  if (places.contains("home"))
    finalHome = murro::IdentifiedPlace{places["home"]["latitude"].get<double>(),
                                       places["home"]["longitude"].get<double>(),
                                       places["home"]["radius"].get<double>()};
  const auto offsetAt = [&](Date at) -> nlohmann::json {
    const auto offset = deviceZone.zone->secondsFromGmt(at);
    return offset ? nlohmann::json(*offset) : nlohmann::json();
  };
  nlohmann::json report{
      {"sandbox", sandbox},
      {"run", state.runs},
      {"simulated_span",
       {{"start", iso8601(start)},
        {"end", iso8601(end)},
        {"days", days},
        {"start_unix", murro::unixSeconds(start)},
        {"end_unix", murro::unixSeconds(end)},
        {"start_local", pelliksim::localText(murro::unixSeconds(start), *deviceZone.zone)},
        {"end_local", pelliksim::localText(murro::unixSeconds(end), *deviceZone.zone)}}},
      {"time_zone",
       {{"identifier", deviceZone.zone->identifier()},
        {"source", deviceZone.source},
        {"seconds_from_gmt_at_start", offsetAt(start)},
        {"seconds_from_gmt_at_end", offsetAt(end)}}},
      {"seed", options.seed},
      {"time_shift",
       {{"weeks", shiftWeeks},
        {"seconds", shiftWeeks * 7 * 86400},
        {"why", shiftToPresent ? "a real object store refuses uploads signed for its past: the replay is moved by "
                                 "whole weeks into the coming week"
                               : (options.start.empty() ? "no services, no move" : "--start given")}}},
      {"start_code", code},
      {"first_start", firstStart},
      {"sdk_started", murro::Tavlo::sdkStarted()},
      {"collecting", murro::PellikSdk::isStarted()},
      {"user_id", murro::Tavlo::userId()},
      {"session_id", murro::AppIdentity::sessionId()},
      {"visits_delivered", replay.arrivals + replay.departures},
      {"visits", {{"arrivals", replay.arrivals}, {"departures", replay.departures}}},
      {"fixes_delivered", replay.fixes},
      {"continuous_fixes_delivered", replay.continuousFixes},
      {"pulls", activity->pulls()},
      {"location_events", tally->count(murro::EventType::location, dropped)},
      {"coordinates_coarsened", tally->coarsened()},
      {"events_by_type", tally->toJson(dropped)},
      {"events_total", tally->total(dropped)},
      {"events_dropped", droppedReport(dropped)},
      {"event_files", eventFileCensus(sandbox)},
      {"rollover", rolloverReport()},
      {"uploads", activity->uploads()},
      {"expired_unsent", activity->expired()},
      {"s3_objects", bucketObjects(heldConfiguration)},
      {"configuration",
       {{"pulls", activity->configurationPulls()},
        {"applied", activity->configurationsApplied()},
        {"device_info_requests", activity->deviceInfoRequests()},
        {"held_id", heldConfiguration.id ? nlohmann::json(*heldConfiguration.id) : nlohmann::json()},
        {"is_sdk_active", heldConfiguration.isSdkActive ? nlohmann::json(*heldConfiguration.isSdkActive)
                                                         : nlohmann::json()}}},
      {"stored_errors", murro::Tracer::errorManager().get().size()},
      {"geocoder", geocoderReport(*sim.platform)},
      {"timers_fired", timersFired},
      {"places", places},
      {"home_privacy", privacy->report(finalHome, *deviceZone.zone)},
      {"timeline", timeline->entries()},
      {"timeline_entries_dropped", timeline->dropped()},
  };
  if (loaded) {
    report["trace"] = traceReport(*loaded, options, replay);
    if (replay.beforeStart > 0 && replay.fixes == 0)
      std::cerr << "pellik-sim: the trace ends before this sandbox's clock (" << iso8601(start)
                << "); nothing of it was replayed (use a fresh --sandbox or --start)\n";
  }
  const std::string text = report.dump(2) + "\n";
  if (!options.report.empty()) {
    fs::path reportPath(options.report);
    if (reportPath.has_parent_path()) fs::create_directories(reportPath.parent_path());
    // The run's state already says it reached its end: a process killed now
    // must leave the previous report whole, not a truncated one.
    auto written = murro::writeFileAtomically(*murro::posixFileSystem(), options.report, murro::Bytes(text.begin(), text.end()));
    if (!written) {
      std::cerr << "pellik-sim: cannot write the report " << options.report << ": " << written.error() << "\n";
      return 1;
    }
  } else {
    std::cout << text;
  }
  return 0;
}

int renderReport(const std::string& summaryPath, const std::string& objectsDir, const std::string& tracePath,
                 const std::string& atlasDir, const std::string& out) {
  pelliksim::ReportInputs inputs;
  if (!tracePath.empty()) {
    auto read = murro::readTraceFile(tracePath);
    if (!read) {
      std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
      return 2;
    }
    for (const auto& sample : read.value().samples)
      if (const auto* fix = std::get_if<murro::LocationFix>(&sample.what))
        inputs.trace.push_back({fix->latitude, fix->longitude, murro::unixSeconds(fix->timestamp)});
  }
  std::ifstream in(summaryPath);
  inputs.summary = nlohmann::json::parse(in, nullptr, false);
  if (!inputs.summary.is_object()) {
    std::cerr << "pellik-sim: --summary " << summaryPath << " is not a JSON object\n";
    return 2;
  }
  if (!objectsDir.empty()) inputs.objects = pelliksim::readObjectsDirectory(objectsDir);
  // Without outlines the page is still worth having: it says why they are missing.
  auto atlas = pelliksim::loadUsAtlas(atlasDir);
  if (atlas) {
    inputs.atlas = std::move(atlas).value();
  } else {
    inputs.atlasProblem = atlas.error();
    std::cerr << "pellik-sim: warning: --atlas: " << atlas.error() << "; the maps have no state or county outlines\n";
  }
  std::string page;
  try {
    page = pelliksim::renderHtmlReport(inputs);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "pellik-sim: --summary " << summaryPath << ": a value of the wrong type (" << e.what() << ")\n";
    return 2;
  }
  fs::path outPath(out);
  if (outPath.has_parent_path()) fs::create_directories(outPath.parent_path());
  std::ofstream(out) << page;
  return 0;
}

int describeBucket(const std::vector<murro::UploadedObject>& objects, bool asJson);

// Lists the deployment's bucket with the keys the sandbox's SDK holds, and
// fetches each object with an ordinary signed GET.
int readBucket(const std::string& deploymentPath, const std::string& sandbox, const std::string& downloadDir,
               bool asJson) {
  auto deployment = murro::DeploymentSettings::load(deploymentPath);
  if (!deployment) {
    std::cerr << "pellik-sim: --deployment " << deploymentPath << ": " << deployment.error() << "\n";
    return 2;
  }
  auto held = murro::plist::readFile(*murro::posixFileSystem(), sandbox + "/Library/tavlo_config.plist");
  std::optional<murro::Configuration> config;
  if (held)
    if (auto decoded = murro::Configuration::decodePlist(held.value())) config = decoded.value();
  if (!config) {
    std::cerr << "pellik-sim: --sandbox " << sandbox << " holds no configuration, so no storage keys\n";
    return 2;
  }
  const std::string accessKey = murro::unwrapAccessKey(config->aKey.value_or(""));
  const std::string secretKey = murro::unwrapSecretKey(config->sKey.value_or(""));
  const murro::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto listed = murro::listBucketObjects(deployment.value(), accessKey, secretKey, "", now);
  if (!listed) {
    std::cerr << "pellik-sim: " << listed.error() << "\n";
    return 1;
  }
  std::vector<murro::UploadedObject> objects;
  int failures = 0;
  for (const auto& info : listed.value()) {
    auto bytes = murro::fetchBucketObject(deployment.value(), accessKey, secretKey, info.key, now);
    if (!bytes) {
      std::cerr << "pellik-sim: " << bytes.error() << "\n";
      ++failures;
      continue;
    }
    if (!downloadDir.empty()) {
      // Keys are the uploader's dated paths; never let one climb out of the directory.
      const fs::path relative = fs::path(info.key).lexically_normal();
      if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
        std::cerr << "pellik-sim: not saving object with unsafe key '" << info.key << "'\n";
        ++failures;
      } else {
        const fs::path target = fs::path(downloadDir) / relative;
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << bytes.value();
      }
    }
    objects.push_back(murro::decodeUploadedObject(info.key, bytes.value()));
  }
  const int rc = describeBucket(objects, asJson);
  return failures ? 1 : rc;
}

int describeBucket(const std::vector<murro::UploadedObject>& objects, bool asJson) {
  const nlohmann::json summary = pelliksim::summarizeObjects(objects);
  if (asJson) {
    std::cout << summary.dump(2) << "\n";
    return 0;
  }
  std::cout << summary["objects"] << " objects, " << summary["bytes"] << " bytes, " << summary["events"]
            << " events";
  if (!summary["first_event"].is_null())
    std::cout << " from " << summary["first_event"].get<std::string>() << " to "
              << summary["last_event"].get<std::string>();
  std::cout << "\n\nby type:\n";
  for (const auto& [type, count] : summary["events_by_type"].items()) std::cout << "  " << type << ": " << count << "\n";
  std::cout << "\nobjects:\n";
  for (const auto& o : summary["list"]) {
    std::cout << "  " << o["key"].get<std::string>() << "  " << o["bytes"] << " bytes, " << o["events"] << " events";
    if (o.contains("error")) std::cout << "  (" << o["error"].get<std::string>() << ")";
    if (o.contains("bad_lines")) std::cout << "  (" << o["bad_lines"] << " lines not JSON)";
    if (o.contains("damaged_members"))
      std::cout << "  (" << o["damaged_members"] << " damaged gzip members, " << o["unreadable_bytes"]
                << " bytes unreadable)";
    else if (o.contains("unreadable_bytes"))
      std::cout << "  (" << o["unreadable_bytes"] << " bytes unreadable)";
    std::cout << "\n";
  }
  return 0;
}

// The detector's visits for a trace, one JSON line each, in the trace
// format (so they can be replayed, or compared with a ground truth).
int stays(const std::string& file, const murro::StayPointSettings& settings) {
  if (!(settings.radiusMetres > 0) || settings.minimumStay.count() <= 0) {
    std::cerr << "pellik-sim: --stay-radius and --stay-minutes must be positive\n";
    return 2;
  }
  auto read = murro::readTraceFile(file);
  if (!read) {
    std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
    return 2;
  }
  murro::StayPointDetector detector(settings);
  for (const auto& sample : read.value().samples) {
    const auto* fix = std::get_if<murro::LocationFix>(&sample.what);
    if (!fix) continue;
    for (const auto& found : detector.addFix(*fix)) {
      const bool arrival = found.visit.departureDate == murro::distantFutureDate();
      nlohmann::json line{{"t", murro::formatDateText(found.deliverAt, murro::DateTextForm::iso8601)},
                          {"type", arrival ? "arrival" : "departure"},
                          {"lat", found.visit.latitude},
                          {"lon", found.visit.longitude},
                          {"hacc", found.visit.horizontalAccuracy},
                          {"arrival", murro::formatDateText(found.visit.arrivalDate, murro::DateTextForm::iso8601)}};
      if (!arrival) line["departure"] = murro::formatDateText(found.visit.departureDate, murro::DateTextForm::iso8601);
      std::cout << line.dump() << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pellik-sim: the MurroPellikLib host simulator"};
  app.require_subcommand(1);
  RunOptions options;
  auto* runCommand = app.add_subcommand("run", "Start the SDK as a host app would and replay simulated days");
  runCommand->add_option("--sandbox", options.sandbox, "Host sandbox directory (created if needed)")->required();
  runCommand->add_option("--days", options.days,
                         "Simulated days to replay (default: 1, or with --trace the whole trace); a longer trace "
                         "stops there");
  auto* untilOption = runCommand->add_option(
      "--until", options.until,
      "Replay up to this instant instead of a number of days, e.g. to finish a run that was cut short");
  runCommand->get_option("--days")->excludes(untilOption);
  runCommand->add_option("--start", options.start,
                         "Virtual start instant, e.g. 2027-01-04T08:00:00Z (default: where the last run on this "
                         "sandbox ended, or 2027-01-04T08:00:00Z)");
  runCommand->add_option("--seed", options.seed, "Seed for everything random in the replay")->capture_default_str();
  runCommand->add_option("--tz", options.timeZone,
                         "The device's IANA time zone (America/Chicago); default: the zone of the trace's first "
                         "fix, else the sandbox's last zone, else UTC");
  runCommand->add_option("--tz-data", options.tzData, "tz-lookup's tz.js, which finds a fix's time zone")
      ->capture_default_str();
  runCommand->add_option("--report", options.report, "Write the JSON summary here (default: standard output)");
  runCommand->add_option("--deployment", options.deployment,
                         "Deployment settings (JSON): service hosts, keys and identifiers; without it the SDK "
                         "sends nothing");
  runCommand->add_option("--trace", options.trace,
                         "Trace to replay: GPX 1.1 or the JSON-lines trace format (see README); without --days "
                         "the whole trace is replayed");
  runCommand
      ->add_option("--free-space-mb", options.freeSpaceMb,
                   "Pretend the sandbox's disk has only this many MiB free, to see what the SDK does when it is "
                   "nearly full (default: what the file system says)")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1} << 40));
  double stayMinutes = 5;
  runCommand->add_option("--stay-radius", options.stay.radiusMetres,
                         "Stay-point detector (traces without visits): radius in metres a stay keeps to")
      ->capture_default_str();
  runCommand->add_option("--stay-minutes", stayMinutes,
                         "Stay-point detector: minutes within the radius before an arrival is reported")
      ->capture_default_str();

  std::string staysTrace;
  auto* staysCommand = app.add_subcommand(
      "stays", "Print the visits the stay-point detector finds in a trace, as JSON lines of the trace format");
  staysCommand->add_option("--trace", staysTrace, "Trace to read")->required();
  staysCommand->add_option("--stay-radius", options.stay.radiusMetres, "Radius in metres")->capture_default_str();
  staysCommand->add_option("--stay-minutes", stayMinutes, "Minutes before an arrival")->capture_default_str();
  std::string inspectSandbox;
  bool inspectJson = false;
  auto* inspectCommand =
      app.add_subcommand("inspect", "Show what the SDK holds in a host sandbox, without starting it");
  inspectCommand->add_option("--sandbox", inspectSandbox, "Host sandbox directory")->required()->check(CLI::ExistingDirectory);
  inspectCommand->add_flag("--json", inspectJson, "Print one JSON document instead of text");
  std::string reportSummary, reportObjects, reportOut;
  auto* reportCommand = app.add_subcommand(
      "report", "Render a run's summary and the objects read back from the bucket as one self-contained HTML page");
  reportCommand->add_option("--summary", reportSummary, "The run's JSON summary (run --report)")
      ->required()
      ->check(CLI::ExistingFile);
  reportCommand->add_option("--objects", reportObjects, "Directory of the bucket's objects, one file per key")
      ->check(CLI::ExistingDirectory);
  reportCommand->add_option("--out", reportOut, "Where to write the page")->required();
  std::string reportTrace;
  reportCommand->add_option("--trace", reportTrace, "The trace the run replayed, drawn as the raw path");
  std::string reportAtlas = MURRO_US_ATLAS_DIR;
  reportCommand
      ->add_option("--atlas", reportAtlas,
                   "The us-atlas package (its counties-10m.json) whose state and county outlines lie beneath the maps")
      ->capture_default_str();

  std::string bucketObjects, bucketDeployment, bucketSandbox, bucketDownload;
  bool bucketJson = false;
  auto* bucketCommand = app.add_subcommand(
      "bucket", "List and decode the uploaded objects: from the deployment's bucket, or a directory of objects");
  auto* fromDirectory =
      bucketCommand
          ->add_option("--objects", bucketObjects, "Directory of the bucket's objects, one file per key")
          ->check(CLI::ExistingDirectory);
  auto* fromBucket = bucketCommand->add_option("--deployment", bucketDeployment,
                                               "Deployment settings naming the bucket (JSON, as for run)");
  fromDirectory->excludes(fromBucket);
  bucketCommand
      ->add_option("--sandbox", bucketSandbox,
                   "Host sandbox whose held configuration carries the storage keys (with --deployment)")
      ->check(CLI::ExistingDirectory)
      ->needs(fromBucket);
  bucketCommand
      ->add_option("--download", bucketDownload, "Also save every object here under its key (with --deployment)")
      ->needs(fromBucket);
  bucketCommand->add_flag("--json", bucketJson, "Print one JSON document instead of text");
  CLI11_PARSE(app, argc, argv);
  // Out-of-range minutes become zero, which run() refuses with a clear message.
  options.stay.minimumStay = std::chrono::seconds(
      stayMinutes > 0 && stayMinutes < 1e7 ? std::llround(stayMinutes * 60) : 0);
  if (*reportCommand) return renderReport(reportSummary, reportObjects, reportTrace, reportAtlas, reportOut);
  if (*bucketCommand) {
    if (!bucketObjects.empty()) return describeBucket(pelliksim::readObjectsDirectory(bucketObjects), bucketJson);
    if (bucketDeployment.empty() || bucketSandbox.empty()) {
      std::cerr << "pellik-sim: bucket needs --objects DIR, or --deployment FILE with --sandbox DIR\n";
      return 2;
    }
    return readBucket(bucketDeployment, bucketSandbox, bucketDownload, bucketJson);
  }
  if (*inspectCommand) {
    const auto inspection = pelliksim::inspectSandbox(fs::canonical(inspectSandbox).string());
    if (inspectJson)
      std::cout << inspection.dump(2) << "\n";
    else
      pelliksim::printInspection(inspection, std::cout);
    return 0;
  }
  try {
    if (staysCommand->parsed()) return stays(staysTrace, options.stay);
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "pellik-sim: " << e.what() << "\n";
    return 1;
  }
}
