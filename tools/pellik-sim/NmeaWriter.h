#pragma once
// A trace's fixes as NMEA 0183, the text a GPS receiver sends down its serial
// line, so that any trace can drive a real gpsd (through gpsfake) or
// GeoClue's NMEA source.
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "platform/LocationService.h"

namespace pelliksim {

// Whether NMEA can state the fix's position: its accuracy is not negative
// (a negative one marks an invalid fix) and its coordinates are finite and
// on the globe.
bool hasNmeaPosition(const murro::LocationFix& fix);

// Whether NMEA dates `at` right for its readers: from 2017-01-01 until the end
// of 2079, to the hundredth of a second that is written. The year has two
// digits, which gpsd reads as 20yy; and gpsd takes a date before 2017 for a
// receiver whose GPS week counter rolled over and moves it 1024 weeks on.
bool nmeaCanDate(murro::Date at);

// "$body*HH\r\n": the body framed, with the XOR of its characters as the
// checksum in upper-case hex. The body holds neither '$' nor '*'.
std::string nmeaSentence(std::string_view body);

// A $GPRMC and then a $GPGGA sentence for the fix at its own time; none when
// the fix has no position NMEA can state or its time is one NMEA cannot date
// (hasNmeaPosition, nmeaCanDate). Unknown speed, course or altitude leaves
// its field empty.
std::optional<std::string> nmeaSentences(const murro::LocationFix& fix);

}  // namespace pelliksim
