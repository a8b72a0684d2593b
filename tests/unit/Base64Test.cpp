// The one Base64 of the SDK against known texts, both alphabets, and the
// decoders' refusals.
#include <gtest/gtest.h>

#include "net/Base64.h"

using namespace murro;

TEST(Base64Test, KnownTextsEncodeAndDecodeInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The standard alphabet pads with '=' to groups of four symbols; the URL alphabet leaves the
  // padding out and uses '-' and '_' where the standard one has '+' and '/'.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x01\x02", 3), "AAEC", "AAEC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(base64UrlEncode(c.bytes), c.url) << c.url;
    EXPECT_EQ(base64DecodeIgnoringUnknown(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64UrlDecode(c.url), c.bytes) << c.url;
  }
  std::string all;
  // All 256 byte values in one text must round-trip through both alphabets.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64DecodeIgnoringUnknown(base64Encode(all)), all);
  EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(Base64Test, TheLenientDecoderSkipsWhatIsNotBase64AndTheStrictOneRefusesIt) {
  EXPECT_EQ(base64DecodeIgnoringUnknown("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(base64DecodeIgnoringUnknown(" Zm 9v Yg== "), "foob");
  // Five symbols make one full group and one symbol more; six bits are less than a byte, so
  // decoding fails rather than dropping the symbol.
  EXPECT_EQ(base64DecodeIgnoringUnknown("Zm9vY"), std::nullopt) << "one symbol past a group carries no byte";
  // Every character is skipped, leaving nothing, which decodes to empty bytes rather than failing.
  EXPECT_EQ(base64DecodeIgnoringUnknown("!!!"), "");

  // The URL decoder takes only its own alphabet and no padding: '=', a space, '+', '/', a lone
  // trailing symbol and a newline each reject the whole text.
  for (const char* refused : {"Zm9v=", "Zm 9v", "Zm9v+", "Zm9v/", "Zm9vY", "Zm9v\n"})
    EXPECT_EQ(base64UrlDecode(refused), std::nullopt) << refused;
}
