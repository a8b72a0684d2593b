/*
 * Decodes a Configuration and its nested settings records from JSON text or a property-list value,
 * encodes it back to a property list, compares two of them, and pulls numbers that fall outside
 * accepted ranges back to earlier accepted values. Each record lists its members once in a Fields
 * specialization. Decoding, encoding and equality all walk that tuple, so a member added there
 * reaches every path. One Decoder template does the walk for both document kinds, asking a Source
 * how scalars, arrays and dictionaries are held. Range checking is separate: keepWithinLimits
 * works on an already decoded configuration, driven by the kRangedMembers table.
 */
#include "config/Configuration.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/JsonDepth.h"
#include "base/Utf8.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

using json = nlohmann::json;

// One member of a record: its name (the property-list key and, after key
// conversion, the JSON key) and where it lives. Every record lists its members
// once, in declaration order, and all coding and comparison walk that list.
template <class R, class M>
struct Field {
  const char* name;
  // Every listed member is an optional, so a key missing from a document leaves it empty rather
  // than failing the decode.
  std::optional<M> R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* name, std::optional<M> R::*member) {
  return {name, member};
}

template <class R>
struct Fields;

template <>
struct Fields<Security> {
  // The order in each tuple is the order members are decoded, encoded and compared. Decoding stops
  // at the first member that fails, so the order decides which error is reported.
  static constexpr auto all = std::make_tuple(field("aKey", &Security::aKey), field("sKey", &Security::sKey));
};

template <>
struct Fields<ErrorUploadingConfig> {
  static constexpr auto all =
      std::make_tuple(field("interval", &ErrorUploadingConfig::interval), field("url", &ErrorUploadingConfig::url),
                      field("level", &ErrorUploadingConfig::level));
};

template <>
struct Fields<NotificationConfigSettings> {
  static constexpr auto all =
      std::make_tuple(field("restrictedStartTimeHour", &NotificationConfigSettings::restrictedStartTimeHour),
                      field("restrictedEndTimeHour", &NotificationConfigSettings::restrictedEndTimeHour),
                      field("refreshIntervalHours", &NotificationConfigSettings::refreshIntervalHours));
};

template <>
struct Fields<Feature> {
  static constexpr auto all =
      std::make_tuple(field("name", &Feature::name), field("defaultSettingsVersion", &Feature::defaultSettingsVersion),
                      field("defaultSettings", &Feature::defaultSettings), field("overrideId", &Feature::overrideId),
                      field("overrideSettings", &Feature::overrideSettings));
};

template <>
struct Fields<FeatureRTSConfigSettings> {
  static constexpr auto all =
      std::make_tuple(field("realTimeSurveysEnabled", &FeatureRTSConfigSettings::realTimeSurveysEnabled),
                      field("downloadSurveysEnabled", &FeatureRTSConfigSettings::downloadSurveysEnabled),
                      field("surveyNotificationsEnabled", &FeatureRTSConfigSettings::surveyNotificationsEnabled));
};

template <>
struct Fields<FeatureTestSurveyConfigSettings> {
  static constexpr auto all = std::make_tuple(field("enabled", &FeatureTestSurveyConfigSettings::enabled),
                                              field("numPerDay", &FeatureTestSurveyConfigSettings::numPerDay));
};

template <>
struct Fields<FeatureMultipleSurveysConfigSettings> {
  static constexpr auto all = std::make_tuple(field("enabled", &FeatureMultipleSurveysConfigSettings::enabled));
};

template <>
struct Fields<FeatureApproximateLocationsConfigSettings> {
  static constexpr auto all = std::make_tuple(field("enabled", &FeatureApproximateLocationsConfigSettings::enabled));
};

template <>
struct Fields<FeatureConsoleLoggingConfigSettings> {
  static constexpr auto all = std::make_tuple(field("enabled", &FeatureConsoleLoggingConfigSettings::enabled));
};

template <>
struct Fields<Configuration> {
  using C = Configuration;
  // The top-level aKey and sKey are separate members from the ones inside security; each is read
  // from its own key.
  static constexpr auto all = std::make_tuple(
      field("id", &C::id), field("notificationBody", &C::notificationBody), field("isSdkActive", &C::isSdkActive),
      field("locationPullInterval", &C::locationPullInterval),
      field("configurationPullInterval", &C::configurationPullInterval),
      field("notificationInterval", &C::notificationInterval), field("uploadInterval", &C::uploadInterval),
      field("altimeterPullInterval", &C::altimeterPullInterval), field("wifiPullInterval", &C::wifiPullInterval),
      field("deviceMotionPullInterval", &C::deviceMotionPullInterval),
      field("activityPullCount", &C::activityPullCount), field("pedometerPullCount", &C::pedometerPullCount),
      field("notificationUrl", &C::notificationUrl),
      field("notificationRedirectHandler", &C::notificationRedirectHandler),
      field("collectDepartureData", &C::collectDepartureData), field("skipNaCheck", &C::skipNaCheck),
      field("lookBackDays", &C::lookBackDays), field("security", &C::security), field("aKey", &C::aKey),
      field("sKey", &C::sKey), field("errorUploading", &C::errorUploading),
      field("notificationSettings", &C::notificationSettings), field("features", &C::features),
      field("realTimeSurveys", &C::realTimeSurveys), field("testSurvey", &C::testSurvey),
      field("multipleSurveys", &C::multipleSurveys), field("approximateLocations", &C::approximateLocations),
      field("consoleLogging", &C::consoleLogging));
};

// Calls `f` on every field of R in order while it returns true; false when it stopped early.
template <class R, class F>
bool allFields(F&& f) {
  // The && fold short-circuits, so f is not called for any field after the first one that returns
  // false.
  return std::apply([&](const auto&... fields) { return (f(fields) && ...); }, Fields<R>::all);
}

template <class T>
struct IsRecord : std::false_type {};
// Only types with a Fields specialization count as records. Decoder::read and toPlist use this to
// pick the dictionary path over the scalar one.
template <class T>
  requires requires { Fields<T>::all; }
struct IsRecord<T> : std::true_type {};

std::string memberPath(const std::string& parent, const char* name) {
  // Paths use member names, not document keys. A url inside errorUploading gives
  // "errorUploading.url", while a top-level member is just its own name.
  return parent.empty() ? std::string(name) : parent + "." + name;
}

std::string typeMismatch(const std::string& path, const char* expected, const char* found) {
  // For example, typeMismatch("", "a boolean", "string") gives "typeMismatch at top level:
  // expected a boolean but found string".
  return "typeMismatch at " + (path.empty() ? std::string("top level") : path) + ": expected " + expected +
         " but found " + found;
}

bool withinTextLimit(const std::string& text, const std::string& path, std::string& error) {
  // The limit counts bytes, not characters, so multi-byte text reaches it sooner.
  if (text.size() <= kMaxConfigurationTextBytes) return true;
  error = "dataCorrupted at " + path + ": a text of " + std::to_string(text.size()) + " bytes, more than the " +
          std::to_string(kMaxConfigurationTextBytes) + " accepted";
  return false;
}

// Property-list strings hold well-formed UTF-8 and end at the first NUL, so
// other text would be stored altered; refusing it keeps what is persisted
// equal to what was decoded. (JSON text is UTF-8 checked by the parser.)
bool persistable(const std::string& text, const std::string& path, std::string& error) {
  // The NUL check runs first, so a string that is both NUL-bearing and ill-formed reports the NUL.
  if (text.find('\0') != std::string::npos) {
    error = "dataCorrupted at " + path + ": string contains a NUL character";
    return false;
  }
  if (!isWellFormedUtf8(text)) {
    error = "dataCorrupted at " + path + ": string is not well-formed UTF-8";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- decoding
//
// Both documents decode through one walk over the member lists; a Source says
// how its kind of document holds scalars, arrays and keyed members.

template <class Source>
struct Decoder {
  using Value = typename Source::Value;

  template <class M>
  static bool read(const Value& v, std::optional<M>& out, const std::string& path, std::string& error) {
    if constexpr (IsRecord<M>::value) {
      // Decoding goes into a fresh record, and out is assigned only after the whole record read
      // succeeds.
      M record;
      if (!readRecord(v, record, path, error)) return false;
      out = std::move(record);
      return true;
    } else if constexpr (std::is_same_v<M, std::vector<Feature>>) {
      // std::vector<Feature> is the only array member type this branch handles; a null result
      // means the value is not an array.
      const auto* array = Source::array(v);
      if (!array) {
        error = typeMismatch(path, "an array", Source::typeName(v));
        return false;
      }
      // The count is checked before reserve, so reserve never asks for more than
      // kMaxConfigurationFeatures entries.
      if (array->size() > kMaxConfigurationFeatures) {
        error = "dataCorrupted at " + path + ": " + std::to_string(array->size()) + " entries, more than the " +
                std::to_string(kMaxConfigurationFeatures) + " accepted";
        return false;
      }
      std::vector<Feature> features;
      features.reserve(array->size());
      for (std::size_t i = 0; i < array->size(); ++i) {
        // Each feature is emplaced empty and then filled, with paths such as "features[2].name".
        // The first failing entry ends the whole decode.
        if (!readRecord((*array)[i], features.emplace_back(), path + "[" + std::to_string(i) + "]", error)) {
          return false;
        }
      }
      out = std::move(features);
      return true;
    } else {
      // Other member types go to the Source's readScalar overloads; a member type with no matching
      // overload fails to compile.
      return Source::readScalar(v, out, path, error);
    }
  }

  template <class R>
  static bool readRecord(const Value& v, R& out, const std::string& path, std::string& error) {
    const auto members = Source::members(v);
    if (!members) {
      error = typeMismatch(path, "a dictionary", Source::typeName(v));
      return false;
    }
    return allFields<R>([&](const auto& f) {
      // An absent key leaves the member as it was (empty in a fresh record). A present value of
      // the wrong kind sets error and stops the walk.
      const Value* member = members->find(f.name);
      return !member || read(*member, out.*f.member, memberPath(path, f.name), error);
    });
  }
};

struct JsonSource {
  using Value = json;

  static const char* typeName(const json& j) { return j.type_name(); }
  // get_ptr yields null for anything that is not a JSON array.
  static const json::array_t* array(const json& j) { return j.get_ptr<const json::array_t*>(); }

  // An object's values by member name. When two keys convert to the same
  // member ("aKey" and "a_key"), the converted one wins: it is the form the
  // endpoint documents. null is how JSON says "absent".
  class Members {
   public:
    // Keys naming no listed member are stored but never looked up, so unknown keys are ignored.
    // Null values are skipped, so {"url": null} leaves url empty.
    explicit Members(const json& object) {
      for (const auto& [key, value] : object.items()) {
        if (value.is_null()) continue;
        std::string member = convertFromSnakeCase(key);
        // A converted key overwrites, while an unconverted one only fills an empty slot. For
        // {"aKey": "y", "a_key": "x"}, "x" is kept in either order.
        if (member != key) {
          byMember_[std::move(member)] = &value;
        } else {
          byMember_.try_emplace(std::move(member), &value);
        }
      }
    }
    const json* find(std::string_view name) const {
      auto it = byMember_.find(name);
      return it == byMember_.end() ? nullptr : it->second;
    }

   private:
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, const json*, std::less<>> byMember_;
  };
  static std::optional<Members> members(const json& j) {
    if (!j.is_object()) return std::nullopt;
    return Members(j);
  }

  static bool readScalar(const json& j, std::optional<bool>& out, const std::string& path, std::string& error) {
    // Only JSON true and false are accepted; 1 or "true" is a type mismatch.
    if (!j.is_boolean()) {
      error = typeMismatch(path, "a boolean", j.type_name());
      return false;
    }
    out = j.get<bool>();
    return true;
  }

  static bool readScalar(const json& j, std::optional<std::int64_t>& out, const std::string& path, std::string& error) {
    if (!j.is_number()) {
      error = typeMismatch(path, "an integer", j.type_name());
      return false;
    }
    // An unsigned value above INT64_MAX, such as 9223372036854775808, falls through to the
    // dataCorrupted error below.
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(u);
        return true;
      }
    } else if (j.is_number_integer()) {
      out = j.get<std::int64_t>();
      return true;
    } else {
      // 5.0 is an integer written with a fraction; 5.5 is not one.
      const double d = j.get<double>();
      // -2^63 is exactly representable and fits, while 2^63 does not, hence the strict upper
      // bound. 5.0 gives 5; 5.5 and 1e19 are refused.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        out = static_cast<std::int64_t>(d);
        return true;
      }
    }
    error = "dataCorrupted at " + path + ": number " + j.dump() + " is not a 64-bit integer";
    return false;
  }

  static bool readScalar(const json& j, std::optional<double>& out, const std::string& path, std::string& error) {
    if (!j.is_number()) {
      error = typeMismatch(path, "a number", j.type_name());
      return false;
    }
    // get<double> also converts JSON integers, so 60 is accepted where a number is expected.
    const double d = j.get<double>();
    // The parser turns out-of-range literals such as 1e999 into infinity; an
    // infinite interval would reach timer arithmetic, so it is refused here.
    if (!std::isfinite(d)) {
      error = "dataCorrupted at " + path + ": number is not representable";
      return false;
    }
    out = d;
    return true;
  }

  static bool readScalar(const json& j, std::optional<std::string>& out, const std::string& path, std::string& error) {
    if (!j.is_string()) {
      error = typeMismatch(path, "a string", j.type_name());
      return false;
    }
    // A reference avoids copying the text until both checks have passed.
    const auto& text = j.get_ref<const std::string&>();
    if (!withinTextLimit(text, path, error) || !persistable(text, path, error)) return false;
    out = text;
    return true;
  }
};

struct PlistSource {
  using Value = PlistValue;

  static const char* typeName(const PlistValue& v) {
    // Anything not matched by the earlier tests is reported as a dictionary.
    if (v.isBool()) return "boolean";
    if (v.isInteger()) return "integer";
    if (v.isReal()) return "real";
    if (v.isString()) return "string";
    if (v.isDate()) return "date";
    if (v.isData()) return "data";
    if (v.isArray()) return "array";
    return "dictionary";
  }
  static const PlistArray* array(const PlistValue& v) { return v.asArray(); }

  // Property-list keys must match member names exactly; no snake-case conversion is done here.
  struct Members {
    const PlistDict* dict;
    const PlistValue* find(const char* name) const {
      auto it = dict->find(name);
      return it == dict->end() ? nullptr : &it->second;
    }
  };
  static std::optional<Members> members(const PlistValue& v) {
    if (const PlistDict* dict = v.asDict()) return Members{dict};
    return std::nullopt;
  }

  template <class T>
  static constexpr const char* expected() {
    // Only bool, std::string and std::int64_t reach this, so every other T is an integer.
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    return "an integer";
  }

  // Integers, booleans and strings must be exactly what the encoder writes.
  template <class T>
  static bool readScalar(const PlistValue& v, std::optional<T>& out, const std::string& path, std::string& error) {
    // get_if matches only the exact stored alternative. Unlike JSON, a real 5.0 where an integer
    // is expected is a type mismatch.
    if (const T* value = std::get_if<T>(&v.storage())) {
      if constexpr (std::is_same_v<T, std::string>) {
        if (!withinTextLimit(*value, path, error) || !persistable(*value, path, error)) return false;
      }
      out = *value;
      return true;
    }
    error = typeMismatch(path, expected<T>(), typeName(v));
    return false;
  }

  static bool readScalar(const PlistValue& v, std::optional<double>& out, const std::string& path, std::string& error) {
    if (const double* d = v.asReal()) {
      // Refused for the same reason as in JSON; a NaN would also make the
      // configuration unequal to itself.
      if (!std::isfinite(*d)) {
        error = "dataCorrupted at " + path + ": number is not finite";
        return false;
      }
      out = *d;
      return true;
    }
    // An integer is accepted for a double member and converted.
    if (const std::int64_t* i = v.asInteger()) {
      out = static_cast<double>(*i);
      return true;
    }
    error = typeMismatch(path, "a number", typeName(v));
    return false;
  }
};

template <class R>
Result<R> decodeJsonDocument(std::string_view text) {
  // Cheap checks come first: size, then nesting depth, so an oversized or over-deep document never
  // reaches the parser.
  if (text.size() > kMaxConfigurationDocumentBytes) {
    return fail("dataCorrupted: the given data is " + std::to_string(text.size()) + " bytes, more than the " +
                std::to_string(kMaxConfigurationDocumentBytes) + " accepted");
  }
  if (jsonNestsDeeperThan(text, kMaxConfigurationJsonDepth)) {
    return fail("dataCorrupted: the given data nests deeper than " + std::to_string(kMaxConfigurationJsonDepth) +
                " levels");
  }
  json document;
  try {
    // The parser throws on malformed JSON, which includes ill-formed UTF-8 in strings. Its message
    // is appended to the error.
    document = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(std::string("dataCorrupted: the given data was not valid JSON. ") + e.what());
  }
  R record;
  std::string error;
  // The top level must be a JSON object; a mismatch there is reported at "top level".
  if (!Decoder<JsonSource>::readRecord(document, record, "", error)) return fail(std::move(error));
  return record;
}

// ---------------------------------------------------------------- property list out

PlistValue toPlist(bool v) { return PlistValue(v); }
PlistValue toPlist(std::int64_t v) { return PlistValue(v); }
PlistValue toPlist(double v) { return PlistValue(v); }
PlistValue toPlist(const std::string& v) { return PlistValue(v); }
// Declared ahead so the record template below finds it when a record holds a features member. Its
// definition in turn uses the template for each Feature.
PlistValue toPlist(const std::vector<Feature>& features);

template <class R>
  requires IsRecord<R>::value PlistValue toPlist(const R& record) {
    PlistDict dict;
    allFields<R>([&](const auto& f) {
      // Absent members are left out of the dictionary, so decoding the result leaves the same
      // members empty.
      if (const auto& value = record.*f.member) dict.emplace(f.name, toPlist(*value));
      return true;
    });
    return PlistValue(std::move(dict));
  }

PlistValue toPlist(const std::vector<Feature>& features) {
  PlistArray array;
  array.reserve(features.size());
  for (const auto& feature : features) array.push_back(toPlist(feature));
  return PlistValue(std::move(array));
}

// ---------------------------------------------------------------- ranges

constexpr double kThirtyDays = 30 * 86400;

enum class Off {
  never,          // every value must lie in the range
  atZero,         // 0 is accepted as well: it switches the member's use off
  atOrBelowZero,  // any value <= 0 is accepted as well: only the sign counts there
};

struct Limit {
  // Bounds are doubles even for integer members; inRange converts the value before comparing.
  double min;
  double max;
  Off off;
  const char* unit;  // "" for counts
  // What 0 (or less) does instead, as a refusal states the range.
  const char* offMeaning = "off";
};

// Gives the address of one optional member inside a given configuration, or null when the nested
// record holding it is absent.
template <class T>
using Slot = std::optional<T>* (*)(Configuration&);

struct RangedMember {
  const char* key;
  Limit limit;
  std::variant<Slot<double>, Slot<std::int64_t>> slot;
};

// Slots of nested members exist only where their record does.
const RangedMember kRangedMembers[] = {
    {"location_pull_interval", {1, 3600, Off::atOrBelowZero, "seconds"}, Slot<double>([](Configuration& c) {
       // Keys are the JSON names, used only in refusal reports. This member accepts 1 to 3600
       // seconds, or any value at or below 0.
       return &c.locationPullInterval;
     })},
    {"configuration_pull_interval", {60, kThirtyDays, Off::never, "seconds"}, Slot<double>([](Configuration& c) {
       return &c.configurationPullInterval;
     })},
    // 0 is the service's way to switch survey notifications off.
    {"notification_interval", {900, kThirtyDays, Off::atZero, "seconds"}, Slot<double>([](Configuration& c) {
       return &c.notificationInterval;
     })},
    {"upload_interval", {60, kThirtyDays, Off::never, "seconds"}, Slot<double>([](Configuration& c) {
       return &c.uploadInterval;
     })},
    {"altimeter_pull_interval", {0, kThirtyDays, Off::atOrBelowZero, ""}, Slot<double>([](Configuration& c) {
       // With min 0 and no unit, rangeText gives "at most 2592000 (0 or less: off)".
       return &c.altimeterPullInterval;
     })},
    {"wifi_pull_interval", {10, 86400, Off::atOrBelowZero, "seconds"}, Slot<double>([](Configuration& c) {
       return &c.wifiPullInterval;
     })},
    {"device_motion_pull_interval", {0, kThirtyDays, Off::atOrBelowZero, ""}, Slot<double>([](Configuration& c) {
       return &c.deviceMotionPullInterval;
     })},
    {"activity_pull_count", {1, 100000, Off::atOrBelowZero, ""}, Slot<std::int64_t>([](Configuration& c) {
       return &c.activityPullCount;
     })},
    {"pedometer_pull_count", {1, 1000000, Off::atOrBelowZero, ""}, Slot<std::int64_t>([](Configuration& c) {
       return &c.pedometerPullCount;
     })},
    // 0 or less takes the place upload's own path: it reports the look-back as
    // invalid and sends the stored visits without pruning them first.
    {"look_back_days", {1, 365, Off::atOrBelowZero, "days", "no pruning"}, Slot<std::int64_t>([](Configuration& c) {
       // rangeText gives "0 or less (no pruning), or 1 to 365 days" for this entry.
       return &c.lookBackDays;
     })},
    {"error_uploading.interval", {60, kThirtyDays, Off::atZero, "seconds"}, Slot<double>([](Configuration& c) {
       // The null return for a missing errorUploading makes keepWithin skip the member here. The
       // same check on previous and fallback stops them from offering a value.
       return c.errorUploading ? &c.errorUploading->interval : nullptr;
     })},
    // The hour consumers read any hour outside 0-23 as "no window"; -1 and 24
    // are the two a service may mean that way.
    {"notification_settings.restricted_start_time_hour",
     {-1, 24, Off::never, ""},
     Slot<std::int64_t>([](Configuration& c) {
       // Both -1 and 24 lie inside the range, so no special zero rule is needed.
       return c.notificationSettings ? &c.notificationSettings->restrictedStartTimeHour : nullptr;
     })},
    {"notification_settings.restricted_end_time_hour",
     {-1, 24, Off::never, ""},
     Slot<std::int64_t>([](Configuration& c) {
       return c.notificationSettings ? &c.notificationSettings->restrictedEndTimeHour : nullptr;
     })},
    {"notification_settings.refresh_interval_hours",
     {0.25, 720, Off::atZero, "hours"},
     Slot<double>([](Configuration& c) {
       // 0.25 hours is a 15-minute minimum; 0 is accepted as off.
       return c.notificationSettings ? &c.notificationSettings->refreshIntervalHours : nullptr;
     })},
    {"test_survey.num_per_day", {0, 1000, Off::never, ""}, Slot<std::int64_t>([](Configuration& c) {
       // Here 0 lies inside the range rather than being an off value.
       return c.testSurvey ? &c.testSurvey->numPerDay : nullptr;
     })},
};

// Whole numbers as integers (2592000, not 2.592e+06); anything else as the
// shortest text that reads back as the same double (1e-06, 1e+308, 0.25).
std::string numberText(double value) {
  // The 1e15 bound keeps the cast well inside int64 range, where doubles still hold whole numbers
  // exactly. 2592000.0 gives "2592000"; 0.25 goes to to_chars and gives "0.25".
  if (std::trunc(value) == value && std::fabs(value) < 1e15) return std::to_string(static_cast<std::int64_t>(value));
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}
std::string numberText(std::int64_t value) { return std::to_string(value); }

std::string rangeText(const Limit& limit) {
  // An empty unit adds nothing, so counts get no trailing space.
  const std::string unit = *limit.unit ? std::string(" ") + limit.unit : std::string();
  switch (limit.off) {
    case Off::never:
      // For example, configuration_pull_interval gives "60 to 2592000 seconds" and
      // notification_interval gives "0 (off) or 900 to 2592000 seconds".
      return numberText(limit.min) + " to " + numberText(limit.max) + unit;
    case Off::atZero:
      return "0 (" + std::string(limit.offMeaning) + ") or " + numberText(limit.min) + " to " + numberText(limit.max) +
             unit;
    case Off::atOrBelowZero:
      if (limit.min <= 0) return "at most " + numberText(limit.max) + unit + " (0 or less: " + limit.offMeaning + ")";
      return "0 or less (" + std::string(limit.offMeaning) + "), or " + numberText(limit.min) + " to " +
             numberText(limit.max) + unit;
  }
  // Reached only for a value outside the enumerators.
  return "";
}

template <class T>
bool inRange(T value, const Limit& limit) {
  // For doubles, -0.0 == 0 holds, so -0.0 also counts as off here.
  if (limit.off == Off::atZero && value == 0) return true;
  if (limit.off == Off::atOrBelowZero && value <= 0) return true;
  // A NaN compares false to both bounds, so it is refused.
  const auto d = static_cast<double>(value);
  // notification_interval 600 is neither 0 nor within 900 to 2592000, so it is refused; 0 or 900
  // passes.
  return d >= limit.min && d <= limit.max;
}

template <class T>
void keepWithin(const RangedMember& member, Slot<T> slot, Configuration& config, Configuration& previous,
                Configuration& fallback, std::vector<RefusedValue>& refused) {
  std::optional<T>* value = slot(config);
  // A null slot (nested record absent) or an empty member means there is nothing to check.
  if (!value || !*value || inRange(**value, member.limit)) return;
  std::optional<T> kept;
  // previous is tried before fallback, and the first one holding an in-range value wins. If
  // neither does, the member is cleared. For example, 600 with a previous 3600 becomes 3600.
  for (Configuration* source : {&previous, &fallback}) {
    const std::optional<T>* held = slot(*source);
    if (held && *held && inRange(**held, member.limit)) {
      kept = *held;
      break;
    }
  }
  refused.push_back(
      {member.key, numberText(**value), rangeText(member.limit), kept ? numberText(*kept) : std::string("nothing")});
  *value = kept;
}

std::set<Feature> featureSet(const std::optional<std::vector<Feature>>& features) {
  // An absent list and an empty one give the same empty set, so they compare equal.
  if (!features) return {};
  // A set ignores order and duplicates, so [a, b, a] equals [b, a].
  return std::set<Feature>(features->begin(), features->end());
}

}  // namespace

std::string convertFromSnakeCase(std::string_view key) {
  // An empty key or one made only of underscores is returned unchanged.
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view core = key.substr(first, last - first + 1);
  // A key with no inner underscore keeps its case too, so "aKey" and "URL" stay as they are.
  if (core.find('_') == std::string_view::npos) return std::string(key);

  // Leading and trailing underscores are kept around the converted core: "_error_uploading_"
  // becomes "_errorUploading_".
  std::string result(key.substr(0, first));
  bool firstPart = true;
  std::size_t start = 0;
  // The first part is lower-cased, and each later part gets an upper-case first letter and
  // lower-case rest. "URL_PATH" becomes "urlPath", and "a__b" becomes "aB", since the empty part
  // adds nothing.
  while (start <= core.size()) {
    auto end = core.find('_', start);
    if (end == std::string_view::npos) end = core.size();
    std::string_view part = core.substr(start, end - start);
    for (std::size_t i = 0; i < part.size(); ++i) {
      auto c = static_cast<unsigned char>(part[i]);
      bool upper = !firstPart && i == 0;
      result.push_back(static_cast<char>(upper ? std::toupper(c) : std::tolower(c)));
    }
    firstPart = false;
    start = end + 1;
  }
  result.append(key.substr(last + 1));
  return result;
}

double Configuration::getSurveyNotificationInterval() const {
  // A present refreshIntervalHours wins even when it is 0, which then gives 0 seconds.
  if (notificationSettings && notificationSettings->refreshIntervalHours) {
    MURRO_TRACE("getSurveyNotificationInterval()",
                "NotificationInterval is set by the notification_settings refresh_interval_hours");
    // Hours to seconds: 0.5 gives 1800.
    return *notificationSettings->refreshIntervalHours * 60 * 60;
  }
  if (notificationInterval) {
    MURRO_TRACE("getSurveyNotificationInterval()",
                "NotificationInterval is set by the stand-alone notification_interval");
    return *notificationInterval;
  }
  // Reached only when neither member is present.
  return kDefaultNotificationInterval;
}

bool Configuration::operator==(const Configuration& other) const {
  const bool othersEqual = allFields<Configuration>([&](const auto& f) {
    // The features member is skipped here and compared afterwards as a set.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, Field<Configuration, std::vector<Feature>>>) {
      return true;
    } else {
      return this->*f.member == other.*f.member;
    }
  });
  return othersEqual && featureSet(features) == featureSet(other.features);
}

std::string RefusedValue::description() const {
  // For example, "notification_interval = 600 (accepted: 0 (off) or 900 to 2592000 seconds; kept:
  // 3600)".
  return key + " = " + value + " (accepted: " + range + "; kept: " + kept + ")";
}

std::vector<RefusedValue> keepWithinLimits(Configuration& config, const Configuration& previous,
                                           const Configuration& fallback) {
  // Copies, so that the slots can hand out pointers into them.
  Configuration previousCopy = previous;
  Configuration fallbackCopy = fallback;
  std::vector<RefusedValue> refused;
  for (const auto& member : kRangedMembers) {
    // visit picks keepWithin<double> or keepWithin<std::int64_t> from the slot's type. Members are
    // handled in table order, so the refusals come out in that order.
    std::visit([&](auto slot) { keepWithin(member, slot, config, previousCopy, fallbackCopy, refused); }, member.slot);
  }
  return refused;
}

Result<Configuration> Configuration::decodeJson(std::string_view text) {
  // No range checks run here; a caller wanting them must call keepWithinLimits on the result.
  return decodeJsonDocument<Configuration>(text);
}

PlistValue Configuration::encodePlist() const { return toPlist(*this); }

Result<Configuration> Configuration::decodePlist(const PlistValue& value) {
  // The value is already built, so only the per-member text and feature-count limits apply through
  // the Decoder.
  Configuration config;
  std::string error;
  if (!Decoder<PlistSource>::readRecord(value, config, "", error)) return fail(std::move(error));
  return config;
}

Result<FeatureRTSConfigSettings> FeatureRTSConfigSettings::decodeJson(std::string_view text) {
  // Each settings record can also be decoded alone from its own JSON object, through the same
  // checks as a whole configuration.
  return decodeJsonDocument<FeatureRTSConfigSettings>(text);
}

Result<FeatureTestSurveyConfigSettings> FeatureTestSurveyConfigSettings::decodeJson(std::string_view text) {
  return decodeJsonDocument<FeatureTestSurveyConfigSettings>(text);
}

Result<FeatureMultipleSurveysConfigSettings> FeatureMultipleSurveysConfigSettings::decodeJson(std::string_view text) {
  return decodeJsonDocument<FeatureMultipleSurveysConfigSettings>(text);
}

Result<FeatureApproximateLocationsConfigSettings> FeatureApproximateLocationsConfigSettings::decodeJson(
    std::string_view text) {
  return decodeJsonDocument<FeatureApproximateLocationsConfigSettings>(text);
}

Result<FeatureConsoleLoggingConfigSettings> FeatureConsoleLoggingConfigSettings::decodeJson(std::string_view text) {
  return decodeJsonDocument<FeatureConsoleLoggingConfigSettings>(text);
}

}  // namespace murro
