#include "NmeaWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ratio>

#include "base/DateText.h"

namespace pelliksim {
namespace {

using murro::Date;
using Centiseconds = std::chrono::duration<std::int64_t, std::centi>;

// 2017-01-01T00:00:00Z and 2080-01-01T00:00:00Z, in Unix seconds.
constexpr std::chrono::seconds kEarliestDate{1483228800};
constexpr std::chrono::seconds kEndDate{3471292800};

// NMEA writes times to the hundredth of a second. Rounding before the date is
// taken apart carries 23:59:59.996 into the next day, date and all.
Date writtenTime(Date at) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::round<Centiseconds>(at));
}

struct TimeFields {
  std::string time;  // hhmmss.ss
  std::string date;  // ddmmyy
};

// The project's one date writer gives the calendar fields of
// "2027-01-04T10:00:00Z" or "2027-01-04T10:00:00.120000Z"; NMEA only
// rearranges them (REQUIRES: a four-digit year, which nmeaCanDate ensures).
TimeFields timeFields(Date written) {
  const std::string iso = murro::formatDateText(written, murro::DateTextForm::iso8601);
  const std::string hundredths = iso[19] == '.' ? iso.substr(20, 2) : "00";
  return {iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2) + "." + hundredths,
          iso.substr(8, 2) + iso.substr(5, 2) + iso.substr(2, 2)};
}

// "ddmm.mmmmm,N" (or three degree digits for a longitude). Counted in whole
// hundred-thousandths of a minute, so a value a hair short of a whole degree
// (59.9999999 minutes) becomes the next degree rather than "60.00000"
// minutes; and a value that rounds to zero takes the positive hemisphere.
std::string angleField(double degrees, int degreeDigits, char positive, char negative) {
  constexpr long long kUnitsPerMinute = 100000;
  constexpr long long kUnitsPerDegree = 60 * kUnitsPerMinute;
  const long long units = std::llround(std::fabs(degrees) * static_cast<double>(kUnitsPerDegree));
  const long long minutes = units % kUnitsPerDegree;
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld%02lld.%05lld,%c", degreeDigits, units / kUnitsPerDegree,
                minutes / kUnitsPerMinute, minutes % kUnitsPerMinute, units > 0 && degrees < 0 ? negative : positive);
  return text;
}

std::string decimal(double value, int places) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// A speed beyond this (about 51 km/s, faster than anything in orbit) is left
// unknown: written out, it would stretch the sentence past the 82 characters
// receivers' readers expect.
constexpr double kFastestKnots = 99999.0;

std::string speedField(double metresPerSecond) {
  const double knots = metresPerSecond * 3600.0 / 1852.0;
  if (!(metresPerSecond >= 0) || !(knots <= kFastestKnots)) return "";
  return decimal(knots, 3);
}

std::string courseField(double degrees) {
  if (!(degrees >= 0) || !std::isfinite(degrees)) return "";
  // In whole hundredths, so that 359.996 reads 0.00 rather than 360.00.
  const long long hundredths = std::llround(std::fmod(degrees, 360.0) * 100) % 36000;
  char text[16];
  std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
  return text;
}

// A receiver reports no accuracy in metres, only HDOP, and gpsd estimates the
// horizontal error (its eph) as about HDOP x 19 m. Dividing by 19 gives that
// estimate back as nearly as HDOP's one decimal and its usual range allow.
std::string hdopField(double horizontalAccuracy) {
  return decimal(std::clamp(horizontalAccuracy / 19.0, 0.5, 99.9), 1);
}

// Above mean sea level, as platforms report altitude. A negative vertical
// accuracy means the altitude is unknown (a GPX point without <ele>); an
// absurd one is not written either, to keep the sentence within its length.
std::string altitudeField(const murro::LocationFix& fix) {
  if (!(fix.verticalAccuracy >= 0) || !(std::fabs(fix.altitude) < 1e6)) return "";
  return decimal(fix.altitude, 1);
}

}  // namespace

bool hasNmeaPosition(const murro::LocationFix& fix) {
  return fix.horizontalAccuracy >= 0 && std::fabs(fix.latitude) <= 90 && std::fabs(fix.longitude) <= 180;
}

bool nmeaCanDate(Date at) {
  // Checked before rounding too, so that rounding an instant near the ends of
  // Date's range cannot overflow.
  if (at < Date(kEarliestDate) - std::chrono::seconds(1) || at > Date(kEndDate)) return false;
  const Date written = writtenTime(at);
  return written >= Date(kEarliestDate) && written < Date(kEndDate);
}

std::string nmeaSentence(std::string_view body) {
  unsigned checksum = 0;
  for (const char c : body) checksum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", checksum);
  return "$" + std::string(body) + tail;
}

std::optional<std::string> nmeaSentences(const murro::LocationFix& fix) {
  if (!hasNmeaPosition(fix) || !nmeaCanDate(fix.timestamp)) return std::nullopt;
  const TimeFields when = timeFields(writtenTime(fix.timestamp));
  const std::string position = angleField(fix.latitude, 2, 'N', 'S') + "," + angleField(fix.longitude, 3, 'E', 'W');
  // Status A (valid), and mode A (autonomous) after the empty magnetic
  // variation.
  std::string text = nmeaSentence("GPRMC," + when.time + ",A," + position + "," + speedField(fix.speed) + "," +
                                  courseField(fix.course) + "," + when.date + ",,,A");
  // Quality 1 (a GPS fix) from eight satellites, as under an open sky. The
  // geoid separation is left empty: the trace does not know it, and gpsd then
  // takes it from its own model instead of believing the two heights equal.
  text += nmeaSentence("GPGGA," + when.time + "," + position + ",1,08," + hdopField(fix.horizontalAccuracy) + "," +
                       altitudeField(fix) + ",M,,M,,");
  return text;
}

}  // namespace pelliksim
