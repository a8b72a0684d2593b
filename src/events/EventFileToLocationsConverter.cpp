/*
 * Turns an event file's lines into location readings. convertFileToLocations reads the whole file
 * and hands its text to locationsFromText, which splits it at line feeds and passes each non-empty
 * line to readingFromLine. There scanEventLine captures only the fourteen wanted keys of the
 * details object, with fieldNamed mapping each key to its slot. Each slot is then read with a
 * typed reader, and a line yields a reading only when every slot reads.
 */
#include "events/EventFileToLocationsConverter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/AppClock.h"
#include "base/DateText.h"
#include "diagnostics/Tracer.h"
#include "events/EventLineScanner.h"
#include "events/FileManager.h"

namespace murro {
namespace {

using Kind = ScannedValue::Kind;

// The details a reading needs, in the order they are read.
enum Field : std::uint8_t {
  kLatitude,
  kLongitude,
  kEventDate,
  kHacc,
  kVacc,
  kAltitude,
  kCourse,
  kSpeed,
  kSignificantChange,
  kVisit,
  kCorrelationId,
  kParentCorrelationId,
  kVisitId,
  kObfuscated,
  kFieldCount,
  // Equal to the array size, so the scanner skips any key mapped here instead of capturing it.
  kOtherKey = kFieldCount,
};

std::size_t fieldNamed(std::string_view key) {
  // Switching on length first rejects most other keys with one size compare, and within a length
  // only the names of that length are tried.
  switch (key.size()) {
    case 4:
      return key == "hacc" ? kHacc : key == "vacc" ? kVacc : kOtherKey;
    case 5:
      return key == "speed" ? kSpeed : key == "visit" ? kVisit : kOtherKey;
    case 6:
      return key == "course" ? kCourse : kOtherKey;
    case 8:
      return key == "latitude" ? kLatitude : key == "altitude" ? kAltitude : key == "visit_id" ? kVisitId : kOtherKey;
    case 9:
      return key == "longitude" ? kLongitude : kOtherKey;
    case 10:
      return key == "event_date" ? kEventDate : key == "obfuscated" ? kObfuscated : kOtherKey;
    case 14:
      return key == "correlation_id" ? kCorrelationId : kOtherKey;
    case 18:
      return key == "significant_change" ? kSignificantChange : kOtherKey;
    case 21:
      return key == "parent_correlation_id" ? kParentCorrelationId : kOtherKey;
    default:
      return kOtherKey;
  }
}

// NaN and infinities give no value, so they drop the line just as a missing key does.
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Accepts only JSON numbers; an unsigned integer past 2^53 converts to the nearest double.
std::optional<double> readNumber(const ScannedValue& v) {
  if (v.kind != Kind::number) return std::nullopt;
  const ScannedNumber n = scannedNumber(v);
  switch (n.type) {
    case ScannedNumber::integer:
      return finite(static_cast<double>(n.i));
    case ScannedNumber::unsignedInteger:
      return finite(static_cast<double>(n.u));
    default:
      return finite(n.d);
  }
}

// Coordinates and vertical accuracy are written as decimal text.
std::optional<double> readNumberOrText(const ScannedValue& v, std::string& scratch) {
  if (v.kind != Kind::string) return readNumber(v);
  const std::string_view s = scannedText(v, scratch);
  double out = 0;
  // from_chars skips no space, takes no leading plus, and must use the whole text: "12.5" reads,
  // while " 12.5", "+12.5", "12.5m" and an empty string do not.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return finite(out);
}

std::optional<std::string_view> readTextView(const ScannedValue& v, std::string& scratch) {
  if (v.kind != Kind::string) return std::nullopt;
  // The view may point into scratch when the text had escapes, so it lasts only until scratch is
  // next used.
  return scannedText(v, scratch);
}

std::optional<std::string> readText(const ScannedValue& v, std::string& scratch) {
  if (v.kind != Kind::string) return std::nullopt;
  return std::string(scannedText(v, scratch));
}

std::optional<bool> readBool(const ScannedValue& v, std::string& scratch) {
  switch (v.kind) {
    case Kind::trueLiteral:
      return true;
    case Kind::falseLiteral:
      return false;
    case Kind::number: {
      const ScannedNumber n = scannedNumber(v);
      // Any nonzero number is true: 2 and 0.5 give true, while 0 and -0.0 give false.
      return n.type == ScannedNumber::integer           ? n.i != 0
             : n.type == ScannedNumber::unsignedInteger ? n.u != 0
                                                        : n.d != 0;
    }
    case Kind::string: {
      const std::string_view s = scannedText(v, scratch);
      // Other lengths give false rather than no value, so "yes" or "" keeps the line as false.
      // "TRUE", "T" and "y" give true, and "1" gives false.
      if (s.size() != 1 && s.size() != 4) return false;
      char lower[4];
      for (std::size_t i = 0; i < s.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
      const std::string_view l(lower, s.size());
      return l == "true" || l == "y" || l == "t";
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> readInteger(const ScannedValue& v) {
  if (v.kind != Kind::number) return std::nullopt;
  const ScannedNumber n = scannedNumber(v);
  if (n.type == ScannedNumber::integer) return n.i;
  // Past the int64 range there is no visit id to give: taken modulo 2^64
  // it would read as another one (18446744073709551615 as -1).
  if (n.type == ScannedNumber::unsignedInteger) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n.u);
  }
  const double d = n.d;
  // Only whole numbers that an int64 holds exactly.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The pull writes a visit id as decimal text ("1"); other writers, and the
// annotation's own line, give a number. Text is read only when it is
// nothing but an optionally signed run of digits that fits an int64.
std::optional<std::int64_t> readIntegerOrText(const ScannedValue& v, std::string& scratch) {
  if (v.kind != Kind::string) return readInteger(v);
  const std::string_view s = scannedText(v, scratch);
  std::int64_t out = 0;
  // from_chars takes a leading minus but not a plus, and reports a value past the int64 range as
  // out of range: "-7" reads, while "+7", "7 " and "99999999999999999999" do not.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<LocationReadingFromEventFile> readingFromLine(std::string_view line, Date now) {
  ScannedValue f[kFieldCount];
  if (!scanEventLine(line, f, fieldNamed)) return std::nullopt;
  std::string scratch;
  std::string dateScratch;  // the date's text is kept until the end
  // Read in this order; the first missing or unusable key drops the line.
  auto latitude = readNumberOrText(f[kLatitude], scratch);
  if (!latitude) return std::nullopt;
  auto longitude = readNumberOrText(f[kLongitude], scratch);
  if (!longitude) return std::nullopt;
  // Read into its own scratch, because the later readers reuse scratch, which would overwrite an
  // escaped date's text before it is parsed at the end.
  auto dateText = readTextView(f[kEventDate], dateScratch);
  if (!dateText) return std::nullopt;
  auto hacc = readNumber(f[kHacc]);
  if (!hacc) return std::nullopt;
  auto vacc = readNumberOrText(f[kVacc], scratch);
  if (!vacc) return std::nullopt;
  auto altitude = readNumber(f[kAltitude]);
  if (!altitude) return std::nullopt;
  auto course = readNumber(f[kCourse]);
  if (!course) return std::nullopt;
  auto speed = readNumber(f[kSpeed]);
  if (!speed) return std::nullopt;
  auto significant = readBool(f[kSignificantChange], scratch);
  if (!significant) return std::nullopt;
  auto visit = readBool(f[kVisit], scratch);
  if (!visit) return std::nullopt;
  auto correlation = readText(f[kCorrelationId], scratch);
  if (!correlation) return std::nullopt;
  auto parent = readText(f[kParentCorrelationId], scratch);
  if (!parent) return std::nullopt;
  auto visitId = readIntegerOrText(f[kVisitId], scratch);
  if (!visitId) return std::nullopt;
  auto obfuscated = readBool(f[kObfuscated], scratch);
  if (!obfuscated) return std::nullopt;

  LocationReadingFromEventFile r;
  r.latitude = *latitude;
  r.longitude = *longitude;
  r.timestamp = parseDateText(*dateText, DateTextForm::eventDate);
  // A date that is text but does not parse keeps the line: timestamp stays empty and eventDate
  // falls back to now.
  r.eventDate = r.timestamp.value_or(now);
  r.horizontalAccuracy = *hacc;
  r.verticalAccuracy = *vacc;
  r.altitude = *altitude;
  r.course = *course;
  r.speed = *speed;
  r.significantChange = *significant;
  r.visit = *visit;
  r.correlationId = std::move(*correlation);
  r.parentCorrelationId = std::move(*parent);
  r.visitId = *visitId;
  r.obfuscated = *obfuscated;
  return r;
}

}  // namespace

EventFileToLocationsConverter::EventFileToLocationsConverter(std::shared_ptr<IFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::convertFileToLocations(
    const std::string& filePath) {
  const auto bytes = fileManager_->readFile(filePath, "EventFileToLocationsConverter");
  if (!bytes) {
    MURRO_TRACE_ERROR("convertFileToLocations(_:)", "Could not read file " + filePath);
    return {};
  }
  // The view borrows the bytes, which stay alive until the function returns.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The clock is read once, so every unparsable date in one file gets the same fallback.
  return locationsFromText(text, AppClock::now());
}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::locationsFromText(std::string_view text,
                                                                                           Date now) {
  std::vector<LocationReadingFromEventFile> readings;
  std::size_t start = 0;
  // The <= lets a last line without a line feed be read: "a\nb" gives the pieces "a" and "b",
  // while "a\n" gives "a" and an empty piece, which is skipped.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A piece keeps the carriage return of a CRLF ending; the scanner accepts it as trailing space
    // after the object.
    if (!piece.empty())
      if (auto reading = readingFromLine(piece, now)) readings.push_back(std::move(*reading));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return readings;
}

}  // namespace murro
