#include <gtest/gtest.h>

#include <string>

#include "events/JsonText.h"

using namespace murro;

// Texts are checked and copied in blocks that overlap at the end; every
// length around the block sizes, with the odd byte at every position, must
// give what a byte-by-byte scan gives.
TEST(JsonTextTest, FirstSpecialAndCopyMatchAPlainScanAtEveryLengthAndPosition) {
  auto naive = [](const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    }
    return s.size();
  };
  const char specials[] = {'"', '\\', '\0', '\x1f', '\x7f' /* plain */, '\x80', '\xff'};
  for (std::size_t n = 0; n <= 48; ++n) {
    const std::string plain(n, 'a');
    ASSERT_EQ(json_text::firstSpecial(plain.data(), n), n) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const char special : specials) {
        std::string s = plain;
        s[at] = special;
        if (at + 1 < n) s[n - 1] = '"';  // a later special must not be taken for the first
        ASSERT_EQ(json_text::firstSpecial(s.data(), n), naive(s)) << n << " " << at << " " << int(special);
      }
    }
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i % 26));
    std::string copy(n + 2, '#');
    json_text::copyText(copy.data() + 1, text.data(), n);
    ASSERT_EQ(copy, "#" + text + "#") << n;
  }
}
