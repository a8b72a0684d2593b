/*
 * Converts geofence triggers between the service's JSON answer, the in-memory structs and the
 * stored property lists. JSON fields are read through camelCased and a ServiceJsonReader whose
 * r.error is checked once, after all fields are read. The stored forms are written by
 * encodeTriggers and encodeSettings. On reading they are checked with the same range rule,
 * checkTrigger, so a file damaged on disk is refused just like a bad answer. Both action
 * conversions walk the single table kActions.
 */
#include "geofences/RtsGeofenceTrigger.h"

#include <cmath>

#include "diagnostics/LogExcerpt.h"
#include "surveys/ServiceJson.h"

namespace murro {
namespace {

using json = nlohmann::json;

// Both lookups scan this table in order. actionFromText needs an exact match, so "Notify" or
// "notify + flush" give none. actionText falls back to "unknown" for an action the table lacks.
constexpr std::pair<RtsGeofenceTriggerAction, const char*> kActions[] = {
    {RtsGeofenceTriggerAction::unknown, "unknown"},
    {RtsGeofenceTriggerAction::notify, "notify"},
    {RtsGeofenceTriggerAction::flush, "flush"},
    {RtsGeofenceTriggerAction::notifyAndFlush, "notify+flush"},
    {RtsGeofenceTriggerAction::flushAndNotify, "flush+notify"},
};

// What the service may ask for and the device can still act on. Beyond
// these a value is a fault on the other side: taking it would stop the
// refresh alarm (no period), refresh on every visit (no distance) or match
// every visit on Earth.
constexpr double kLargestRadiusMeters = 100'000;
// Thirty days in minutes: 30 × 24 × 60 = 43,200.
constexpr std::int64_t kLongestRefreshMinutes = 30 * 24 * 60;

// What is wrong with the trigger; empty when nothing is.
std::string checkTrigger(const RtsGeofenceTrigger& t) {
  if (t.id.empty()) return "a trigger without an id";
  // The comparisons are negated so that NaN fails them. NaN >= -90 is false, so a NaN latitude is
  // reported as off the globe.
  if (!(t.lat >= -90 && t.lat <= 90) || !(t.lng >= -180 && t.lng <= 180)) return "coordinates off the globe";
  if (!(t.radiusMeters >= 0 && t.radiusMeters <= kLargestRadiusMeters)) return "radius_meters out of range";
  // An absent minDwellS passes. A present one must be zero or more, and NaN is refused.
  if (t.minDwellS && !(*t.minDwellS >= 0)) return "min_dwell_s negative";
  return {};
}

Result<RtsGeofenceTrigger> triggerFromJson(const json& value) {
  if (!value.is_object()) return fail(std::string("a trigger is not a JSON object"));
  const auto members = camelCased(value);
  ServiceJsonReader r{members, {}};
  RtsGeofenceTrigger t;
  t.id = r.text("id");
  t.lat = r.number("lat");
  t.lng = r.number("lng");
  t.radiusMeters = r.number("radiusMeters");
  t.minDwellS = r.optionalNumber("minDwellS");
  t.atLocation = r.optionalBool("atLocation");
  const std::string action = r.text("action");
  // Every required field is read before this single check, so the check covers them all at once.
  if (!r.error.empty()) return fail(std::move(r.error));
  const auto parsed = actionFromText(action);
  // The offending text is cut to 64 characters with excerptForLog before it goes into the error.
  if (!parsed) return fail("unknown action \"" + excerptForLog(action, 64) + "\"");
  t.action = *parsed;
  // The range checks run last, once the action is known to be valid.
  if (auto problem = checkTrigger(t); !problem.empty()) return fail(std::move(problem));
  return t;
}

const PlistValue* member(const PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

std::optional<double> plistNumber(const PlistValue* v) {
  if (!v) return std::nullopt;
  // A non-finite real is treated like a missing value. An integer is widened to double.
  if (const double* d = v->asReal(); d && std::isfinite(*d)) return *d;
  if (const std::int64_t* i = v->asInteger()) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace

const char* actionText(RtsGeofenceTriggerAction action) {
  for (const auto& [a, text] : kActions)
    if (a == action) return text;
  return "unknown";
}

std::optional<RtsGeofenceTriggerAction> actionFromText(std::string_view text) {
  for (const auto& [a, name] : kActions)
    if (text == name) return a;
  return std::nullopt;
}

Result<RtsGeofenceTriggerRoot> decodeTriggerRoot(std::string_view text, LeftOutElements* leftOut) {
  auto parsed = parseServiceAnswer(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_object()) return fail(std::string("the answer is not a JSON object"));
  const auto members = camelCased(parsed.value());
  ServiceJsonReader r{members, {}};
  RtsGeofenceTriggerRoot root;
  root.refreshDistanceMeters = r.optionalInteger("refreshDistanceMeters");
  root.refreshTimeM = r.optionalInteger("refreshTimeM");
  // refreshTimeM must lie between 1 and 43,200 minutes inclusive. A refresh distance of 0 passes;
  // only negative distances fail.
  if (!r.error.empty()) return fail(std::move(r.error));
  if (root.refreshDistanceMeters && *root.refreshDistanceMeters < 0)
    return fail(std::string("refresh_distance_meters negative"));
  if (root.refreshTimeM && (*root.refreshTimeM < 1 || *root.refreshTimeM > kLongestRefreshMinutes))
    return fail(std::string("refresh_time_m out of range"));
  // Without a "triggers" key, root.triggers stays nullopt rather than becoming an empty list, and
  // leftOut is not touched. The downloader reports that case as noData.
  if (const json* list = r.find("triggers")) {
    if (!list->is_array()) return fail(std::string("not an array: triggers"));
    std::vector<RtsGeofenceTrigger> triggers;
    LeftOutElements problems;
    std::size_t index = 0;
    for (const auto& element : *list) {
      auto trigger = triggerFromJson(element);
      if (trigger) {
        triggers.push_back(std::move(trigger).value());
      } else {
        problems.add(listElementName("trigger", index, element, "id") + ": " + trigger.error());
      }
      ++index;
    }
    // Only a non-empty list in which every element is bad fails the answer. An empty array gives
    // an empty list. With three elements where index 1 is bad, two triggers are kept and problems
    // holds one entry for index 1.
    if (triggers.empty() && !problems.empty()) return fail(problems.describe());
    root.triggers = std::move(triggers);
    if (leftOut) *leftOut = std::move(problems);
  }
  return root;
}

PlistValue encodeTriggers(const std::vector<RtsGeofenceTrigger>& triggers) {
  PlistArray out;
  for (const auto& t : triggers) {
    PlistDict d{{"id", t.id},
                {"lat", t.lat},
                {"lng", t.lng},
                {"radiusMeters", t.radiusMeters},
                {"action", std::string(actionText(t.action))}};
    // Absent optionals are simply not written, so member() later finds no key and decodeTriggers
    // returns them as absent.
    if (t.minDwellS) d["minDwellS"] = *t.minDwellS;
    if (t.atLocation) d["atLocation"] = *t.atLocation;
    out.emplace_back(std::move(d));
  }
  return PlistValue(std::move(out));
}

// Unlike decodeTriggerRoot, any single bad element fails the whole stored list instead of being
// left out.
Result<std::vector<RtsGeofenceTrigger>> decodeTriggers(const PlistValue& value) {
  const PlistArray* list = value.asArray();
  if (!list) return fail(std::string("the stored triggers are not a list"));
  std::vector<RtsGeofenceTrigger> out;
  for (const auto& element : *list) {
    const PlistDict* d = element.asDict();
    if (!d) return fail(std::string("a stored trigger is not a dictionary"));
    const PlistValue* id = member(*d, "id");
    const PlistValue* action = member(*d, "action");
    const auto lat = plistNumber(member(*d, "lat"));
    const auto lng = plistNumber(member(*d, "lng"));
    const auto radius = plistNumber(member(*d, "radiusMeters"));
    // id and action must be strings. The numbers may be stored as reals or integers, since
    // plistNumber accepts both.
    if (!id || !id->asString() || !action || !action->asString() || !lat || !lng || !radius)
      return fail(std::string("a stored trigger lacks a member"));
    const auto parsedAction = actionFromText(*action->asString());
    const std::string stored = "stored trigger " + excerptForLog(*id->asString(), 64) + ": ";
    if (!parsedAction) return fail(stored + "unknown action");
    // atLocation starts as none and is filled in below only when a bool is stored.
    RtsGeofenceTrigger t{*id->asString(), *lat,         *lng, *radius, plistNumber(member(*d, "minDwellS")),
                         std::nullopt,    *parsedAction};
    // An atLocation stored as something other than a bool is dropped silently rather than failing
    // the list.
    if (const PlistValue* at = member(*d, "atLocation"); at && at->asBool()) t.atLocation = *at->asBool();
    if (auto problem = checkTrigger(t); !problem.empty()) return fail(stored + problem);
    out.push_back(std::move(t));
  }
  return out;
}

PlistValue encodeSettings(const RtsGeofenceTriggerSettings& settings) {
  PlistDict d;
  if (settings.refreshDistanceMeters) d["refreshDistanceMeters"] = *settings.refreshDistanceMeters;
  if (settings.refreshTimeSeconds) d["refreshTimeSeconds"] = *settings.refreshTimeSeconds;
  return PlistValue(std::move(d));
}

Result<RtsGeofenceTriggerSettings> decodeSettings(const PlistValue& value) {
  const PlistDict* d = value.asDict();
  if (!d) return fail(std::string("the stored geofence settings are not a dictionary"));
  // Either value may be stored as a real or an integer. A refreshTimeSeconds of 59 fails and 60
  // passes; a NaN fails.
  RtsGeofenceTriggerSettings s{plistNumber(member(*d, "refreshDistanceMeters")),
                               plistNumber(member(*d, "refreshTimeSeconds"))};
  // A stored period the alarm cannot run on, or a negative distance, is damage.
  if ((s.refreshTimeSeconds && !(*s.refreshTimeSeconds >= 60)) ||
      (s.refreshDistanceMeters && !(*s.refreshDistanceMeters >= 0)))
    return fail(std::string("the stored geofence settings are out of range"));
  return s;
}

}  // namespace murro
