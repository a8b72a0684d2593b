/*
 * Reads what the SDK keeps in a host sandbox straight from its files (Info.plist, the app's
 * defaults plist, the held configuration, the event log directory, two tables of the SQLite object
 * store and the geofence plists) and gathers it into one JSON document. Property-list values
 * become JSON through plistToJson, which also unarchives keyed-archive data. The configuration,
 * flags and stored errors pass through redacted before they are stored. inspectSandbox settles the
 * bundle id before anything else, because the defaults path depends on it, and it decodes the
 * configuration before the alarms, which need its intervals. printInspection then prints a fixed
 * list of sections as indented text.
 */
#include "Inspect.h"

#include <sqlite3.h>
#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "TimeText.h"
#include "app/DefaultsKeys.h"
#include "base/Date.h"
#include "config/Configuration.h"
#include "diagnostics/Redaction.h"
#include "events/EventFileType.h"
#include "platform/KeyedArchive.h"
#include "platform/PlistCodec.h"
#include "platform/posix/PosixPlatform.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pelliksim {
namespace {

// Declared here because dataToJson, defined next, calls back into it for each value it unarchives.
json plistToJson(const murro::PlistValue& value, int depth = 0);

// Archived objects (alarms' dates, places, errors) are stored as data; show
// what they hold rather than bytes.
json dataToJson(const murro::Bytes& bytes, int depth) {
  // Data can unarchive into values that hold more data, and array and dict levels also raise
  // depth. The cap stops the recursion: at depth 8 or more, data is only sized.
  if (depth < 8)
    if (auto unarchived = murro::keyed_archive::unarchive(bytes)) return plistToJson(*unarchived, depth + 1);
  // Reached for data that is too deep or is not a keyed archive. A 42-byte blob, for example,
  // shows as "<42 bytes>".
  return "<" + std::to_string(bytes.size()) + " bytes>";
}

json plistToJson(const murro::PlistValue& value, int depth) {
  // The first accessor that matches decides the JSON kind. A value that matches none of them
  // becomes null.
  if (auto b = value.asBool()) return *b;
  if (auto i = value.asInteger()) return *i;
  if (auto r = value.asReal()) return *r;
  if (auto s = value.asString()) return *s;
  if (auto d = value.asDate()) return pelliksim::iso8601(*d);
  if (auto data = value.asData()) return dataToJson(*data, depth);
  if (auto array = value.asArray()) {
    json out = json::array();
    for (const auto& item : *array) out.push_back(plistToJson(item, depth + 1));
    return out;
  }
  if (auto dict = value.asDict()) {
    json out = json::object();
    for (const auto& [k, v] : *dict) out[k] = plistToJson(v, depth + 1);
    return out;
  }
  return nullptr;
}

// Redaction works on text, which is what every secret-bearing value becomes.
json redacted(const json& value) { return json::parse(murro::redactSecrets(value.dump()), nullptr, false); }

// Sets bundleId only when CFBundleIdentifier is present and is a string; otherwise the caller's
// value stays. An unreadable Info.plist becomes a single error member.
json readInfo(const std::string& sandbox, std::string& bundleId) {
  auto info = murro::plist::readFile(*murro::posixFileSystem(), sandbox + "/Info.plist");
  if (!info) return {{"error", "Info.plist: " + info.error()}};
  json out = plistToJson(info.value());
  if (out.is_object() && out.contains("CFBundleIdentifier") && out["CFBundleIdentifier"].is_string())
    bundleId = out["CFBundleIdentifier"].get<std::string>();
  return out;
}

// Any key containing "alarm" matches, including the last-fired companions that readAlarms folds
// into their alarm's entry.
bool isAlarmKey(const std::string& key) {
  return key.find("alarm") != std::string::npos || key == murro::keys::kLogDeviceNextFireDate;
}

// How often each repeatable alarm fires, from the held configuration.
std::optional<double> alarmInterval(const std::string& key, const murro::Configuration* config) {
  // Without a decoded configuration no interval is known, so readAlarms writes no next firing.
  if (!config) return std::nullopt;
  if (key == murro::keys::kConfigurationAlarm) return config->configurationPullInterval;
  // Uploader alarms match by prefix, since rfind at position 0 is a starts-with test, so every
  // uploader's alarm gets the upload interval.
  if (key.rfind(murro::keys::kUploaderAlarmPrefix, 0) == 0) return config->uploadInterval;
  if (key == murro::keys::kWifiManagerAlarm) return config->wifiPullInterval;
  return std::nullopt;
}

json readAlarms(const murro::PlistDict& defaults, const murro::Configuration* config) {
  json alarms = json::object();
  for (const auto& [key, value] : defaults) {
    if (!isAlarmKey(key)) continue;
    const std::string suffix = murro::keys::kLastFiredSuffix;
    // Only a key strictly longer than the suffix counts as a last-fired record. The entry for key
    // K then merges K's stored value with K+suffix's last-fired value.
    const bool lastFired =
        key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string alarm = lastFired ? key.substr(0, key.size() - suffix.size()) : key;
    json& entry = alarms[alarm];
    if (!lastFired) {
      entry["stored"] = plistToJson(value);
      continue;
    }
    entry["last_fired"] = plistToJson(value);
    std::optional<murro::Date> last;
    // The last-fired value may be a plain date or a date archived as data; both are accepted.
    if (auto d = value.asDate())
      last = *d;
    else if (auto data = value.asData())
      if (auto un = murro::keyed_archive::unarchive(*data))
        if (auto d = un->asDate()) last = *d;
    if (auto interval = alarmInterval(alarm, config); interval && last) {
      entry["interval_seconds"] = *interval;
      // The interval is converted to whole microseconds by truncation, so 3600.5 s adds
      // 3,600,500,000 µs to the last firing.
      entry["next_firing"] =
          pelliksim::iso8601(*last + std::chrono::microseconds(static_cast<std::int64_t>(*interval * 1e6)));
    }
  }
  return alarms;
}

// A missing logs directory leaves the error code set and yields an empty list with every count at
// zero.
json readEventFiles(const std::string& sandbox) {
  json files = json::object();
  // All five kinds start at zero, so each one shows even when absent; eventFileKind returns only
  // these five.
  json kinds = {{"vedf", 0}, {"edf", 0}, {"edz", 0}, {"damaged", 0}, {"other", 0}};
  json list = json::array();
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(sandbox + "/Documents/logs", ec)) entries.push_back(entry);
  // Sorted by file name so the listing is the same from run to run, whatever order the directory
  // yields.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string kind = eventFileKind(name);
    kinds[kind] = kinds[kind].get<int>() + 1;
    std::error_code sizeError;
    const auto size = entry.file_size(sizeError);
    // A size that cannot be read is shown as 0 rather than dropping the file.
    list.push_back({{"name", name}, {"kind", kind}, {"bytes", sizeError ? 0 : size}});
  }
  files["directory"] = sandbox + "/Documents/logs";
  files["by_kind"] = kinds;
  files["files"] = list;
  return files;
}

// Rows of one query on the sandbox's object database, each made by `row`;
// an error member instead when the store or its table cannot be read.
json queryStore(const std::string& sandbox, const char* sql, const std::function<json(sqlite3_stmt*)>& row) {
  const std::string path = sandbox + "/Documents/VisitModel.sqlite";
  // A sandbox without the store file reports zero stored rows with a note, not an error.
  if (!fs::exists(path)) return {{"stored", 0}, {"note", "no object store yet"}};
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails; that handle carries the message and
    // still needs closing.
    std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return {{"error", message}};
  }
  json rows = json::array();
  sqlite3_stmt* stmt = nullptr;
  json out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    // A store made before the first survey or visit has no table for it.
    out = message.find("no such table") != std::string::npos ? json{{"stored", 0}} : json{{"error", message}};
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(row(stmt));
    // Rows are collected for as long as stepping yields a row.
    out = {{"stored", rows.size()}, {"rows", rows}};
  }
  // sqlite3_finalize and sqlite3_close accept null, so one cleanup serves the success path and the
  // prepare-failure path.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// SQL NULL text becomes JSON null.
json textColumn(sqlite3_stmt* stmt, int col) {
  auto p = sqlite3_column_text(stmt, col);
  return p ? json(reinterpret_cast<const char*>(p)) : json();
}

json dateColumn(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return nullptr;
  const double seconds = sqlite3_column_double(stmt, col);
  // A value this large is shown as raw seconds rather than a date. 1e11 s is about 3,170 years
  // from the reference date.
  if (std::abs(seconds) > 1e11) return seconds;  // the far-future "still here" marker and the like
  return pelliksim::iso8601(murro::dateFromReferenceSeconds(seconds));
}

json integerColumn(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return nullptr;
  return sqlite3_column_int64(stmt, col);
}

json readVisits(const std::string& sandbox) {
  // The lambda reads columns by index, so its indices must follow this SELECT list's order.
  return queryStore(sandbox,
                    "SELECT visitId, latitude, longitude, accuracy, type, obfuscated, precise, arrivalDate, "
                    "departureDate, correlationId, parentCorrelationId FROM \"Visit\" ORDER BY eventDate",
                    [](sqlite3_stmt* stmt) -> json {
                      return {{"visit_id", textColumn(stmt, 0)},
                              {"latitude", sqlite3_column_double(stmt, 1)},
                              {"longitude", sqlite3_column_double(stmt, 2)},
                              {"accuracy", sqlite3_column_double(stmt, 3)},
                              {"type", sqlite3_column_int(stmt, 4)},
                              {"obfuscated", sqlite3_column_int(stmt, 5) != 0},
                              {"precise", sqlite3_column_int(stmt, 6) != 0},
                              {"arrival", dateColumn(stmt, 7)},
                              {"departure", dateColumn(stmt, 8)},
                              {"correlation_id", textColumn(stmt, 9)},
                              {"parent_correlation_id", textColumn(stmt, 10)}};
                    });
}

// The surveys of the last download, and the notification events waiting for
// the metrics upload.
json readSurveys(const std::string& sandbox) {
  // Each table is queried on its own, so a store lacking one table still reports the other.
  return {
      {"surveys", queryStore(sandbox, "SELECT surveyId, surveyTitle, surveyUrl, state, priority FROM \"Survey\"",
                             [](sqlite3_stmt* stmt) -> json {
                               return {{"survey_id", textColumn(stmt, 0)},
                                       {"title", textColumn(stmt, 1)},
                                       {"url", textColumn(stmt, 2)},
                                       {"state", textColumn(stmt, 3)},
                                       {"priority", integerColumn(stmt, 4)}};
                             })},
      {"notification_events",
       queryStore(sandbox, "SELECT actionId, surveyId, timestamp FROM \"SurveyNotificationEvent\" ORDER BY timestamp",
                  [](sqlite3_stmt* stmt) -> json {
                    return {{"action_id", integerColumn(stmt, 0)},
                            {"survey_id", textColumn(stmt, 1)},
                            {"time", dateColumn(stmt, 2)}};
                  })}};
}

}  // namespace

std::string eventFileKind(const std::string& fileName) {
  // The set-aside test runs first, so a damaged file counts as damaged whatever its prefix.
  // Otherwise the name must start with a kind and an underscore, so "edz_001" is "edz".
  if (murro::EventFileType::SET_ASIDE.matches(fileName)) return "damaged";
  for (const char* kind : {"vedf", "edf", "edz"})
    if (fileName.rfind(std::string(kind) + "_", 0) == 0) return kind;
  return "other";
}

// A Linux host names its app through the API and may keep no Info.plist;
// its defaults file is then the only one in Library/Preferences.
std::optional<std::string> onlyDefaultsFile(const std::string& sandbox) {
  // Returns the stem of the sole .plist file. No .plist, two or more of them, or a missing
  // directory all give none.
  std::error_code error;
  std::optional<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox + "/Library/Preferences", error)) {
    if (entry.path().extension() != ".plist") continue;
    if (found) return std::nullopt;
    found = entry.path().stem().string();
  }
  return found;
}

// The bundle id comes from appId if given, then a string CFBundleIdentifier, then the sole
// defaults file, and otherwise stays "unidentified.host".
json inspectSandbox(const std::string& sandbox, const std::optional<std::string>& appId) {
  json out;
  out["sandbox"] = sandbox;
  std::string bundleId = "unidentified.host";
  out["host"] = readInfo(sandbox, bundleId);
  if (appId) {
    bundleId = *appId;
  } else if (!out["host"].contains("CFBundleIdentifier")) {
    if (auto only = onlyDefaultsFile(sandbox)) bundleId = *only;
  }
  out["app_id"] = bundleId;

  const std::string defaultsPath = murro::defaultsPathFor(sandbox, bundleId);
  murro::PlistDict defaults;
  if (auto decoded = murro::plist::readFile(*murro::posixFileSystem(), defaultsPath)) {
    if (auto dict = decoded.value().asDict()) defaults = *dict;
  } else {
    // After this failure the defaults stay empty, so every flag reads null, every place reads "not
    // identified" and no alarms are listed.
    out["defaults_error"] = defaultsPath + ": " + decoded.error();
  }

  std::optional<murro::Configuration> config;
  if (auto held = murro::plist::readFile(*murro::posixFileSystem(), sandbox + "/Library/tavlo_config.plist")) {
    out["configuration"] = redacted(plistToJson(held.value()));
    // A plist that does not decode as a Configuration is still shown, redacted, but leaves config
    // empty.
    if (auto decoded = murro::Configuration::decodePlist(held.value())) config = decoded.value();
  } else {
    out["configuration"] = {{"held", false}, {"note", "none downloaded yet: " + held.error()}};
  }

  json flags = json::object();
  for (const char* key :
       {murro::keys::kUserId, murro::keys::kThirdPartyUserId, murro::keys::kSdkStarted,
        murro::keys::kPermanentlyStopped, murro::keys::kIsUserInUs, murro::keys::kOneDayDisableStartMark,
        murro::keys::kIsSurveyingEnabled, murro::keys::kDemographicData, murro::keys::kInitialConfigDownloadStatus,
        murro::keys::kVisitId, murro::keys::kParentCorrelationId, murro::keys::kPedometerLastRecorded,
        murro::keys::kActivityLastRecorded}) {
    auto it = defaults.find(key);
    // A key absent from the defaults still appears, as null, so every listed flag is always
    // present.
    flags[key] = it == defaults.end() ? json() : plistToJson(it->second);
  }
  out["flags_and_ids"] = redacted(flags);
  out["alarms"] = readAlarms(defaults, config ? &*config : nullptr);

  json places = json::object();
  for (const char* key : {murro::keys::kHomePlace, murro::keys::kWorkPlace}) {
    auto it = defaults.find(key);
    // A place absent from the defaults reads "not identified".
    places[key] = it == defaults.end() ? json("not identified") : plistToJson(it->second);
  }
  out["places"] = places;

  json errors = json::array();
  if (auto it = defaults.find(murro::keys::kMurroErrors); it != defaults.end()) errors = plistToJson(it->second);
  out["stored_errors"] = redacted(errors);

  out["event_files"] = readEventFiles(sandbox);
  out["visits"] = readVisits(sandbox);
  out["surveys"] = readSurveys(sandbox);
  // The survey service's geofence triggers and refresh values, as stored.
  json geofences = json::object();
  // For each geofence plist: absent reads "none stored", unreadable gives an error member,
  // otherwise its contents.
  for (const auto& [key, name] : {std::pair{"triggers", "tavlo_rts_geofence_triggers.plist"},
                                  std::pair{"settings", "tavlo_rts_geofence_settings.plist"}}) {
    const std::string path = sandbox + "/Library/" + name;
    if (!fs::exists(path)) {
      geofences[key] = "none stored";
    } else if (auto stored = murro::plist::readFile(*murro::posixFileSystem(), path)) {
      geofences[key] = plistToJson(stored.value());
    } else {
      geofences[key] = {{"error", stored.error()}};
    }
  }
  out["geofences"] = geofences;
  return out;
}

namespace {

// A non-empty object or array value goes on the lines below its key, two spaces deeper. Scalars
// and empty containers print inline, with strings unquoted, and an empty container at this level
// prints "(none)".
void printValue(const json& value, std::ostream& out, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (value.is_object()) {
    if (value.empty()) out << pad << "(none)\n";
    for (const auto& [k, v] : value.items()) {
      if (v.is_structured() && !v.empty()) {
        out << pad << k << ":\n";
        printValue(v, out, indent + 2);
      } else {
        out << pad << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
      }
    }
  } else if (value.is_array()) {
    if (value.empty()) out << pad << "(none)\n";
    for (const auto& item : value) {
      // Only object items get their own block under a "-" line; any other item, an array included,
      // is dumped on the dash line.
      if (item.is_object()) {
        out << pad << "-\n";
        printValue(item, out, indent + 2);
      } else {
        out << pad << "- " << (item.is_string() ? item.get<std::string>() : item.dump()) << "\n";
      }
    }
  } else {
    out << pad << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
  }
}

}  // namespace

// Sections print in this fixed order, whatever order the document holds them in. A missing section
// prints only its heading.
void printInspection(const json& inspection, std::ostream& out) {
  const std::pair<const char*, const char*> sections[] = {
      {"host", "Host (Info.plist)"},
      {"flags_and_ids", "Flags and ids (defaults store)"},
      {"configuration", "Held configuration (secrets redacted)"},
      {"alarms", "Alarms"},
      {"event_files", "Event files"},
      {"visits", "Stored visits"},
      {"surveys", "Surveys and notification events"},
      {"geofences", "Geofence triggers"},
      {"places", "Personalized places"},
      {"stored_errors", "Stored errors"},
  };
  out << "Sandbox: " << inspection.value("sandbox", "") << "\n";
  if (inspection.contains("defaults_error"))
    out << "Defaults store: " << inspection["defaults_error"].get<std::string>() << "\n";
  for (const auto& [key, title] : sections) {
    out << "\n== " << title << " ==\n";
    if (inspection.contains(key)) printValue(inspection[key], out, 2);
  }
}

}  // namespace pelliksim
