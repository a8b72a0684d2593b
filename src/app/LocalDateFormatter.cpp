#include "app/LocalDateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/DateTexts.h"
#include "platform/Platform.h"

namespace murro {
namespace {

// The zone ICU is to write the date in, at `millis`. ICU's own zone of the
// platform's identifier gives the zone's name ("PST"), but only where it
// agrees with the platform on the offset: the platform's clock is the one the
// user sees. Otherwise the platform's offset alone ("GMT-8").
std::unique_ptr<icu::TimeZone> zoneAt(UDate millis, Date date) {
  const auto& zone = platform().timeZone;
  const std::optional<std::int64_t> offset = zone ? zone->secondsFromGmt(date) : std::nullopt;
  if (zone && offset) {
    std::unique_ptr<icu::TimeZone> named(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone->identifier())));
    icu::UnicodeString id;
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (named && named->getID(id) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
      named->getOffset(millis, false, raw, dst, status);
      if (U_SUCCESS(status) && static_cast<std::int64_t>(raw) + dst == *offset * 1000) return named;
    }
  }
  const std::int64_t seconds = offset.value_or(0);
  const std::int64_t minutes = std::llabs(seconds) / 60;
  char custom[32];
  std::snprintf(custom, sizeof custom, "GMT%c%02lld:%02lld", seconds < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(custom)));
}

}  // namespace

std::string LocalDateFormatter::format(Date date) const {
  const std::string localeId = platform().device ? platform().device->localeIdentifier() : std::string("en_US_POSIX");
  const UDate millis = static_cast<UDate>(date.time_since_epoch().count()) / 1000.0;
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kLong, icu::DateFormat::kLong, icu::Locale::createCanonical(localeId.c_str())));
  // Without ICU's data nothing local can be written; the UTC text still
  // tells the user the time.
  if (!formatter) return DateTexts::usLocaleFormatter().format(date);
  formatter->adoptTimeZone(zoneAt(millis, date).release());
  icu::UnicodeString text;
  formatter->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace murro
