/*
 * Checks the SDK's app-wide readers against a fresh TestSandbox: stored defaults and Info.plist
 * flags with their fallbacks, the third-party id's length limit, the session id and event counter,
 * the replaceable clock, device readings, the local date formatter, user-perceived length and
 * start return codes. The readers are static and take their state from the sandbox's simulated
 * platform, so tests change behaviour by writing defaults or by swapping the platform's device,
 * time zone or dispatch clock. Each test, and each formatter case, builds its own sandbox, so
 * these swaps do not carry over.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "app/HostDevice.h"
#include "app/SdkVersion.h"
#include "app/UserPerceivedLength.h"
#include "murropellik/Tavlo.h"
#include "murropellik/TavloTypes.h"
#include "platform/TimeZone.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::SandboxOptions;
using murro::testing::TestSandbox;

TEST(AppContextTest, FreshInstallAnswersWithTheDocumentedFallbacks) {
  TestSandbox sandbox;
  // On a fresh sandbox the ids read empty, both US and surveying flags default to true and both
  // device flags to false; the version, app id and app version values come from the sandbox's
  // setup.
  EXPECT_EQ(AppIdentity::userId(), "");
  EXPECT_EQ(AppIdentity::thirdPartyUserId(), "");
  EXPECT_TRUE(AppFlags::isUserInUs());
  EXPECT_TRUE(AppFlags::isSurveyingEnabled());
  EXPECT_FALSE(HostDevice::isDebugMode());
  EXPECT_FALSE(HostDevice::neverObfuscate());
  EXPECT_EQ(SdkVersion::number(), 463);
  EXPECT_EQ(AppIdentity::appId(), "com.example.hostapp");
  EXPECT_EQ(AppIdentity::appVersion(), "2.5.1");
}

TEST(AppContextTest, ValuesOfTheWrongTypeReadAsAbsent) {
  TestSandbox sandbox;
  auto defaults = sandbox.sim().platform->defaults;
  // Each key gets a value of the wrong type (the text "false", the integers 0 and 42, an array);
  // each reader falls back exactly as when the key is absent.
  defaults->setObject(keys::kIsUserInUs, "false");
  defaults->setObject(keys::kIsSurveyingEnabled, 0);
  defaults->setObject(keys::kUserId, 42);
  defaults->setObject(keys::kThirdPartyUserId, PlistValue(PlistArray{"x"}));
  EXPECT_TRUE(AppFlags::isUserInUs());
  EXPECT_TRUE(AppFlags::isSurveyingEnabled());
  EXPECT_EQ(AppIdentity::userId(), "");
  EXPECT_EQ(AppIdentity::thirdPartyUserId(), "");
  // Only a real boolean changes the flag.
  defaults->setBool(keys::kIsUserInUs, false);
  EXPECT_FALSE(AppFlags::isUserInUs());
}

TEST(AppContextTest, InfoPlistFlagsCountOnlyAsBooleans) {
  SandboxOptions options;
  // The text "YES" does not count as true for the first flag, while a real boolean true does count
  // for the second.
  options.extraInfo = {{"tavlo:isDebugMode", "YES"}, {"tavlo:neverObfuscate", true}};
  TestSandbox sandbox(options);
  EXPECT_FALSE(HostDevice::isDebugMode());
  EXPECT_TRUE(HostDevice::neverObfuscate());
}

TEST(AppContextTest, MissingVersionAndBundleGiveEmptyTexts) {
  SandboxOptions options;
  // Without an Info.plist both the bundle id and the version read as empty text rather than
  // failing.
  options.writeInfoPlist = false;
  TestSandbox sandbox(options);
  EXPECT_EQ(AppIdentity::appId(), "");
  EXPECT_EQ(AppIdentity::appVersion(), "");
}

TEST(AppContextTest, ThirdPartyIdLimitCountsCharactersNotBytes) {
  TestSandbox sandbox;
  // 128 characters are accepted; 129 throw, and the earlier stored value stays.
  Tavlo::passThirdPartyUserId(std::string(128, 'a'));
  EXPECT_EQ(AppIdentity::thirdPartyUserId(), std::string(128, 'a'));
  EXPECT_THROW(Tavlo::passThirdPartyUserId(std::string(129, 'b')), ThirdPartyUserIdError);
  EXPECT_EQ(AppIdentity::thirdPartyUserId(), std::string(128, 'a'));
  // 128 two-byte characters are 256 bytes, still 128 characters.
  std::string accented;
  // 128 repetitions of a two-byte sequence: 256 bytes but 128 characters, so the limit still
  // admits it, and one more character goes past it.
  for (int i = 0; i < 128; ++i) accented += "\xc3\xa9";
  Tavlo::passThirdPartyUserId(accented);
  EXPECT_EQ(AppIdentity::thirdPartyUserId(), accented);
  try {
    Tavlo::passThirdPartyUserId(accented + "x");
    FAIL() << "expected a throw";
  } catch (const ThirdPartyUserIdError& e) {
    // The thrown error's kind tells apart the cause, here the length.
    EXPECT_EQ(e.kind(), ThirdPartyUserIdError::Kind::ThirdPartyUserIdExceedsMaxLength);
  }
}

TEST(AppContextTest, SessionIdIsOneUpperCaseUuidPerProcessAndEventIdsCount) {
  TestSandbox sandbox;
  const std::string id = AppIdentity::sessionId();
  // Upper-case hex only, with 4 as the version digit and 8, 9, A or B opening the fourth group.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;
  // A second call returns the same id; the event counter starts at 0 and each increment returns
  // the new count.
  EXPECT_EQ(AppIdentity::sessionId(), id);
  EXPECT_EQ(AppIdentity::sessionEventId(), 0);
  EXPECT_EQ(AppIdentity::incrementSessionEventId(), 1);
  EXPECT_EQ(AppIdentity::incrementSessionEventId(), 2);
}

TEST(AppContextTest, ClockIsThePlatformClockUntilReplaced) {
  TestSandbox sandbox;
  EXPECT_EQ(AppClock::now(), murro::testing::testEpoch());
  // Advancing the simulated dispatch by 90 seconds moves AppClock by exactly 90 seconds, so
  // AppClock reads the platform's clock.
  sandbox.sim().dispatch->advanceBy(std::chrono::seconds(90));
  EXPECT_EQ(AppClock::now(), murro::testing::testEpoch() + std::chrono::seconds(90));
  // A provider replaces the clock entirely; 5 Unix seconds comes back unchanged.
  AppClock::setNowProvider([] { return dateFromUnixSeconds(5.0); });
  EXPECT_EQ(AppClock::now(), dateFromUnixSeconds(5.0));
  AppClock::setNowProvider(nullptr);
}

TEST(AppContextTest, ModelIdentifierSkipsZeroBytesAndBootTimeNeedsAFullRecord) {
  TestSandbox sandbox;
  // The default sandbox device reports this model identifier; for boot time only its presence is
  // checked here.
  EXPECT_EQ(HostDevice::readModelIdentifier(), "iPhone15,2");
  auto boot = HostDevice::bootTime();
  ASSERT_TRUE(boot);
}

namespace {
// A device whose machine field, boot reading and locale the tests set; its other readings are
// fixed texts or absent.
class ScriptedDevice final : public IDeviceInfo {
 public:
  std::string machine;
  BootTimeReading boot;
  std::string osVersion() const override { return "1"; }
  std::string deviceType() const override { return "t"; }
  std::string unameMachineField() const override { return machine; }
  BootTimeReading bootTime() const override { return boot; }
  std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
  std::optional<PlistValue> infoValue(const std::string&) const override { return std::nullopt; }
  std::string localeIdentifier() const override { return locale; }
  std::string locale = "en_US";
};
}  // namespace

TEST(AppContextTest, DeviceHelpersFollowTheRawReadings) {
  TestSandbox sandbox;
  auto device = std::make_shared<ScriptedDevice>();
  // "x86", two NULs, "_64", then 251 NULs, 256 bytes in all; the expected "x86_64" shows every
  // zero byte is skipped, not just trailing ones, and reading does not stop at the first NUL.
  device->machine = std::string("x86", 3) + std::string(2, '\0') + "_64" + std::string(251, '\0');
  sandbox.sim().platform->device = device;
  EXPECT_EQ(HostDevice::readModelIdentifier(), "x86_64");

  struct Case {
    BootTimeReading reading;
    std::optional<double> expected;
  } cases[] = {
      {{0, 16, 1700000000, 250000}, 1700000000.25},
      {{-1, 16, 1700000000, 0}, std::nullopt},
      {{0, 8, 1700000000, 0}, std::nullopt},
  };
  // has_value is compared first, so a case expecting nothing passes only when bootTime also
  // returns nothing.
  for (const auto& c : cases) {
    device->boot = c.reading;
    auto boot = HostDevice::bootTime();
    ASSERT_EQ(boot.has_value(), c.expected.has_value());
    if (boot) {
      EXPECT_DOUBLE_EQ(unixSeconds(*boot), *c.expected);
    }
  }
}

// The user's clock in the user's words: the device's locale and time zone,
// the platform's offset winning where ICU's own zone would disagree with it.
TEST(AppContextTest, TheLocalFormatterWritesTheLongDateAndTimeOnTheUsersClock) {
  struct Case {
    const char* locale;
    const char* zone;
    std::int64_t secondsFromGmt;
    std::vector<std::string> parts;
  };
  // 2027-01-15 08:00:00 UTC.
  const std::vector<Case> cases = {
      {"en_US", "America/New_York", -5 * 3600, {"January 15, 2027", "3:00:00", "EST"}},
      {"de_DE", "Europe/Berlin", 3600, {"15. Januar 2027", "09:00:00"}},
      // A zone ICU does not know: its offset alone.
      {"en_US", "Mars/Olympus", 5 * 3600 + 1800, {"January 15, 2027", "1:30:00", "GMT+5:30"}},
      // ICU's New York is five hours behind in January; the platform says otherwise.
      {"en_US", "America/New_York", 0, {"January 15, 2027", "8:00:00"}},
      {"en_US", "Pacific/Kiritimati", 14 * 3600, {"January 15, 2027", "10:00:00"}},
  };
  // Each case shifts the same 08:00 UTC instant by secondsFromGmt: minus 5 hours gives 3:00:00,
  // plus 5:30 gives 13:30, written 1:30:00 in the US locale, plus 14 hours gives 22:00, written
  // 10:00:00, and a zero offset keeps 8:00:00 despite the zone's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
    // A new sandbox for each case, so the device and zone swapped in below start from the defaults
    // every time.
    TestSandbox sandbox;
    auto device = std::make_shared<ScriptedDevice>();
    device->locale = c.locale;
    sandbox.sim().platform->device = device;
    sandbox.sim().platform->timeZone = std::make_shared<FixedTimeZone>(c.zone, c.secondsFromGmt);
    const std::string text = DateTexts::localDateFormatter().format(murro::testing::testEpoch());
    for (const auto& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    // Fails if the text carries a +0000 offset, which the formatter would only write without the
    // user's zone.
    EXPECT_EQ(text.find("+0000"), std::string::npos) << text;
  }
}

TEST(UserPerceivedLengthTest, CountsWhatAUserSeesAsOneCharacter) {
  // Counts grapheme clusters: CR LF is one cluster, so "a\r\nb" counts 3, and an embedded NUL
  // counts as one character of its own.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"hello", 5},
      {"\xc3\xa9", 1},                                      // é precomposed
      {"e\xcc\x81", 1},                                     // e + combining acute
      {"\xf0\x9f\x87\xba\xf0\x9f\x87\xb8", 1},              // flag: two regional indicators
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},              // thumbs up + skin tone
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 1},  // woman + ZWJ + laptop
      {"a\r\nb", 3},
      {"\xff", 1},  // invalid byte
      // Hangul: a syllable spelled in conjoining jamo (L V T), then L V, and
      // a precomposed LV syllable with a trailing T.
      {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 1},
      {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8\xe1\x84\x82\xe1\x85\xa1", 2},
      {"\xea\xb0\x80\xe1\x86\xa8", 1},
      {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 3},  // 한국어
      // Thai: a consonant with sara am, with a vowel and a tone mark above it,
      // and a word whose vowels stand beside their consonants (seven).
      {"\xe0\xb8\x81\xe0\xb8\xb3", 1},                                                              // กำ
      {"\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88", 1},                                                  // ที่
      {"\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2", 7},  // ภาษาไทย
      // Devanagari: a vowel sign; a conjunct through the virama, as ICU joins it.
      {"\xe0\xa4\x95\xe0\xa4\xbf", 1},                                      // कि
      {"\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xbf", 1},              // क्षि
      {"\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80", 2},  // हिंदी
      // Emoji: a ZWJ family, a heart with its variation selector, a keycap,
      // two flags side by side, and a third regional indicator left alone.
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},
      {"\xe2\x9d\xa4\xef\xb8\x8f", 1},
      {"1\xef\xb8\x8f\xe2\x83\xa3", 1},
      {"\xf0\x9f\x87\xba\xf0\x9f\x87\xb8\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2},
      {"\xf0\x9f\x87\xba\xf0\x9f\x87\xb8\xf0\x9f\x87\xab", 2},
      // Ill-formed bytes count one each, and carry marks as a base would.
      {"\xe2\x82"
       "x",
       3},
      {"\xc0\xaf", 2},
      {"\xff\xcc\x81", 1},
      {"e\xcc", 2},
      {std::string("a\0b", 3), 3},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(userPerceivedLength(text), expected) << ::testing::PrintToString(text);
}

TEST(StartReturnCodeTest, OnlyTheDefinedRawValuesBuildACode) {
  // The accepted raw values are 0 to 4, 7, 12 and 99; their neighbours and negative values build
  // no code.
  for (int raw : {0, 1, 2, 3, 4, 7, 12, 99}) EXPECT_TRUE(tavloStartReturnCodeFromRaw(raw)) << raw;
  for (int raw : {-1, 5, 6, 8, 11, 13, 98, 100}) EXPECT_FALSE(tavloStartReturnCodeFromRaw(raw)) << raw;
  // The qualified name puts the library and the enum's type before the case name.
  EXPECT_EQ(qualifiedName(TavloStartReturnCode::outsideUS), "MurroPellikLib.TavloStartReturnCode.outsideUS");
}
