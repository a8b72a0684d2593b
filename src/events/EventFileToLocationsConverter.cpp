#include "events/EventFileToLocationsConverter.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "sdk/PellikAppContext.h"

namespace murro {
namespace {

using nlohmann::json;

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

std::optional<double> readNumber(const json& v) {
  if (v.is_number()) return finite(v.get<double>());
  return std::nullopt;
}

// Coordinates and vertical accuracy are written as decimal text.
std::optional<double> readNumberOrText(const json& v) {
  if (!v.is_string()) return readNumber(v);
  const auto& s = v.get_ref<const std::string&>();
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return finite(out);
}

std::optional<std::string> readText(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> readBool(const json& v) {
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

std::optional<std::int64_t> readInteger(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Only whole numbers that an int64 holds exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<LocationReadingFromEventFile> readingFromLine(std::string_view line, Date now) {
  const json record = json::parse(line.begin(), line.end(), nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const json* details = member(record, "details");
  if (!details || !details->is_object()) return std::nullopt;
  const json& d = *details;
  LocationReadingFromEventFile r;
  // Read in this order; the first missing or unusable key drops the line.
  const json* v = nullptr;
  auto need = [&](const char* key) { return (v = member(d, key)) != nullptr; };
  if (!need("latitude")) return std::nullopt;
  auto latitude = readNumberOrText(*v);
  if (!latitude || !need("longitude")) return std::nullopt;
  auto longitude = readNumberOrText(*v);
  if (!longitude || !need("event_date")) return std::nullopt;
  auto dateText = readText(*v);
  if (!dateText || !need("hacc")) return std::nullopt;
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
  auto visitId = readInteger(*v);
  if (!visitId || !need("obfuscated")) return std::nullopt;
  auto obfuscated = readBool(*v);
  if (!obfuscated) return std::nullopt;

  r.latitude = *latitude;
  r.longitude = *longitude;
  r.timestamp = parseEventDate(*dateText);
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

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds east of UTC of a zone text, or none.
std::optional<int> zoneOffset(std::string_view z) {
  if (z == "Z" || z == "UTC" || z == "GMT") return 0;
  if (z.substr(0, 3) == "GMT") z.remove_prefix(3);
  if (z.empty() || (z[0] != '+' && z[0] != '-')) return std::nullopt;
  const int sign = z[0] == '-' ? -1 : 1;
  z.remove_prefix(1);
  int hours = 0, minutes = 0;
  if (z.size() == 4 && digits(z, 0, 2, hours) && digits(z, 2, 2, minutes)) {
  } else if (z.size() == 5 && z[2] == ':' && digits(z, 0, 2, hours) && digits(z, 3, 2, minutes)) {
  } else if ((z.size() == 1 || z.size() == 2) && digits(z, 0, z.size(), hours)) {
  } else {
    return std::nullopt;
  }
  if (hours > 18 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

std::optional<Date> parseEventDate(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 21 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != ' ' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second) ||
      text[19] != ' ')
    return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  const auto offset = zoneOffset(text.substr(20));
  if (!offset) return std::nullopt;
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
  return Date(std::chrono::seconds(seconds));
}

EventFileToLocationsConverter::EventFileToLocationsConverter(std::shared_ptr<IFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::convertFileToLocations(
    const std::string& filePath) {
  const auto bytes = fileManager_->readFile(filePath, "EventFileToLocationsConverter");
  if (!bytes) {
    MURRO_TRACE_ERROR("convertFileToLocations(_:)", "Could not read file " + filePath);
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return locationsFromText(text, PellikAppContext::getCurrentDate());
}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::locationsFromText(std::string_view text,
                                                                                        Date now) {
  std::vector<LocationReadingFromEventFile> readings;
  std::size_t start = 0;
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

}  // namespace murro
