/*
 * Turns event-file text into location readings by parsing each line with nlohmann's non-throwing
 * parser and requiring a `details` object. It then looks up fourteen keys in that object in a
 * fixed order, each through a typed reader that gives nothing for the wrong kind of value. The
 * first missing or unreadable key drops the whole line, while extra keys are ignored.
 * locationsFromText feeds each non-empty line to readingFromLine, and sameReadings compares two
 * result lists position by position.
 */
#pragma once
// The reference for reading location fixes back out of an event file: each
// line parsed into a full JSON document, the values then looked up in it.
// The SDK's reader scans lines without building documents and must give
// exactly these readings for every input; the unit tests and the fuzz
// target compare the two. Header-only so the fuzz target, which links only
// the library, can include it too.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/DateText.h"
#include "events/EventFileToLocationsConverter.h"

namespace murro::testing::dom_reference {

using nlohmann::json;

// Rejects NaN and both infinities, such as what from_chars makes of the text "inf" or "nan".
inline std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

inline std::optional<double> readNumber(const json& v) {
  if (v.is_number()) return finite(v.get<double>());
  return std::nullopt;
}

// Text must be a decimal number spanning the whole string: "12.5" gives 12.5, while "12.5 ", "
// 12.5" and "+1" give nothing, and "1e999" fails with a range error.
inline std::optional<double> readNumberOrText(const json& v) {
  if (!v.is_string()) return readNumber(v);
  const auto& s = v.get_ref<const std::string&>();
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return finite(out);
}

inline std::optional<std::string> readText(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Any string decides true or false and never gives nothing: after lowercasing, only "true", "y"
// and "t" are true, so "Yes" or "no" read as false. Numbers are true when nonzero, and null,
// arrays and objects give nothing.
inline std::optional<bool> readBool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "true" || s == "y" || s == "t";
  }
  return std::nullopt;
}

inline std::optional<std::int64_t> readInteger(const json& v) {
  // Unsigned first: nlohmann counts unsigned numbers as integers too.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Unsigned values above int64's maximum give nothing rather than wrapping to a negative
    // number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // A float counts only when it is whole and below 9.2e18 in size, which keeps the cast inside
  // int64's range: 3.0 gives 3, while 3.5 and 1e19 give nothing.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Decimal text as the pull writes it, or a number.
inline std::optional<std::int64_t> readIntegerOrText(const json& v) {
  if (!v.is_string()) return readInteger(v);
  const std::string s = v.get<std::string>();
  // An optional leading minus, then digits only: "-12" gives -12 and "007" gives 7, while "-",
  // "+5", " 5" and "1.0" give nothing.
  std::size_t at = s.size() > 0 && s[0] == '-' ? 1 : 0;
  if (at == s.size()) return std::nullopt;
  for (std::size_t i = at; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  // errno is cleared first because strtoll sets it only on failure; a digit string beyond int64,
  // such as twenty nines, reports ERANGE and gives nothing.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(parsed);
}

// Null when the key is absent; callers check beforehand that `object` really is an object.
inline const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<LocationReadingFromEventFile> readingFromLine(std::string_view line, Date now) {
  // With exceptions turned off, malformed JSON yields a discarded value, so a bad line simply
  // gives no reading.
  const json record = json::parse(line.begin(), line.end(), nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const json* details = member(record, "details");
  if (!details || !details->is_object()) return std::nullopt;
  const json& d = *details;
  const json* v = nullptr;
  // `need` points v at the named member and reports whether it exists; each following read uses v,
  // so the order of these calls matters.
  auto need = [&](const char* key) { return (v = member(d, key)) != nullptr; };
  if (!need("latitude")) return std::nullopt;
  auto latitude = readNumberOrText(*v);
  if (!latitude || !need("longitude")) return std::nullopt;
  auto longitude = readNumberOrText(*v);
  if (!longitude || !need("event_date")) return std::nullopt;
  auto dateText = readText(*v);
  if (!dateText || !need("hacc")) return std::nullopt;
  // Here and for altitude, course and speed only JSON numbers are read, whereas latitude,
  // longitude and vacc also accept numeric text.
  auto hacc = readNumber(*v);
  if (!hacc || !need("vacc")) return std::nullopt;
  auto vacc = readNumberOrText(*v);
  if (!vacc || !need("altitude")) return std::nullopt;
  auto altitude = readNumber(*v);
  if (!altitude || !need("course")) return std::nullopt;
  auto course = readNumber(*v);
  if (!course || !need("speed")) return std::nullopt;
  auto speed = readNumber(*v);
  if (!speed || !need("significant_change")) return std::nullopt;
  auto significant = readBool(*v);
  if (!significant || !need("visit")) return std::nullopt;
  auto visit = readBool(*v);
  if (!visit || !need("correlation_id")) return std::nullopt;
  auto correlation = readText(*v);
  if (!correlation || !need("parent_correlation_id")) return std::nullopt;
  auto parent = readText(*v);
  if (!parent || !need("visit_id")) return std::nullopt;
  auto visitId = readIntegerOrText(*v);
  if (!visitId || !need("obfuscated")) return std::nullopt;
  auto obfuscated = readBool(*v);
  if (!obfuscated) return std::nullopt;

  LocationReadingFromEventFile r;
  r.latitude = *latitude;
  r.longitude = *longitude;
  // An unparseable date does not drop the line: timestamp stays empty and eventDate falls back to
  // `now`.
  r.timestamp = parseDateText(*dateText, DateTextForm::eventDate);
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

// The readings of a file's text: split at every line feed, empty pieces skipped.
inline std::vector<LocationReadingFromEventFile> locationsFromText(std::string_view text, Date now) {
  std::vector<LocationReadingFromEventFile> readings;
  std::size_t start = 0;
  // The `<=` lets the piece after the last line feed be read. For "a\n\nb" the pieces are "a", ""
  // and "b", and text ending in a line feed leaves a final empty piece that is skipped.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty())
      if (auto reading = readingFromLine(piece, now)) readings.push_back(std::move(*reading));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return readings;
}

// Compares the stored bytes, so 0.0 and -0.0 differ, and two NaNs with the same bits match where
// == would not.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal to the bit, so that even the sign of a zero must agree.
inline bool sameReading(const LocationReadingFromEventFile& a, const LocationReadingFromEventFile& b) {
  return sameBits(a.latitude, b.latitude) && sameBits(a.longitude, b.longitude) && a.eventDate == b.eventDate &&
         sameBits(a.horizontalAccuracy, b.horizontalAccuracy) && sameBits(a.verticalAccuracy, b.verticalAccuracy) &&
         sameBits(a.altitude, b.altitude) && sameBits(a.course, b.course) && sameBits(a.speed, b.speed) &&
         a.timestamp == b.timestamp && a.significantChange == b.significantChange && a.visit == b.visit &&
         a.correlationId == b.correlationId && a.parentCorrelationId == b.parentCorrelationId &&
         a.visitId == b.visitId && a.obfuscated == b.obfuscated;
}

// Lists match only when they have equal lengths and equal readings at each position, so order
// counts.
inline bool sameReadings(const std::vector<LocationReadingFromEventFile>& a,
                         const std::vector<LocationReadingFromEventFile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameReading(a[i], b[i])) return false;
  return true;
}

}  // namespace murro::testing::dom_reference
