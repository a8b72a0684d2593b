#include "base/DateText.h"

// The only file that includes the date library, so its templates are built
// with one configuration in the whole program: the C locale only, so no
// reading or writing here depends on the process's locale.
#define ONLY_C_LOCALE 1
#define HAS_STRING_VIEW 1
#include <date/date.h>

namespace murro {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Whether `text` has exactly the shape of `picture`, in which '9' stands for
// any decimal digit and every other character for itself. The date library
// reads fields of one or more digits, a sign included; every form here has
// fields of fixed width, so the shape is checked first.
bool hasShape(std::string_view text, std::string_view picture) {
  if (text.size() != picture.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (picture[i] == '9' ? !digit : text[i] != picture[i]) return false;
  }
  return true;
}

int twoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// A numeric zone offset after its sign, as "+hhmm" for the canonical text:
// "hh", "hhmm" or "hh:mm", and "h" where `oneDigitHours`.
std::optional<std::string> numericOffset(char sign, std::string_view body, bool oneDigitHours) {
  std::string hours, minutes = "00";
  if (hasShape(body, "99") || hasShape(body, "9999") || hasShape(body, "99:99")) {
    hours = body.substr(0, 2);
    if (body.size() > 2) minutes = body.substr(body.size() - 2);
  } else if (oneDigitHours && hasShape(body, "9")) {
    hours = "0" + std::string(body);
  } else {
    return std::nullopt;
  }
  if (twoDigits(hours) > 18 || twoDigits(minutes) > 59) return std::nullopt;
  return sign + hours + minutes;
}

// Every form is first rewritten into this one: "yyyy-mm-ddThh:mm:ss", an
// optional ".f" of one to six digits, and "+hhmm", all digits where digits
// stand (each form checks its shape before). The date library judges the
// calendar (month lengths, leap days) and counts the days; the fields are read
// by position, since a stream parse cost the event read-back a third of its
// speed.
std::optional<Date> readCanonical(std::string_view c) {
  const auto number = [&c](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (c[i] - '0');
    return value;
  };
  const date::year_month_day day{date::year{number(0, 4)}, date::month{static_cast<unsigned>(number(5, 2))},
                                 date::day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  microseconds fraction{0};
  if (c[at] == '.') {
    std::size_t digits = 0;
    for (++at; c[at] >= '0' && c[at] <= '9'; ++at, ++digits) fraction = fraction * 10 + microseconds(c[at] - '0');
    for (; digits < 6; ++digits) fraction *= 10;
  }
  const auto offset = std::chrono::minutes(number(at + 1, 2) * 60 + number(at + 3, 2));
  const Date local =
      date::sys_days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second) + fraction;
  return c[at] == '-' ? local + offset : local - offset;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<Date> parseIso8601(std::string_view text) {
  text = trimmed(text);
  if (text.size() < 19) return std::nullopt;
  std::string canonical(text.substr(0, 19));
  const char separator = canonical[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  canonical[10] = 'T';
  if (!hasShape(canonical, "9999-99-99T99:99:99")) return std::nullopt;
  // The library has no leap second; it is the minute's end, as recorders mean it.
  const bool leapSecond = canonical.compare(17, 2, "60") == 0;
  if (leapSecond) canonical.replace(17, 2, "59");
  std::string_view rest = text.substr(19);
  if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789", 1), rest.size()) - 1;
    if (digits == 0) return std::nullopt;
    canonical += '.';
    canonical += rest.substr(1, std::min<std::size_t>(digits, 6));
    rest.remove_prefix(1 + digits);
  }
  if (rest.empty() || rest == "Z" || rest == "z") {
    canonical += "+0000";
  } else if (rest[0] == '+' || rest[0] == '-') {
    const auto offset = numericOffset(rest[0], rest.substr(1), false);
    if (!offset) return std::nullopt;
    canonical += *offset;
  } else {
    return std::nullopt;
  }
  const auto instant = readCanonical(canonical);
  if (!instant || !leapSecond) return instant;
  return *instant + seconds(1);
}

std::optional<Date> parseEventDate(std::string_view text) {
  if (text.size() < 21 || !hasShape(text.substr(0, 20), "9999-99-99 99:99:99 ")) return std::nullopt;
  std::string canonical(text.substr(0, 19));
  canonical[10] = 'T';
  std::string_view zone = text.substr(20);
  if (zone == "Z" || zone == "UTC" || zone == "GMT") {
    canonical += "+0000";
  } else {
    if (zone.starts_with("GMT")) zone.remove_prefix(3);
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const auto offset = numericOffset(zone[0], zone.substr(1), true);
    if (!offset) return std::nullopt;
    canonical += *offset;
  }
  return readCanonical(canonical);
}

std::optional<Date> parseAmzDate(std::string_view text) {
  if (!hasShape(text, "99999999T999999Z")) return std::nullopt;
  const std::string t(text);
  return readCanonical(t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" + t.substr(9, 2) + ":" +
                       t.substr(11, 2) + ":" + t.substr(13, 2) + "+0000");
}

}  // namespace

std::optional<Date> parseDateText(std::string_view text, DateTextForm form) {
  switch (form) {
    case DateTextForm::iso8601:
      return parseIso8601(text);
    case DateTextForm::eventDate:
      return parseEventDate(text);
    case DateTextForm::amzDate:
      return parseAmzDate(text);
  }
  return std::nullopt;
}

std::string formatDateText(Date date, DateTextForm form) {
  const date::sys_time<seconds> whole = std::chrono::floor<seconds>(date);
  switch (form) {
    case DateTextForm::iso8601:
      return whole == date ? date::format("%FT%TZ", whole) : date::format("%FT%TZ", date);
    case DateTextForm::eventDate:
      return formatUtc(date, "%F %T +0000");
    case DateTextForm::amzDate:
      return formatUtc(date, "%Y%m%dT%H%M%SZ");
  }
  return {};
}

std::string formatUtc(Date date, const char* pattern, UtcPrecision precision) {
  if (precision == UtcPrecision::milliseconds)
    return date::format(pattern, std::chrono::floor<std::chrono::milliseconds>(date));
  return date::format(pattern, std::chrono::floor<seconds>(date));
}

}  // namespace murro
