#pragma once
// `pellik-sim nmea`: a trace's fixes as the NMEA 0183 a GPS receiver sends,
// to feed a real gpsd (through gpsfake) or GeoClue's NMEA source.
#include <string>

namespace pelliksim {

struct NmeaOptions {
  std::string trace;
  std::string start;  // ISO 8601; empty: the fixes' own times
};

// Writes a $GPRMC and a $GPGGA sentence for every fix with a position, in
// time order, to standard output, and says on standard error how many were
// written and how many had no valid position. With `start` every time moves
// by the same amount, so that the first fix written lies there. The process's
// exit code: 2 for a --start or a file it cannot read; 1, having written
// nothing, for a trace without a fix to write or with one whose time NMEA
// cannot date for gpsd (before 2017 or after 2079), and 1 when standard
// output fails.
int nmea(const NmeaOptions& options);

}  // namespace pelliksim
