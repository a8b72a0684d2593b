// The one reader of date texts, on the texts each of its callers sees: the
// trace readers and the simulator's command line and saved clock (ISO 8601),
// the event file reader and the place-identification stand-in (event dates),
// and the S3 policy (x-amz-date). Each form keeps exactly what its callers
// accepted, and refuses what none of their writers produce.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app/DateTexts.h"
#include "base/DateText.h"
#include "platform/LocationService.h"

namespace murro {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr std::int64_t kJan4At10 = 1799056800;  // 2027-01-04T10:00:00Z
constexpr std::int64_t kJan15At8 = 1800000000;  // 2027-01-15T08:00:00Z

// The microsecond offset is added after the whole seconds, so dateAt(-1, 500000) is half a second
// before the epoch, not one and a half seconds before it.
Date dateAt(std::int64_t unixSeconds, std::int64_t micros = 0) {
  return Date(seconds(unixSeconds)) + microseconds(micros);
}

// One parse expectation; an empty expected marks text that the form must refuse.
struct DateCase {
  DateTextForm form;
  const char* text;
  std::optional<Date> expected;  // none: refused
};

// The ISO limits the table fixes: an offset may reach +18:59, but +19:00 and a minute of 60 are
// refused. An offset needs two hour digits, optionally followed by two minute digits with or
// without a colon. A fraction uses a dot or a comma, and digits past the sixth are dropped, not
// rounded. A leap second of 60 becomes the next minute's start, while 61 is refused.
const DateCase kDateCases[] = {
    // ISO 8601: what recorders write, and the simulator's own "...Z".
    {DateTextForm::iso8601, "2027-01-04T10:00:00Z", dateAt(kJan4At10)},
    {DateTextForm::iso8601, " 2027-01-04T10:00:00z\n", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-04t10:00:00Z", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-04T10:00:00", dateAt(kJan4At10)},  // no zone: UTC
    {DateTextForm::iso8601, "2027-01-04T10:00:00+00:00", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-04 04:00:00-06:00", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-04T11:30:00+0130", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-04T11:00:00+01", dateAt(kJan4At10)},
    {DateTextForm::iso8601, "2027-01-05T04:59:00+18:59", dateAt(kJan4At10)},
    // fractions
    {DateTextForm::iso8601, "2027-01-04T10:00:00.5Z", dateAt(kJan4At10, 500000)},
    {DateTextForm::iso8601, "2027-01-04T10:00:00,25Z", dateAt(kJan4At10, 250000)},
    {DateTextForm::iso8601, "2027-01-04T10:00:00.000250Z", dateAt(kJan4At10, 250)},
    {DateTextForm::iso8601, "2027-01-04T10:00:00.1234567Z", dateAt(kJan4At10, 123456)},  // past microseconds: dropped
    {DateTextForm::iso8601, "2027-01-04T11:00:00.75+01:00", dateAt(kJan4At10, 750000)},
    {DateTextForm::iso8601, "2027-01-04T10:00:00.Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00.", std::nullopt},
    // leap days, a leap second, impossible fields
    {DateTextForm::iso8601, "2028-02-29T12:00:00Z", dateAt(1835438400)},
    {DateTextForm::iso8601, "2000-02-29T00:00:00Z", dateAt(951782400)},
    {DateTextForm::iso8601, "2027-02-29T12:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2100-02-29T12:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2016-12-31T23:59:60Z", dateAt(1483228800)},  // the next minute's start
    {DateTextForm::iso8601, "2027-02-30T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-13-04T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-00-04T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-00T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T24:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:60:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:61Z", std::nullopt},
    // offsets out of range or cut short
    {DateTextForm::iso8601, "2027-01-04T10:00:00+99:00", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+19:00", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+01:60", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+1", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+01:", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+01:3", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00+013", std::nullopt},
    // garbage and truncation
    {DateTextForm::iso8601, "", std::nullopt},
    {DateTextForm::iso8601, "   ", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:0", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00Q", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00 Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T10:00:00Zjunk", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04X10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "20270104T100000Z", std::nullopt},
    {DateTextForm::iso8601, "2027-1-4T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "+2027-01-04T10:00:00Z", std::nullopt},
    {DateTextForm::iso8601, "2027-01-04T1O:00:00Z", std::nullopt},

    // Event dates: the SDK writes "+0000"; other writers' zones are read too.
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +0000", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 03:00:00 -0500", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 03:00:00 GMT-05:00", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 03:00:00 GMT-5", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 03:00:00 -5", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 13:30:00 +05:30", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 13:30:00 GMT+0530", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 GMT", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 UTC", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 Z", dateAt(kJan15At8)},
    {DateTextForm::eventDate, "2028-02-29 08:00:00 +0000", dateAt(kJan15At8 + 410 * 86400)},
    {DateTextForm::eventDate, "2027-02-29 08:00:00 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 24:00:00 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:60 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-32 08:00:00 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 GMT+5:30", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +1900", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +0060", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 UTC+01", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 utc", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00.5 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15T08:00:00 +0000", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +0000 ", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +0000x", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 +", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00 ", std::nullopt},
    {DateTextForm::eventDate, "2027-01-15 08:00:00", std::nullopt},
    {DateTextForm::eventDate, "2027-1-15 08:00:00 +0000", std::nullopt},
    {DateTextForm::eventDate, "", std::nullopt},

    // x-amz-date: exactly the SigV4 basic form.
    {DateTextForm::amzDate, "20270104T100000Z", dateAt(kJan4At10)},
    {DateTextForm::amzDate, "20280229T120000Z", dateAt(1835438400)},
    {DateTextForm::amzDate, "20270229T120000Z", std::nullopt},
    {DateTextForm::amzDate, "20271304T100000Z", std::nullopt},
    {DateTextForm::amzDate, "20270104T240000Z", std::nullopt},
    {DateTextForm::amzDate, "20270104T100060Z", std::nullopt},
    {DateTextForm::amzDate, "20270104T100000z", std::nullopt},
    {DateTextForm::amzDate, "20270104T100000", std::nullopt},
    {DateTextForm::amzDate, "20270104T100000Z\n", std::nullopt},
    {DateTextForm::amzDate, " 0270104T100000Z", std::nullopt},
    {DateTextForm::amzDate, "+0270104T100000Z", std::nullopt},
    {DateTextForm::amzDate, "2027-01-04T10:00:00Z", std::nullopt},
    {DateTextForm::amzDate, "", std::nullopt},
};

// The switch covers every enumerator without a default, so the trailing return only serves a value
// outside the enumeration.
const char* nameOf(DateTextForm form) {
  switch (form) {
    case DateTextForm::iso8601:
      return "iso8601";
    case DateTextForm::eventDate:
      return "eventDate";
    case DateTextForm::amzDate:
      return "amzDate";
  }
  return "?";
}

// Presence is asserted first, so *c.expected is dereferenced only when both sides hold a date.
// Event dates accept zones such as -5 and GMT-05:00 but refuse GMT+5:30, a lower-case utc,
// fractions and anything after the zone. The amz form accepts only the exact compact shape, with
// an upper-case Z and no surrounding whitespace.
TEST(DateTextTest, EachFormReadsWhatItsCallersSeeAndRefusesTheRest) {
  for (const auto& c : kDateCases) {
    const auto parsed = parseDateText(c.text, c.form);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << nameOf(c.form) << " \"" << c.text << "\"";
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected) << nameOf(c.form) << " \"" << c.text << "\"";
    }
  }
}

TEST(DateTextTest, WritesEachFormInUtc) {
  // Formatting always writes UTC. ISO text adds a six-digit fraction only when the microseconds
  // are non-zero. The event and amz forms floor away the fraction, so 999999 microseconds still
  // print as the same second, and dateAt(-1, 500000) prints as the second before the epoch, not
  // the epoch itself.
  EXPECT_EQ(formatDateText(dateAt(kJan4At10), DateTextForm::iso8601), "2027-01-04T10:00:00Z");
  EXPECT_EQ(formatDateText(dateAt(kJan4At10, 250), DateTextForm::iso8601), "2027-01-04T10:00:00.000250Z");
  EXPECT_EQ(formatDateText(dateAt(-1, 500000), DateTextForm::iso8601), "1969-12-31T23:59:59.500000Z");
  EXPECT_EQ(formatDateText(dateAt(kJan4At10, 999999), DateTextForm::eventDate), "2027-01-04 10:00:00 +0000");
  EXPECT_EQ(formatDateText(dateAt(kJan4At10, 999999), DateTextForm::amzDate), "20270104T100000Z");
  EXPECT_EQ(formatDateText(dateAt(-1, 500000), DateTextForm::amzDate), "19691231T235959Z");
}

// The event texts' formatter writes four-digit years down to year 1, so the
// unknown arrival of a visit (the distant past) stays a date readers parse.
TEST(DateTextTest, EventTextsKeepFourDigitYearsAtTheDistantDates) {
  const struct {
    Date date;
    const char* text;
  } cases[] = {
      {distantPastDate(), "0001-01-01 00:00:00 +0000"},
      {distantFutureDate(), "4001-01-01 00:00:00 +0000"},
      {dateAt(-59011459200), "0100-01-01 00:00:00 +0000"},
      {dateAt(kJan4At10), "2027-01-04 10:00:00 +0000"},
  };
  // Each pair is checked both ways: formatting gives the text, and parsing that text gives back
  // the same date, out to the distant past and future bounds.
  for (const auto& c : cases) {
    EXPECT_EQ(DateTexts::usLocaleFormatter().format(c.date), c.text);
    EXPECT_EQ(parseDateText(c.text, DateTextForm::eventDate), c.date) << c.text;
  }
}

// Every text written is read back as the instant written (whole seconds
// where the form has no fraction); the SDK's own event writer included.
TEST(DateTextTest, ReadsBackWhatIsWritten) {
  // The sample dates include the last microsecond of a leap day and a date before the epoch with a
  // small fraction.
  for (const Date d : {dateAt(kJan4At10), dateAt(kJan4At10, 1), dateAt(1835481599, 999999), dateAt(951782400),
                       dateAt(0), dateAt(-86401, 3)}) {
    // Flooring matches what the formatters do: dateAt(-86401, 3) keeps -86401 whole seconds, where
    // truncation towards zero would give -86400.
    const Date whole = std::chrono::floor<seconds>(d);
    EXPECT_EQ(parseDateText(formatDateText(d, DateTextForm::iso8601), DateTextForm::iso8601), d);
    EXPECT_EQ(parseDateText(formatDateText(d, DateTextForm::amzDate), DateTextForm::amzDate), whole);
    EXPECT_EQ(parseDateText(formatDateText(d, DateTextForm::eventDate), DateTextForm::eventDate), whole);
    // The generic event-date writer and the SDK's own US-locale formatter must produce identical
    // text.
    EXPECT_EQ(formatDateText(d, DateTextForm::eventDate), DateTexts::usLocaleFormatter().format(d));
  }
}

}  // namespace
}  // namespace murro

namespace murro {
namespace {

TEST(DateFromUnixSecondsTest, SecondsBeyondAnyDateSaturateInsteadOfOverflowing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct DateCase {
    double seconds;
    Date expected;
  };
  // Fractions convert exactly, so 1.5 seconds gives 1500000 microseconds. Anything beyond the
  // representable range clamps to Date::max or Date::min, and NaN maps to the minimum.
  const DateCase cases[] = {
      {1.5, Date(std::chrono::microseconds(1500000))},
      {-1.5, Date(std::chrono::microseconds(-1500000))},
      {1e300, Date::max()},
      {inf, Date::max()},
      {9.3e12, Date::max()},  // just past the microsecond count's range
      {-1e300, Date::min()},
      {-inf, Date::min()},
      {nan, Date::min()},
  };
  // 9.3e12 seconds already saturates, while 9.2e12, checked next, converts and reads back
  // unchanged, so the range ends between the two.
  for (const auto& c : cases) EXPECT_EQ(dateFromUnixSeconds(c.seconds), c.expected) << c.seconds;
  // Within the range, nothing changes: a date far out but representable.
  EXPECT_EQ(unixSeconds(dateFromUnixSeconds(9.2e12)), 9.2e12);
}

}  // namespace
}  // namespace murro
