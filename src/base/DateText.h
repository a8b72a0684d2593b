#pragma once
// Every fixed-form date text the project reads, and the ones it writes beside
// them, in one place. Each form is read only as loosely as its writers and
// real inputs need: a text is first held to the form's exact shape, then the
// fields, the calendar (month lengths, leap days) and the zone offset are left
// to Howard Hinnant's date library rather than to arithmetic of our own.
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"

namespace murro {

enum class DateTextForm {
  // ISO 8601 in its extended form, as trace recorders, the simulator's command
  // line and its saved state write it: "2027-01-04T10:00:00", with 'T', 't' or
  // a space between date and time; an optional fraction after '.' or ',' (one
  // digit at least; digits past microseconds are dropped); then "Z", "z",
  // "+hh", "+hhmm", "+hh:mm" (at most 18 hours, 59 minutes) or nothing, which
  // means UTC. Blanks around the text are ignored. A leap second (":60") is
  // the first second of the next minute, as recorders that log one mean it.
  // Written in UTC with "Z", with six fraction digits only when the instant
  // is not on a whole second.
  iso8601,
  // Dates in event details: "2027-01-04 10:00:00 +0000", then one zone among
  // "Z", "UTC", "GMT", "+hhmm", "+hh:mm", "+h", "+hh", each of the numeric
  // ones also after "GMT" ("GMT-05:00"). No fraction, no leap second.
  // Written with "+0000", as the SDK's event writer does.
  eventDate,
  // The x-amz-date of a signed request: "20270104T100000Z", exactly.
  amzDate,
};

// The instant `text` names in `form`; none for any other text, an impossible
// date (2027-02-29) or time (24:00:00), or an offset out of range.
std::optional<Date> parseDateText(std::string_view text, DateTextForm form);

// `date` written in `form`, in UTC; sub-second parts are dropped except where
// the form says otherwise.
std::string formatDateText(Date date, DateTextForm form);

// `date` written in UTC after a strftime-like `pattern` ("%Y%m%d",
// "%Y-%m-%d %H:%M"), to whole seconds, or to milliseconds where `%S` or `%T`
// should carry them ("10:00:00.123").
enum class UtcPrecision { seconds, milliseconds };
std::string formatUtc(Date date, const char* pattern, UtcPrecision precision = UtcPrecision::seconds);

}  // namespace murro
