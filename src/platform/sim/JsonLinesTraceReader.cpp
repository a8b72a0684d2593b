// The simulator's own trace format: one JSON object per line, each a sample
// at time "t" of one "type" (fix, arrival, departure, authorization,
// accuracy, services). Blank lines and lines starting with '#' are comments.
// A bad line is skipped and named by its line number.
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/DateText.h"
#include "platform/sim/Trace.h"

namespace murro {

namespace {

using nlohmann::json;

// Filled in only when a fix or visit line has no "hacc"; a "hacc" that is present is taken as it
// stands, with no range check.
constexpr double kDefaultFixAccuracy = 10.0;
constexpr double kDefaultVisitAccuracy = 50.0;
// Unix seconds accepted for "t": 1970 to 2200, so a number in milliseconds is caught.
constexpr double kLatestUnixSeconds = 7258118400.0;

// A line's problem: the reason counted in the stats and what to tell the user.
struct Problem {
  // The reason is the category handed to reading.skip; the message is prefixed with "line N: " and
  // followed by ", skipped".
  std::string reason;
  std::string message;
};

// A string is read as ISO 8601 text and a number as Unix seconds in [0, kLatestUnixSeconds];
// anything else, such as a boolean or a millisecond count like 1700000000000, gives no value.
std::optional<Date> timeField(const json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end()) return std::nullopt;
  if (it->is_string()) return parseDateText(it->get_ref<const std::string&>(), DateTextForm::iso8601);
  if (it->is_number()) {
    const double s = it->get<double>();
    if (std::isfinite(s) && s >= 0 && s <= kLatestUnixSeconds) return dateFromUnixSeconds(s);
  }
  return std::nullopt;
}

// Absent: the fallback. Present but not a finite number: no value.
std::optional<double> numberField(const json& line, const char* key, std::optional<double> fallback) {
  const auto it = line.find(key);
  if (it == line.end()) return fallback;
  // Strings and booleans count as present but not a number, so "alt": "3" rejects the whole line
  // rather than falling back.
  if (!it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Turns an object that already has a readable "t" into one sample by its "type", or into the
// Problem that names why the line is skipped.
std::variant<TraceSample, Problem> sampleFrom(const json& line, Date t) {
  const auto typeIt = line.find("type");
  if (typeIt == line.end() || !typeIt->is_string()) return Problem{"invalid_value", "no \"type\""};
  const std::string& type = typeIt->get_ref<const std::string&>();

  // Passes no fallback, so a missing "lat" or "lon" fails just like a non-number or an
  // out-of-range one.
  auto coordinates = [&](double& lat, double& lon) {
    const auto la = numberField(line, "lat", std::nullopt);
    const auto lo = numberField(line, "lon", std::nullopt);
    if (!la || !lo || std::fabs(*la) > 90 || std::fabs(*lo) > 180) return false;
    lat = *la;
    lon = *lo;
    return true;
  };
  const Problem badCoordinates{"invalid_coordinates", "\"lat\"/\"lon\" missing or out of range"};

  if (type == "fix") {
    LocationFix fix;
    fix.timestamp = t;
    if (!coordinates(fix.latitude, fix.longitude)) return badCoordinates;
    const auto alt = numberField(line, "alt", 0.0);
    const auto hacc = numberField(line, "hacc", kDefaultFixAccuracy);
    // Absent "vacc", "course" and "speed" become -1 and an absent "alt" becomes 0.
    const auto vacc = numberField(line, "vacc", -1.0);
    const auto course = numberField(line, "course", -1.0);
    const auto speed = numberField(line, "speed", -1.0);
    if (!alt || !hacc || !vacc || !course || !speed)
      return Problem{"invalid_value", "\"alt\", \"hacc\", \"vacc\", \"course\" and \"speed\" must be numbers"};
    fix.altitude = *alt;
    fix.horizontalAccuracy = *hacc;
    fix.verticalAccuracy = *vacc;
    fix.course = *course;
    fix.speed = *speed;
    return TraceSample{t, fix};
  }
  if (type == "arrival" || type == "departure") {
    PlatformVisit visit;
    if (!coordinates(visit.latitude, visit.longitude)) return badCoordinates;
    const auto hacc = numberField(line, "hacc", kDefaultVisitAccuracy);
    if (!hacc) return Problem{"invalid_value", "\"hacc\" must be a number"};
    visit.horizontalAccuracy = *hacc;
    if (type == "arrival") {
      // Without "arrival" the visit arrives at t; an "arrival" that is present but unreadable
      // becomes Date::max and is rejected on the next line.
      visit.arrivalDate = line.contains("arrival") ? timeField(line, "arrival").value_or(Date::max()) : t;
      if (visit.arrivalDate == Date::max()) return Problem{"invalid_time", "unreadable \"arrival\""};
      visit.departureDate = distantFutureDate();
    } else {
      const auto arrival = timeField(line, "arrival");
      if (!arrival) return Problem{"invalid_time", "a departure needs its \"arrival\" time"};
      visit.arrivalDate = *arrival;
      // Reported when known to have ended, so no later than the line's time.
      visit.departureDate = line.contains("departure") ? timeField(line, "departure").value_or(Date::max()) : t;
      if (visit.departureDate > t || visit.departureDate < visit.arrivalDate)
        return Problem{"invalid_time", "\"departure\" must lie between \"arrival\" and \"t\""};
    }
    // Checked for both kinds, so an arrival dated after its own line is rejected.
    if (visit.arrivalDate > t) return Problem{"invalid_time", "\"arrival\" is after \"t\""};
    return TraceSample{t, visit};
  }
  if (type == "authorization") {
    const auto it = line.find("status");
    const auto status =
        it != line.end() && it->is_string() ? authorizationFromName(it->get_ref<const std::string&>()) : std::nullopt;
    if (!status)
      return Problem{"invalid_value", "\"status\" must be one of always, whenInUse, denied, restricted, notDetermined"};
    return TraceSample{t, *status};
  }
  if (type == "accuracy") {
    const auto it = line.find("value");
    // The value is compared as JSON, so a non-string such as 1 or true never matches.
    if (it != line.end() && *it == "full") return TraceSample{t, AccuracyAuthorization::fullAccuracy};
    if (it != line.end() && *it == "reduced") return TraceSample{t, AccuracyAuthorization::reducedAccuracy};
    return Problem{"invalid_value", "\"value\" must be \"full\" or \"reduced\""};
  }
  if (type == "services") {
    const auto it = line.find("enabled");
    if (it == line.end() || !it->is_boolean()) return Problem{"invalid_value", "\"enabled\" must be true or false"};
    return TraceSample{t, ServicesSwitch{it->get<bool>()}};
  }
  // The echoed type is cut to 40 characters to keep the message short.
  return Problem{"unknown_type", "unknown \"type\" \"" + type.substr(0, 40) + "\""};
}

}  // namespace

// Splits the text on '\n', skips comment and blank lines, and hands each remaining line to reading
// as either an accepted sample or a skip with its reason; the line numbers of accepted samples
// feed the messages built once the whole file is read.
Result<Trace> readJsonLinesTrace(std::string_view text) {
  Trace trace;
  trace.stats.format = "jsonl";
  TraceReading reading(trace);
  std::vector<std::size_t> lineOf;  // of each accepted sample
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // When the text ends with '\n', pos reaches the end and no empty trailing line is counted.
    pos = end + 1;
    ++lineNumber;
    // Only the first line can carry this three-byte prefix, so only the first line is checked for
    // it.
    if (lineNumber == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    if (raw.empty() || raw.front() == '#') continue;
    // Counts every line that is neither blank nor a comment, including those skipped below.
    ++trace.stats.pointsRead;
    const std::string at = "line " + std::to_string(lineNumber) + ": ";

    // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
    const json line = json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (line.is_discarded() || !line.is_object()) {
      reading.skip("invalid_line", at + "not a JSON object, skipped");
      continue;
    }
    // Kept apart from the check below so a missing "t" and an unreadable "t" are counted under
    // different reasons.
    if (!line.contains("t")) {
      reading.skip("missing_time", at + "no \"t\", skipped");
      continue;
    }
    const auto t = timeField(line, "t");
    if (!t) {
      reading.skip("invalid_time", at + "unreadable \"t\", skipped");
      continue;
    }
    auto sample = sampleFrom(line, *t);
    if (const auto* problem = std::get_if<Problem>(&sample)) {
      reading.skip(problem->reason, at + problem->message + ", skipped");
      continue;
    }
    // The whole file is one sequence: every line is in order with the one before.
    reading.accept(std::get<TraceSample>(std::move(sample)), 0);
    // Pushed only after accept, so index i of an accepted sample finds its line here in the
    // describers passed to settle.
    lineOf.push_back(lineNumber);
  }
  auto describe = [&lineOf](std::size_t i) { return "line " + std::to_string(lineOf[i]); };
  // The second describer builds the message for a sample whose "t" lies before that of the
  // accepted line before it.
  reading.settle(describe, [&](std::size_t i, Date previous) {
    return describe(i) + ": \"t\" " + formatDateText(trace.samples[i].time, DateTextForm::iso8601) +
           " is before the previous line's " + formatDateText(previous, DateTextForm::iso8601) + ", skipped";
  });
  return finishTrace(std::move(trace));
}

}  // namespace murro
