/*
 * Writes a Date as UTC text by walking the pattern in runs of one repeated character and replacing
 * each known letter run with a zero-padded field. The run's length sets the pad width, so "d"
 * gives 5 and "dd" gives 05.
 */
#include "app/DateFormatter.h"

#include <cstdio>
#include <ctime>

namespace murro {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string padded(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

std::string DateFormatter::format(Date date) const {
  // Floor to whole seconds so that dates before 1970 format correctly too.
  auto micros = date.time_since_epoch().count();
  // Example: -1500000 microseconds divides to -1 with remainder -500000, so 1 more is taken off
  // and seconds is -2, the whole second the date falls in.
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&seconds, &tm);

  std::string out;
  std::size_t i = 0;
  while (i < pattern_.size()) {
    char c = pattern_[i];
    std::size_t run = 1;
    while (i + run < pattern_.size() && pattern_[i + run] == c) ++run;
    switch (c) {
      case 'y':
        // Exactly two y's keep the last two digits, so 2026 gives 26; any other count pads the
        // full year, so "y" still gives 2026.
        out += run == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, static_cast<int>(run));
        break;
      case 'M':
        out += run >= 3 ? std::string(kMonths[tm.tm_mon]) : padded(tm.tm_mon + 1, static_cast<int>(run));
        break;
      case 'd':
        out += padded(tm.tm_mday, static_cast<int>(run));
        break;
      case 'H':
        out += padded(tm.tm_hour, static_cast<int>(run));
        break;
      case 'h': {
        int h = tm.tm_hour % 12;
        // Hours 0 and 12 both come out as 12.
        out += padded(h == 0 ? 12 : h, static_cast<int>(run));
        break;
      }
      case 'm':
        out += padded(tm.tm_min, static_cast<int>(run));
        break;
      case 's':
        out += padded(tm.tm_sec, static_cast<int>(run));
        break;
      case 'Z':
        out += "+0000";
        break;
      default:
        // Any other character, letters with no case above included, is copied as many times as it
        // ran.
        out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace murro
