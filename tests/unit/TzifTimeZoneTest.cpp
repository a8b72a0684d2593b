// Named time zones read from their compiled files, checked against the C
// library's reading of the very same files (or of the same TZ rule): at the
// instants that matter to a clock (the second of a change and the one
// before), across two and a half centuries, past the last listed transition
// where the closing rule governs, and in small files written here, down to
// slim ones that carry nothing but the rule. Where the C library reads a rule
// differently from what the rule says, the rule's own meaning is spelled out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/TimeZone.h"
#include "platform/TzifTimeZone.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using testing::ScratchDir;

const std::string kZoneinfo = "/usr/share/zoneinfo";

Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }

std::int64_t utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
  using namespace std::chrono;
  const sys_seconds t =
      sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
  return t.time_since_epoch().count();
}

// What a clock shows at an instant.
struct Clock {
  std::int64_t offset = 0;
  std::string abbreviation;
  int hour = -1;
  int minute = -1;

  bool sameZoneTime(const Clock& o) const { return offset == o.offset && abbreviation == o.abbreviation; }
  bool operator==(const Clock&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Clock& c) {
  return out << c.abbreviation << " " << c.offset << "s " << c.hour << ":" << (c.minute < 10 ? "0" : "") << c.minute;
}

Clock ours(const TzifTimeZone& zone, std::int64_t t) {
  const auto offset = zone.secondsFromGmt(at(t));
  const auto clock = localClockTime(zone, at(t));
  return Clock{offset.value_or(std::numeric_limits<std::int64_t>::min()), zone.abbreviation(at(t)),
               clock ? clock->hour : -1, clock ? clock->minute : -1};
}

using testing::ScopedEnv;

// The C library's reading of a zone, through TZ set to a rule ("CST6CDT,
// M3.2.0,M11.1.0") or to ":" and a zone file's path. Each test runs alone in
// its process, so switching the process's zone is safe.
class CLibraryZone {
 public:
  explicit CLibraryZone(const std::string& tz) : tz_(std::in_place, "TZ", tz) { ::tzset(); }
  ~CLibraryZone() {
    tz_.reset();
    ::tzset();
  }

  Clock at(std::int64_t t) const {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return Clock{};
    return Clock{tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : "", tm.tm_hour, tm.tm_min};
  }

 private:
  std::optional<ScopedEnv> tz_;
};

// Compares our reading with the C library's from `from` to `to`: at samples a
// little over a day apart (so they drift through the hours), and at every
// change of clock between two samples, found to the second, both at the
// change and one second before it. Returns how many changes it found.
int expectAgreement(const TzifTimeZone& zone, const std::string& tz, std::int64_t from, std::int64_t to) {
  const CLibraryZone oracle(tz);
  constexpr std::int64_t kStep = 86400 + 3607;
  int mismatches = 0;
  int changes = 0;
  const auto check = [&](std::int64_t t) {
    const Clock expected = oracle.at(t);
    const Clock actual = ours(zone, t);
    if (actual != expected && ++mismatches <= 5)
      ADD_FAILURE() << zone.identifier() << " at " << t << ": ours " << actual << ", the C library's " << expected;
  };
  Clock previous = oracle.at(from);
  for (std::int64_t t = from; t < to; t += kStep) {
    check(t);
    const std::int64_t next = std::min(t + kStep, to);
    const Clock following = oracle.at(next);
    if (!following.sameZoneTime(previous)) {
      std::int64_t lo = t, hi = next;
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (oracle.at(mid).sameZoneTime(previous) ? lo : hi) = mid;
      }
      check(hi - 1);
      check(hi);
      ++changes;
    }
    previous = following;
  }
  EXPECT_EQ(mismatches, 0) << zone.identifier() << ": " << mismatches << " instants differ";
  return changes;
}

std::string fileTz(const std::string& path) { return ":" + path; }

std::shared_ptr<TzifTimeZone> systemZone(const std::string& identifier) {
  auto zone = TzifTimeZone::load(identifier, kZoneinfo);
  EXPECT_TRUE(zone) << (zone ? "" : zone.error());
  return zone ? zone.value() : nullptr;
}

// --- Zone files written here -------------------------------------------------

struct RawType {
  std::int32_t utcOffset;
  std::uint8_t isDaylight;
  std::uint8_t abbreviationIndex;
};

// One data block of a zone file, field for field.
struct Block {
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> indices;
  std::vector<RawType> types;
  std::string chars;
  std::uint32_t leapSeconds = 0;
};

// A block from transitions (instant, type) and types (offset, daylight, name).
Block block(const std::vector<std::pair<std::int64_t, std::uint8_t>>& transitions,
            const std::vector<LocalTimeType>& types) {
  Block b;
  for (const auto& [t, i] : transitions) {
    b.times.push_back(t);
    b.indices.push_back(i);
  }
  for (const auto& type : types) {
    b.types.push_back(RawType{type.utcOffset, type.isDaylight, static_cast<std::uint8_t>(b.chars.size())});
    b.chars += type.abbreviation + '\0';
  }
  return b;
}

void putBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string encode(char version, const Block& b, int timeBytes) {
  std::string out = "TZif";
  out += version;
  out.append(15, '\0');
  const auto typeCount = static_cast<std::uint32_t>(b.types.size());
  for (const std::uint32_t count : {typeCount, typeCount, b.leapSeconds, static_cast<std::uint32_t>(b.times.size()),
                                    typeCount, static_cast<std::uint32_t>(b.chars.size())})
    putBigEndian(out, count, 4);
  for (const auto t : b.times) putBigEndian(out, static_cast<std::uint64_t>(t), timeBytes);
  for (const auto i : b.indices) out += static_cast<char>(i);
  for (const auto& t : b.types) {
    putBigEndian(out, static_cast<std::uint32_t>(t.utcOffset), 4);
    out += static_cast<char>(t.isDaylight);
    out += static_cast<char>(t.abbreviationIndex);
  }
  out += b.chars;
  for (std::uint32_t i = 0; i < b.leapSeconds; ++i) {
    putBigEndian(out, 78796800 + 15897600 * i, timeBytes);  // when, from mid-1972 on
    putBigEndian(out, i + 1, 4);                            // seconds inserted so far
  }
  out.append(2 * b.types.size(), '\0');  // standard/wall and UT/local indicators
  return out;
}

std::string versionOneFile(const Block& b) { return encode('\0', b, 4); }

// As zic writes slim files: a placeholder 32-bit block for old readers.
std::string versionTwoFile(const Block& b, const std::string& footer,
                           const Block& legacy = block({}, {{0, false, "UTC"}})) {
  return encode('2', legacy, 4) + encode('2', b, 8) + "\n" + footer + "\n";
}

// A file with no transitions at all, only the rule; its one listed type is
// the standard time, as zic writes it.
std::string slimFile(const std::string& footer, const LocalTimeType& standard = {-21600, false, "CST"}) {
  return versionTwoFile(block({}, {standard}), footer);
}

std::shared_ptr<TzifTimeZone> parsed(const std::string& bytes, const std::string& identifier = "Test/Zone") {
  auto zone = TzifTimeZone::parse(identifier, bytes);
  EXPECT_TRUE(zone) << (zone ? "" : zone.error());
  return zone ? zone.value() : nullptr;
}

// --- Real zones --------------------------------------------------------------

TEST(TzifTimeZoneTest, ReadsTheInstantsThatMatterAsTheCLibraryDoes) {
  const struct {
    const char* zone;
    std::int64_t t;
    Clock expected;
  } cases[] = {
      // Spring forward and fall back in 2026, at the second and the one before.
      {"America/Chicago", utc(2026, 3, 8, 7, 59, 59), {-21600, "CST", 1, 59}},
      {"America/Chicago", utc(2026, 3, 8, 8, 0, 0), {-18000, "CDT", 3, 0}},
      {"America/Chicago", utc(2026, 11, 1, 6, 59, 59), {-18000, "CDT", 1, 59}},
      {"America/Chicago", utc(2026, 11, 1, 7, 0, 0), {-21600, "CST", 1, 0}},
      // 2060: far past the transitions zic lists, the closing rule's doing.
      {"America/Chicago", utc(2060, 3, 14, 7, 59, 59), {-21600, "CST", 1, 59}},
      {"America/Chicago", utc(2060, 3, 14, 8, 0, 0), {-18000, "CDT", 3, 0}},
      {"America/Chicago", utc(2060, 11, 7, 6, 59, 59), {-18000, "CDT", 1, 59}},
      {"America/Chicago", utc(2060, 11, 7, 7, 0, 0), {-21600, "CST", 1, 0}},
      // Before the first transition: local mean time.
      {"America/Chicago", utc(1800, 1, 1), {-21036, "LMT", 18, 9}},
      {"America/Chicago", utc(1900, 1, 1), {-21600, "CST", 18, 0}},
      {"Asia/Kolkata", utc(2026, 6, 1), {19800, "IST", 5, 30}},
      {"Asia/Kolkata", utc(1900, 1, 1), {19270, "MMT", 5, 21}},
      {"Asia/Kathmandu", utc(2026, 1, 1), {20700, "+0545", 5, 45}},
      {"Asia/Kathmandu", utc(1900, 1, 1), {20476, "LMT", 5, 41}},
      {"Australia/Adelaide", utc(2026, 1, 15), {37800, "ACDT", 10, 30}},
      {"Australia/Adelaide", utc(2026, 4, 4, 16, 29, 59), {37800, "ACDT", 2, 59}},
      {"Australia/Adelaide", utc(2026, 4, 4, 16, 30, 0), {34200, "ACST", 2, 0}},
      {"Australia/Adelaide", utc(2026, 10, 3, 16, 29, 59), {34200, "ACST", 1, 59}},
      {"Australia/Adelaide", utc(2026, 10, 3, 16, 30, 0), {37800, "ACDT", 3, 0}},
      {"Europe/London", utc(2026, 3, 29, 0, 59, 59), {0, "GMT", 0, 59}},
      {"Europe/London", utc(2026, 3, 29, 1, 0, 0), {3600, "BST", 2, 0}},
      {"Europe/London", utc(2026, 10, 25, 0, 59, 59), {3600, "BST", 1, 59}},
      {"Europe/London", utc(2026, 10, 25, 1, 0, 0), {0, "GMT", 1, 0}},
      {"Europe/London", utc(1900, 1, 1), {0, "GMT", 0, 0}},
      // Winter is the daylight-saving exception here.
      {"Europe/Dublin", utc(2026, 1, 15), {0, "GMT", 0, 0}},
      {"Europe/Dublin", utc(2026, 7, 15), {3600, "IST", 1, 0}},
      {"UTC", utc(2026, 6, 1), {0, "UTC", 0, 0}},
      {"Etc/GMT+5", utc(2026, 6, 1), {-18000, "-05", 19, 0}},
      // Closing rules with rule times past midnight, before it, and at 2:45.
      {"Asia/Jerusalem", utc(2060, 3, 25, 23, 59, 59), {7200, "IST", 1, 59}},
      {"Asia/Jerusalem", utc(2060, 3, 26, 0, 0, 0), {10800, "IDT", 3, 0}},
      {"America/Nuuk", utc(2060, 3, 28, 0, 59, 59), {-7200, "-02", 22, 59}},
      {"America/Nuuk", utc(2060, 3, 28, 1, 0, 0), {-3600, "-01", 0, 0}},
      {"Pacific/Chatham", utc(2060, 9, 25, 13, 59, 59), {45900, "+1245", 2, 44}},
      {"Pacific/Chatham", utc(2060, 9, 25, 14, 0, 0), {49500, "+1345", 3, 45}},
  };
  for (const auto& c : cases) {
    const auto zone = systemZone(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(zone->identifier(), c.zone);
    EXPECT_EQ(ours(*zone, c.t), c.expected) << c.zone << " at " << c.t;
    EXPECT_EQ(CLibraryZone(fileTz(kZoneinfo + "/" + c.zone)).at(c.t), c.expected) << c.zone << " at " << c.t;
  }
}

TEST(TzifTimeZoneTest, AgreesWithTheCLibraryOnEveryChangeFrom1850To2100) {
  const char* zones[] = {
      "America/Chicago",    "America/New_York",    "America/St_Johns",
      "America/Sao_Paulo",  "America/Santiago",    "America/Nuuk",
      "Europe/London",      "Europe/Dublin",       "Europe/Moscow",
      "Africa/Casablanca",  "Africa/Cairo",        "Asia/Kolkata",
      "Asia/Kathmandu",     "Asia/Jerusalem",      "Asia/Tehran",
      "Australia/Adelaide", "Australia/Lord_Howe", "Pacific/Chatham",
      "Pacific/Apia",       "Antarctica/Troll",    "UTC",
      "Etc/GMT+5",          "Etc/GMT-14",
  };
  for (const char* name : zones) {
    const auto zone = systemZone(name);
    ASSERT_TRUE(zone) << name;
    const int changes = expectAgreement(*zone, fileTz(kZoneinfo + "/" + name), utc(1850, 1, 1), utc(2100, 1, 1));
    if (std::string(name) == "America/Chicago") {
      EXPECT_GT(changes, 250) << "the sweep found the changes";
    }
  }
}

// --- Closing TZ rules --------------------------------------------------------

TEST(TzifTimeZoneTest, ASlimFileTakesItsDaylightTimeFromItsClosingRule) {
  ScratchDir dir;
  dir.write("Slim/Chicago", slimFile("CST6CDT,M3.2.0,M11.1.0"));
  auto loaded = TzifTimeZone::load("Slim/Chicago", dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& zone = *loaded.value();
  const std::pair<std::int64_t, Clock> cases[] = {
      {utc(2026, 3, 8, 7, 59, 59), {-21600, "CST", 1, 59}},  {utc(2026, 3, 8, 8, 0, 0), {-18000, "CDT", 3, 0}},
      {utc(2026, 11, 1, 6, 59, 59), {-18000, "CDT", 1, 59}}, {utc(2026, 11, 1, 7, 0, 0), {-21600, "CST", 1, 0}},
      {utc(2060, 7, 1, 12, 0, 0), {-18000, "CDT", 7, 0}},    {utc(2060, 1, 1, 12, 0, 0), {-21600, "CST", 6, 0}},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(ours(zone, t), expected) << t;
  // The C library reads such a file without using its rule (a file without
  // transitions is its first type throughout), so the rule itself is its
  // reference here; it reckons rules from 1970 on only.
  expectAgreement(zone, "CST6CDT,M3.2.0,M11.1.0", utc(1970, 1, 1), utc(2080, 1, 1));
}

TEST(TzifTimeZoneTest, ClosingRulesOfEveryFormAgreeWithTheCLibrary) {
  const char* rules[] = {
      "IST-5:30",
      "<+0545>-5:45",
      "<-00>0",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",
      "ACST-9:30ACDT,M10.1.0,M4.1.0/3",
      // Day numbers: Jn never counts Feb 29, n does; leap years tell them apart.
      "EST5EDT,J60/2,J300/2",
      "EST5EDT,59,299/1:30",
      "EST5EDT,M3.5.6,M10.5.6",
      // Rule times before midnight, past it, far past it, and far before it.
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "IST-2IDT,M3.4.4/26,M10.5.0",
      "EET-2EEST,M3.4.4/50,M10.4.4/50",
      "EST5EDT,M3.2.0/-100,M11.1.0/+120",
      "EST5EDT,M3.2.0/167,M11.1.0/-167",
      // Daylight time behind standard time, two hours ahead, and at :45.
      "IST-1GMT0,M10.5.0,M3.5.0/1",
      "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "NST3:30NDT,M3.2.0,M11.1.0",
      "XST-14XDT-15,M9.5.0,M4.1.0",
  };
  for (const std::string rule : rules) {
    SCOPED_TRACE(rule);
    const auto zone = parsed(slimFile(rule, {0, false, "XXX"}), rule);
    ASSERT_TRUE(zone);
    const int changes = expectAgreement(*zone, rule, utc(1995, 1, 1), utc(2035, 1, 1));
    if (rule.find(',') != std::string::npos) {
      EXPECT_GE(changes, 79) << "two changes a year";
    }
  }
}

TEST(TzifTimeZoneTest, RuleChangesThatCrossTheNewYearHappenWhenTheySay) {
  // The C library reckons a rule within the calendar year of the instant, so
  // a change the rule puts into the year before or after is missed there;
  // these are checked against the rule's own meaning instead.
  const struct {
    const char* rule;
    std::int64_t t;
    const char* abbreviation;
  } cases[] = {
      // Daylight time from the first to the last instant of each year is
      // daylight time all year, the new year included.
      {"EST5EDT,0/0,J365/25", utc(2024, 1, 1, 4, 59, 59), "EDT"},
      {"EST5EDT,0/0,J365/25", utc(2024, 1, 1, 5), "EDT"},
      {"EST5EDT,0/0,J365/25", utc(2024, 2, 29, 12), "EDT"},
      {"EST5EDT,0/0,J365/25", utc(2025, 1, 1, 4, 59, 59), "EDT"},
      {"EST5EDT,0/0,J365/25", utc(2025, 7, 1), "EDT"},
      // 2026's daylight time starts 100 hours before 2026 does.
      {"EST5EDT,J1/-100,J300", utc(2025, 12, 28, 0, 59, 59), "EST"},
      {"EST5EDT,J1/-100,J300", utc(2025, 12, 28, 1, 0, 0), "EDT"},
      {"EST5EDT,J1/-100,J300", utc(2025, 12, 30, 17), "EDT"},
      {"EST5EDT,J1/-100,J300", utc(2026, 10, 27, 5, 59, 59), "EDT"},
      {"EST5EDT,J1/-100,J300", utc(2026, 10, 27, 6), "EST"},
      // 2025's ends 100 hours after 2025 does.
      {"EST5EDT,J300,J365/100", utc(2026, 1, 2), "EDT"},
      {"EST5EDT,J300,J365/100", utc(2026, 1, 4, 7, 59, 59), "EDT"},
      {"EST5EDT,J300,J365/100", utc(2026, 1, 4, 8), "EST"},
  };
  for (const auto& c : cases) {
    const auto zone = parsed(slimFile(c.rule, {-18000, false, "EST"}));
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->abbreviation(at(c.t)), c.abbreviation) << c.rule << " at " << c.t;
  }
}

TEST(TzifTimeZoneTest, AnswersForEveryInstantADateCanHold) {
  const auto zone = parsed(slimFile("AEST-10AEDT,M10.1.0,M4.1.0/3"));
  ASSERT_TRUE(zone);
  for (const Date d : {Date::min(), Date::max(), Date{}, at(-1), at(utc(-2000, 1, 1))}) {
    const auto offset = zone->secondsFromGmt(d);
    ASSERT_TRUE(offset);
    EXPECT_TRUE(*offset == 36000 || *offset == 39600) << *offset;
    ASSERT_TRUE(localClockTime(*zone, d));
  }
}

// --- The file's own data -----------------------------------------------------

TEST(TzifTimeZoneTest, AVersionOneFileIsReadFromItsThirtyTwoBitData) {
  const Block chicago =
      block({{utc(1918, 3, 31, 8), 1}, {utc(1918, 10, 27, 7), 2}, {utc(2026, 3, 8, 8), 1}, {utc(2026, 11, 1, 7), 2}},
            {{-21036, false, "LMT"}, {-18000, true, "CDT"}, {-21600, false, "CST"}});
  ScratchDir dir;
  dir.write("v1", versionOneFile(chicago));
  const auto zone = parsed(dir.read("v1"));
  ASSERT_TRUE(zone);
  const std::pair<std::int64_t, const char*> cases[] = {
      {utc(1900, 1, 1), "LMT"}, {utc(1918, 6, 1), "CDT"}, {utc(1950, 1, 1), "CST"},
      {utc(2026, 7, 1), "CDT"}, {utc(2030, 7, 1), "CST"},  // no rule: the last type holds for good
  };
  for (const auto& [t, name] : cases) EXPECT_EQ(zone->abbreviation(at(t)), name) << t;
  expectAgreement(*zone, fileTz(dir.file("v1")), utc(1901, 12, 14), utc(2038, 1, 1));
}

TEST(TzifTimeZoneTest, AVersionTwoFileIsReadFromItsSixtyFourBitData) {
  const Block legacy = block({{0, 1}}, {{3600, false, "ONE"}, {3600, false, "ONE"}});
  const Block current = block({{utc(1800, 1, 1), 1}}, {{0, false, "LMT"}, {7200, false, "TWO"}});
  const auto zone = parsed(versionTwoFile(current, "", legacy));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->abbreviation(at(utc(1700, 1, 1))), "LMT");
  EXPECT_EQ(ours(*zone, utc(1850, 1, 1)), (Clock{7200, "TWO", 2, 0}));
  // An empty closing rule leaves the last transition's type in force.
  EXPECT_EQ(ours(*zone, utc(2100, 1, 1)), (Clock{7200, "TWO", 2, 0}));
}

TEST(TzifTimeZoneTest, BeforeItsFirstTransitionAZoneKeepsItsFirstType) {
  // Even when that type is daylight time and a standard one follows it.
  const Block b = block({{1000000000, 1}, {1100000000, 0}}, {{3600, true, "XDT"}, {0, false, "XST"}});
  for (const auto& bytes : {versionOneFile(b), versionTwoFile(b, "")}) {
    const auto zone = parsed(bytes);
    ASSERT_TRUE(zone);
    EXPECT_EQ(ours(*zone, 999999999), (Clock{3600, "XDT", 2, 46}));
    EXPECT_EQ(ours(*zone, 1000000000), (Clock{0, "XST", 1, 46}));
    EXPECT_EQ(zone->abbreviation(at(1100000000)), "XDT");
  }
  // With a rule, that holds only until the last transition; the rule after.
  const auto ruled = parsed(versionTwoFile(b, "XST0"));
  ASSERT_TRUE(ruled);
  EXPECT_EQ(ruled->abbreviation(at(999999999)), "XDT");
  EXPECT_EQ(ruled->abbreviation(at(1099999999)), "XST");
  EXPECT_EQ(ruled->abbreviation(at(1100000000)), "XST");
}

// --- What is refused ---------------------------------------------------------

// Sets one count in the header at `headerOffset` (0 is the first, and the
// second follows the 32-bit data).
std::string withCount(std::string bytes, std::size_t headerOffset, int field, std::uint32_t value) {
  std::string encoded;
  putBigEndian(encoded, value, 4);
  bytes.replace(headerOffset + 20 + 4 * static_cast<std::size_t>(field), 4, encoded);
  return bytes;
}
enum Count { kIsUt = 0, kIsStd, kLeap, kTime, kType, kChar };

TEST(TzifTimeZoneTest, RefusesDamagedFilesWithAnErrorNamingTheZone) {
  const Block good = block({{0, 1}, {1000, 0}}, {{0, false, "AAA"}, {3600, true, "BBB"}});
  const std::string file = versionTwoFile(good, "AAA0");
  const std::size_t second = file.find("TZif", 4);
  ASSERT_TRUE(parsed(file));

  const auto rawFile = [](Block b, const std::function<void(Block&)>& damage) {
    damage(b);
    return versionTwoFile(b, "AAA0");
  };
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"", "does not start with \"TZif\""},
      {"#!/bin/sh\necho hello\n", "does not start with \"TZif\""},
      {"TZif1" + file.substr(5), "unknown version byte 49"},
      {file.substr(0, second) + "XXXX" + file.substr(second + 4), "second header does not start"},
      {file.substr(0, file.size() - 1), "closing TZ rule is cut short"},
      {file.substr(0, file.size() - 6), "cut short before its closing TZ rule"},
      {withCount(file, second, kTime, 0xFFFFFFFF), "cut short in its 64-bit data"},
      {withCount(file, 0, kChar, 0xFFFFFFFF), "cut short in its 32-bit data"},
      {withCount(file, second, kType, 0), "no local time types"},
      {withCount(file, second, kIsStd, 1), "indicator counts"},
      {rawFile(good,
               [](Block& b) {
                 b.times = {1000, 0};
               }),
       "not in ascending order"},
      {rawFile(good,
               [](Block& b) {
                 b.times = {1000, 1000};
               }),
       "not in ascending order"},
      {rawFile(good, [](Block& b) { b.indices[1] = 5; }), "names local time type 5 of only 2"},
      {rawFile(good, [](Block& b) { b.types[1].utcOffset = std::numeric_limits<std::int32_t>::min(); }),
       "seconds from UTC"},
      {rawFile(good, [](Block& b) { b.types[1].utcOffset = 26 * 3600; }), "seconds from UTC"},
      {rawFile(good, [](Block& b) { b.types[0].isDaylight = 2; }), "daylight flag of 2"},
      {rawFile(good, [](Block& b) { b.types[1].abbreviationIndex = 200; }), "no terminated abbreviation"},
      {rawFile(good, [](Block& b) { b.chars.back() = 'X'; }), "no terminated abbreviation"},
      {rawFile(good, [](Block& b) { b.chars[1] = '\x01'; }), "not letters, digits and signs"},
      {rawFile(good, [](Block& b) { b.types[1].abbreviationIndex = 3; }), "the abbreviation \"\""},
      {rawFile(good, [](Block& b) { b.leapSeconds = 1; }), "leap seconds"},
      {versionTwoFile(good, "AAA0BBB"), "has no rules"},
      {versionTwoFile(good, "AAA"), "expected an offset"},
      {versionTwoFile(good, "AA0"), "at character 3: expected a zone abbreviation"},
      {versionTwoFile(good, "AAA25"), "offset from UTC in hours from 0 to 24"},
      {versionTwoFile(good, "AAA0:60"), "minutes from 0 to 59"},
      {versionTwoFile(good, "<AB>0"), "expected a zone abbreviation"},
      {versionTwoFile(good, "<ABC0"), "expected '>'"},
      {versionTwoFile(good, "AAA0BBB,M13.1.0,M11.1.0"), "a month from 1 to 12"},
      {versionTwoFile(good, "AAA0BBB,M0.1.0,M11.1.0"), "a month from 1 to 12"},
      {versionTwoFile(good, "AAA0BBB,M3.6.0,M11.1.0"), "a week from 1 to 5"},
      {versionTwoFile(good, "AAA0BBB,M3.2.7,M11.1.0"), "a weekday from 0 to 6"},
      {versionTwoFile(good, "AAA0BBB,J0,J100"), "a day from 1 to 365"},
      {versionTwoFile(good, "AAA0BBB,366,J100"), "a day from 0 to 365"},
      {versionTwoFile(good, "AAA0BBB,M3.2.0/168,M11.1.0"), "rule time in hours from -167 to 167"},
      {versionTwoFile(good, "AAA0BBB,M3.2.0"), "expected ','"},
      {versionTwoFile(good, "AAA0BBB,M3.2.0,M11.1.0x"), "unexpected text after the end rule"},
      {versionTwoFile(good, std::string("\x01\xff", 2)), "closing TZ rule \"??\""},
  };
  for (const auto& c : cases) {
    auto zone = TzifTimeZone::parse("Test/Zone", c.bytes);
    ASSERT_FALSE(zone) << c.message;
    EXPECT_NE(zone.error().find(c.message), std::string::npos) << zone.error();
    EXPECT_EQ(zone.error().rfind("Time zone \"Test/Zone\" is not a usable TZif file: ", 0), 0u) << zone.error();
  }
}

TEST(TzifTimeZoneTest, RefusesEveryTruncationOfAGoodFile) {
  const std::string file = versionTwoFile(
      block({{-1000, 1}, {0, 0}, {1000, 2}}, {{0, false, "AAA"}, {3600, true, "BBB"}, {-1800, false, "CCC"}}),
      "CCC0:30", block({{0, 1}}, {{0, false, "AAA"}, {3600, true, "BBB"}}));
  ASSERT_TRUE(parsed(file));
  for (std::size_t n = 0; n < file.size(); ++n) {
    auto zone = TzifTimeZone::parse("Test/Zone", std::string_view(file).substr(0, n));
    EXPECT_FALSE(zone) << "cut at " << n;
  }
}

TEST(TzifTimeZoneTest, LoadsOnlyZonesAndSaysWhyNot) {
  const struct {
    const char* identifier;
    const char* message;
  } cases[] = {
      {"Mars/Base", "Unknown time zone \"Mars/Base\": no such zone in /usr/share/zoneinfo"},
      {"America/Chicago/Loop", "Unknown time zone \"America/Chicago/Loop\": no such zone in /usr/share/zoneinfo"},
      {"../etc/passwd", "Time zone \"../etc/passwd\" is not a plain zone name"},
      {"/etc/localtime", "Time zone \"/etc/localtime\" is not a plain zone name"},
      {"America/../../../etc/passwd", "is not a plain zone name"},
      {"America/./Chicago", "is not a plain zone name"},
      {"America//Chicago", "is not a plain zone name"},
      {"America/Chicago/", "is not a plain zone name"},
      {"", "Time zone \"\" is not a plain zone name"},
      {"zone.tab", "is not a plain zone name"},
      {"Europe/Lon don", "is not a plain zone name"},
      {"America/Chicago\n", "Time zone \"America/Chicago?\" is not a plain zone name"},
      {"America", "Time zone \"America\" names a directory of zones in /usr/share/zoneinfo, not a zone"},
  };
  for (const auto& c : cases) {
    auto zone = TzifTimeZone::load(c.identifier, kZoneinfo);
    ASSERT_FALSE(zone) << c.identifier;
    EXPECT_NE(zone.error().find(c.message), std::string::npos) << zone.error();
  }

  ScratchDir dir;
  dir.write("Fake/Zone", "not a zone\n");
  dir.write("Fake/Empty", "");
  dir.write("Fake/Huge", "TZif" + std::string(2 << 20, '\0'));
  ASSERT_EQ(::mkfifo(dir.file("Fake/Pipe").c_str(), 0600), 0);
  const std::pair<const char*, std::string> refused[] = {
      {"Fake/Zone", "Time zone \"Fake/Zone\" is not a usable TZif file: it does not start with \"TZif\" (" +
                        dir.file("Fake/Zone") + ")"},
      {"Fake/Empty", "it does not start with \"TZif\""},
      {"Fake/Huge", "Time zone \"Fake/Huge\" is too large to be a zone file"},
      {"Fake/Pipe", "Time zone \"Fake/Pipe\" is not a regular file in " + dir.path()},
  };
  for (const auto& [identifier, message] : refused) {
    auto zone = TzifTimeZone::load(identifier, dir.path());
    ASSERT_FALSE(zone) << identifier;
    EXPECT_NE(zone.error().find(message), std::string::npos) << zone.error();
  }
  EXPECT_FALSE(TzifTimeZone::load("UTC", ""));
}

TEST(TzifTimeZoneTest, FindsZonesUnderTzdirOrTheSystemDirectory) {
  {
    ScopedEnv unset("TZDIR", std::nullopt);
    EXPECT_EQ(TzifTimeZone::defaultZoneinfoDirectory(), "/usr/share/zoneinfo");
    // A link, as UTC is on Debian, is followed.
    auto zone = TzifTimeZone::load("UTC");
    ASSERT_TRUE(zone) << zone.error();
    EXPECT_EQ(zone.value()->identifier(), "UTC");
    EXPECT_EQ(ours(*zone.value(), utc(2026, 6, 1, 12)), (Clock{0, "UTC", 12, 0}));
  }
  {
    ScopedEnv empty("TZDIR", "");
    EXPECT_EQ(TzifTimeZone::defaultZoneinfoDirectory(), "/usr/share/zoneinfo");
  }
  ScratchDir dir;
  dir.write("Test/Zone", slimFile("<+0545>-5:45", {20700, false, "+0545"}));
  ScopedEnv set("TZDIR", dir.path());
  EXPECT_EQ(TzifTimeZone::defaultZoneinfoDirectory(), dir.path());
  auto zone = TzifTimeZone::load("Test/Zone");
  ASSERT_TRUE(zone) << zone.error();
  EXPECT_EQ(ours(*zone.value(), utc(2026, 6, 1)), (Clock{20700, "+0545", 5, 45}));
  EXPECT_FALSE(TzifTimeZone::load("America/Chicago"));
}

// --- The clock itself --------------------------------------------------------

class FixedZone final : public ITimeZone {
 public:
  explicit FixedZone(std::optional<std::int64_t> offset) : offset_(offset) {}
  std::string identifier() const override { return "Fixed"; }
  std::optional<std::int64_t> secondsFromGmt(Date) const override { return offset_; }

 private:
  std::optional<std::int64_t> offset_;
};

TEST(TzifTimeZoneTest, TheClockReadsTheMinuteAnInstantFallsInEvenBefore1970) {
  using std::chrono::microseconds;
  const struct {
    std::int64_t micros;
    std::int64_t offset;
    int hour;
    int minute;
  } cases[] = {
      {0, 0, 0, 0},
      {-1, 0, 23, 59},
      {-60000000, 0, 23, 59},
      {-60000001, 0, 23, 58},
      {-1000000, 19800, 5, 29},
      {-1000000, -18000, 18, 59},
      {1772956800000000, -18000, 3, 0},
      {1772956799999999, -21600, 1, 59},
      {-2208988800000000, 19270, 5, 21},
      {0, 3 * 86400 + 60, 0, 1},
      {0, -86400 - 60, 23, 59},
  };
  for (const auto& c : cases) {
    const auto clock = localClockTime(FixedZone(c.offset), Date(microseconds(c.micros)));
    ASSERT_TRUE(clock) << c.micros;
    EXPECT_EQ(clock->hour, c.hour) << c.micros << " " << c.offset;
    EXPECT_EQ(clock->minute, c.minute) << c.micros << " " << c.offset;
  }
  EXPECT_FALSE(localClockTime(FixedZone(std::nullopt), Date{}));
  // No offset, however wild, and no instant overflows the sum.
  for (const Date d : {Date::min(), Date::max()}) {
    for (const std::int64_t offset :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
      const auto clock = localClockTime(FixedZone(offset), d);
      ASSERT_TRUE(clock);
      EXPECT_TRUE(clock->hour >= 0 && clock->hour < 24 && clock->minute >= 0 && clock->minute < 60);
    }
  }
}

}  // namespace
}  // namespace murro
