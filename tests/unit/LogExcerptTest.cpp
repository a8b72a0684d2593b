#include "diagnostics/LogExcerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murro;

TEST(LogExcerptTest, ShortTextsAreKeptWholeWithTheirSecretsRedacted) {
  EXPECT_EQ(excerptForLog(""), "");
  EXPECT_EQ(excerptForLog("plain words"), "plain words");
  EXPECT_EQ(excerptForLog(R"({"s_key": "abc"})"), R"({"s_key": "<redacted>"})");
  const std::string exactly(kLogExcerptBytes, 'x');
  EXPECT_EQ(excerptForLog(exactly), exactly);
}

TEST(LogExcerptTest, LongTextsKeepTheirStartAndSayHowLongTheyWere) {
  const std::string text = std::string(150, 'a') + std::string(1000, 'b');
  EXPECT_EQ(excerptForLog(text), std::string(150, 'a') + std::string(50, 'b') + "... (1150 bytes in all)");
  EXPECT_EQ(excerptForLog(text, 10), "aaaaaaaaaa... (1150 bytes in all)");
  EXPECT_EQ(excerptForLog(std::string(kLogExcerptBytes + 1, 'x')),
            std::string(kLogExcerptBytes, 'x') + "... (201 bytes in all)");
}

TEST(LogExcerptTest, SecretsRunningPastTheCutAreRedactedNotHalved) {
  struct Case {
    const char* name;
    std::string text;
    std::string excerpt;
  };
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhYmMiLCJleHAiOjE4MDAwMDAwMDB9.c2lnbmF0dXJlc2lnbmF0dXJl";
  const std::vector<Case> cases = {
      {"quoted JSON value",
       std::string(150, '.') + R"("s_key": ")" + std::string(500, 'S') + "\"" + std::string(100, '.'),
       std::string(150, '.') + R"("s_key": "<redacted>")" + std::string(29, '.')},
      {"query parameter", std::string(170, '.') + "&jwt=" + jwt + "&x=1" + std::string(300, '.'),
       std::string(170, '.') + "&jwt=<redacted>&x=1" + std::string(11, '.')},
      {"bare token", std::string(180, '.') + " " + jwt + " " + std::string(300, '.'),
       std::string(180, '.') + " <redacted> " + std::string(8, '.')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string excerpt = excerptForLog(c.text);
    EXPECT_EQ(excerpt, c.excerpt + "... (" + std::to_string(c.text.size()) + " bytes in all)");
    EXPECT_EQ(excerpt.find("SSS"), std::string::npos);
    EXPECT_EQ(excerpt.find("eyJ"), std::string::npos);
  }
}

TEST(LogExcerptTest, TheCutNeverSplitsAUtf8Sequence) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // 199 ASCII bytes: the euro sign would straddle byte 200.
  const std::string text = std::string(199, 'a') + euro + std::string(100, 'z');
  EXPECT_EQ(excerptForLog(text), std::string(199, 'a') + "... (302 bytes in all)");
  EXPECT_EQ(utf8PrefixLength(text, 199), 199u);
  EXPECT_EQ(utf8PrefixLength(text, 200), 199u);
  EXPECT_EQ(utf8PrefixLength(text, 201), 199u);
  EXPECT_EQ(utf8PrefixLength(text, 202), 202u);
  EXPECT_EQ(utf8PrefixLength(text, 10000), text.size());
  // Garbled text without lead bytes is cut where the limit falls.
  EXPECT_EQ(utf8PrefixLength(std::string(10, '\x80'), 5), 5u);
}
