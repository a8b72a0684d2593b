// The NMEA sentences a fix becomes, character for character: positions near
// a whole degree, both hemispheres and zero, unknown and absurd speeds and
// courses, times at midnight and on a leap day, HDOP at its limits; and the
// fixes and times it refuses to write. The expected checksums were worked out
// apart from the writer; gpsd's own decoder reads the output in
// NmeaCommandTest.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "NmeaWriter.h"
#include "base/DateText.h"

namespace pelliksim {
namespace {

using murro::Date;
using murro::LocationFix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

Date instant(std::string_view iso8601) { return *murro::parseDateText(iso8601, murro::DateTextForm::iso8601); }

// 48 07.038' N, 11 31' E at 545.4 m; 17.1 m is HDOP 0.9; 10 m/s is 19.438 knots.
LocationFix baseFix() {
  LocationFix fix;
  fix.latitude = 48.1173;
  fix.longitude = 11.516666666667;
  fix.altitude = 545.4;
  fix.horizontalAccuracy = 17.1;
  fix.verticalAccuracy = 10;
  fix.course = 84.4;
  fix.speed = 10;
  fix.timestamp = instant("2027-01-04T10:00:00Z");
  return fix;
}

struct SentenceCase {
  const char* name;
  std::function<void(LocationFix&)> change;
  const char* rmc;
  const char* gga;
};

void PrintTo(const SentenceCase& c, std::ostream* out) { *out << c.name; }

const SentenceCase kSentenceCases[] = {
    {"EveryFieldKnown", [](LocationFix&) {}, "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,19.438,84.40,040127,,,A*62",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,545.4,M,,M,,*70"},
    {"SouthAndWest",
     [](LocationFix& f) {
       f.latitude = -33.865143;
       f.longitude = -151.2099;
       f.timestamp = instant("2027-06-30T23:15:07.5Z");
     },
     "$GPRMC,231507.50,A,3351.90858,S,15112.59400,W,19.438,84.40,300627,,,A*6F",
     "$GPGGA,231507.50,3351.90858,S,15112.59400,W,1,08,0.9,545.4,M,,M,,*7D"},
    {"MinutesRoundIntoTheNextDegree",
     [](LocationFix& f) {
       f.latitude = 45.99999999999;
       f.longitude = -7.999999999999;
     },
     "$GPRMC,100000.00,A,4600.00000,N,00800.00000,W,19.438,84.40,040127,,,A*78",
     "$GPGGA,100000.00,4600.00000,N,00800.00000,W,1,08,0.9,545.4,M,,M,,*6A"},
    {"JustShortOfTheNextDegreeStaysThere",
     [](LocationFix& f) {
       f.latitude = 45.9999995;
       f.longitude = 179.9999999;
     },
     "$GPRMC,100000.00,A,4559.99997,N,17959.99999,E,19.438,84.40,040127,,,A*60",
     "$GPGGA,100000.00,4559.99997,N,17959.99999,E,1,08,0.9,545.4,M,,M,,*72"},
    {"WhatRoundsToZeroIsNorthAndEast",
     [](LocationFix& f) {
       f.latitude = -1e-9;
       f.longitude = -0.0;
     },
     "$GPRMC,100000.00,A,0000.00000,N,00000.00000,E,19.438,84.40,040127,,,A*60",
     "$GPGGA,100000.00,0000.00000,N,00000.00000,E,1,08,0.9,545.4,M,,M,,*72"},
    {"PoleAndAntimeridian",
     [](LocationFix& f) {
       f.latitude = -90;
       f.longitude = -180;
     },
     "$GPRMC,100000.00,A,9000.00000,S,18000.00000,W,19.438,84.40,040127,,,A*6F",
     "$GPGGA,100000.00,9000.00000,S,18000.00000,W,1,08,0.9,545.4,M,,M,,*7D"},
    {"UnknownSpeedCourseAndAltitudeAreEmpty",
     [](LocationFix& f) {
       f.speed = -1;
       f.course = -1;
       f.verticalAccuracy = -1;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,,,040127,,,A*5D",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,,M,,M,,*5E"},
    {"AbsurdSpeedCourseAndAltitudeAreEmpty",
     [](LocationFix& f) {
       f.speed = 1e9;
       f.course = kNaN;
       f.altitude = 1e7;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,,,040127,,,A*5D",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,,M,,M,,*5E"},
    {"NotANumberOrInfiniteAreEmpty",
     [](LocationFix& f) {
       f.speed = kInfinity;
       f.course = kInfinity;
       f.altitude = kNaN;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,,,040127,,,A*5D",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,,M,,M,,*5E"},
    {"StillAndACourseRoundingToNorth",
     [](LocationFix& f) {
       f.speed = 0;
       f.course = 359.996;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,0.000,0.00,040127,,,A*6D",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,545.4,M,,M,,*70"},
    {"OneKnotAndACourseBeyondATurn",
     [](LocationFix& f) {
       f.speed = 0.5144444;
       f.course = 725.5;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,1.000,5.50,040127,,,A*6C",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.9,545.4,M,,M,,*70"},
    {"RoundingToTheHundredthCarriesIntoTheNewYear",
     [](LocationFix& f) { f.timestamp = instant("2027-12-31T23:59:59.996Z"); },
     "$GPRMC,000000.00,A,4807.03800,N,01131.00000,E,19.438,84.40,010128,,,A*69",
     "$GPGGA,000000.00,4807.03800,N,01131.00000,E,1,08,0.9,545.4,M,,M,,*71"},
    {"LeapDayToTheNearestHundredth", [](LocationFix& f) { f.timestamp = instant("2028-02-29T12:34:56.784999Z"); },
     "$GPRMC,123456.78,A,4807.03800,N,01131.00000,E,19.438,84.40,290228,,,A*68",
     "$GPGGA,123456.78,4807.03800,N,01131.00000,E,1,08,0.9,545.4,M,,M,,*79"},
    {"PerfectAccuracyIsTheLeastHdop", [](LocationFix& f) { f.horizontalAccuracy = 0; },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,19.438,84.40,040127,,,A*62",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,0.5,545.4,M,,M,,*7C"},
    {"HugeAccuracyIsTheGreatestHdop", [](LocationFix& f) { f.horizontalAccuracy = 5000; },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,19.438,84.40,040127,,,A*62",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,99.9,545.4,M,,M,,*40"},
    {"AccuracyOverNineteenAndBelowSeaLevel",
     [](LocationFix& f) {
       f.horizontalAccuracy = 38;
       f.altitude = -12.3;
     },
     "$GPRMC,100000.00,A,4807.03800,N,01131.00000,E,19.438,84.40,040127,,,A*62",
     "$GPGGA,100000.00,4807.03800,N,01131.00000,E,1,08,2.0,-12.3,M,,M,,*66"},
};

class NmeaSentences : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(NmeaSentences, AreWrittenExactly) {
  const SentenceCase& c = GetParam();
  LocationFix fix = baseFix();
  c.change(fix);
  const auto text = nmeaSentences(fix);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string(c.rmc) + "\r\n" + c.gga + "\r\n");
  // Receivers' readers take sentences of at most 82 characters, line end included.
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size() + 1, 82u) << line;
}

INSTANTIATE_TEST_SUITE_P(Fixes, NmeaSentences, ::testing::ValuesIn(kSentenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::function<void(LocationFix&)> change;
  bool written;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase kRefusalCases[] = {
    {"NegativeAccuracyMarksAnInvalidFix", [](LocationFix& f) { f.horizontalAccuracy = -1; }, false},
    {"AccuracyNotANumber", [](LocationFix& f) { f.horizontalAccuracy = kNaN; }, false},
    {"LatitudeNotANumber", [](LocationFix& f) { f.latitude = kNaN; }, false},
    {"LatitudeBeyondThePole", [](LocationFix& f) { f.latitude = 90.000001; }, false},
    {"LongitudeBeyondTheAntimeridian", [](LocationFix& f) { f.longitude = -180.000001; }, false},
    {"LongitudeInfinite", [](LocationFix& f) { f.longitude = kInfinity; }, false},
    {"FirstInstantOf2017", [](LocationFix& f) { f.timestamp = instant("2017-01-01T00:00:00Z"); }, true},
    {"LastHundredthOf2016", [](LocationFix& f) { f.timestamp = instant("2016-12-31T23:59:59.994Z"); }, false},
    {"End2016RoundingInto2017", [](LocationFix& f) { f.timestamp = instant("2016-12-31T23:59:59.996Z"); }, true},
    {"LastHundredthOf2079", [](LocationFix& f) { f.timestamp = instant("2079-12-31T23:59:59.994Z"); }, true},
    {"End2079RoundingInto2080", [](LocationFix& f) { f.timestamp = instant("2079-12-31T23:59:59.996Z"); }, false},
    {"GpsWeekRolloverYear", [](LocationFix& f) { f.timestamp = instant("1999-08-21T12:00:00Z"); }, false},
    {"EarliestDate", [](LocationFix& f) { f.timestamp = Date::min(); }, false},
    {"LatestDate", [](LocationFix& f) { f.timestamp = Date::max(); }, false},
};

class NmeaRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NmeaRefusals, WriteOnlyWhatReadersTakeRight) {
  const RefusalCase& c = GetParam();
  LocationFix fix = baseFix();
  c.change(fix);
  EXPECT_EQ(hasNmeaPosition(fix) && nmeaCanDate(fix.timestamp), c.written);
  EXPECT_EQ(nmeaSentences(fix).has_value(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Fixes, NmeaRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NmeaSentence, FramesTheBodyWithItsChecksum) {
  // The example GGA sentence every NMEA primer quotes, with its checksum 47.
  EXPECT_EQ(nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
  // Checksums below 16 keep their leading zero, in upper case.
  EXPECT_EQ(nmeaSentence("A"), "$A*41\r\n");
  EXPECT_EQ(nmeaSentence("AB"), "$AB*03\r\n");
}

}  // namespace
}  // namespace pelliksim
