/*
 * Tests the json_text helpers. firstSpecial and copyText are compared with a byte-by-byte scan at
 * every length up to 48. escapeInto and escaped are checked against expected output, with and
 * without UTF-8 checking. unescaped is checked against expected decodings and refusals. A random
 * round trip feeds escaped text back through nlohmann::json and through unescaped. escapedChecked
 * sizes a buffer with maxEscapedSize, lets escapeInto write into it, and trims to the returned end
 * pointer; a null end means the text was refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "base/JsonText.h"

using namespace murro;

// Texts are checked and copied in blocks that overlap at the end; every
// length around the block sizes, with the odd byte at every position, must
// give what a byte-by-byte scan gives.
TEST(JsonTextTest, FirstSpecialAndCopyMatchAPlainScanAtEveryLengthAndPosition) {
  // Reference scan: the index of the first control byte, byte at or above 0x80, quote or
  // backslash, or s.size() when there is none.
  auto naive = [](const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    }
    return s.size();
  };
  const char specials[] = {'"', '\\', '\0', '\x1f', '\x7f' /* plain */, '\x80', '\xff'};
  // Lengths run from the empty text to 48, so each length on either side of a block boundary is
  // tried.
  for (std::size_t n = 0; n <= 48; ++n) {
    const std::string plain(n, 'a');
    // A text with no special byte must report its full length n, including n = 0.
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
    // A '#' guard on each side of the destination turns any copy that writes before the start or
    // past n bytes into a changed guard.
    std::string copy(n + 2, '#');
    json_text::copyText(copy.data() + 1, text.data(), n);
    ASSERT_EQ(copy, "#" + text + "#") << n;
  }
}

namespace {

std::optional<std::string> escapedChecked(std::string_view s) {
  // Every byte of the buffer is written by the string constructor. escapeInto returns one past the
  // last byte written, or null when kChecked finds ill-formed UTF-8.
  std::string out(json_text::maxEscapedSize(s.size()), '\0');
  char* end = json_text::escapeInto(out.data(), s, json_text::Utf8Bytes::kChecked);
  if (!end) return std::nullopt;
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace

TEST(JsonTextTest, EscapingWritesTheShortEscapesAndRefusesOnlyIllFormedUtf8WhenChecking) {
  // `checked` is what escapedChecked must give. `kept` is what escaped must give; in these cases
  // it never refuses and copies ill-formed bytes through unchanged.
  struct Case {
    std::string text;
    std::optional<std::string> checked;  // none: refused
    std::string kept;
  };
  const Case cases[] = {
      {"plain text of some length", "plain text of some length", "plain text of some length"},
      {"", "", ""},
      {"a\"b\\c/d", "a\\\"b\\\\c/d", "a\\\"b\\\\c/d"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t"},
      {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f", "\\u0000\\u0001\\u001f\x7f"},
      {"caf\xc3\xa9 \xf0\x9f\x8c\x8d", "caf\xc3\xa9 \xf0\x9f\x8c\x8d", "caf\xc3\xa9 \xf0\x9f\x8c\x8d"},
      {"bad \xff byte", std::nullopt, "bad \xff byte"},
      {"overlong \xc0\xaf", std::nullopt, "overlong \xc0\xaf"},
      {"surrogate \xed\xa0\x80", std::nullopt, "surrogate \xed\xa0\x80"},
      {"cut short \xe2\x82", std::nullopt, "cut short \xe2\x82"},
      {"long enough to take the block path before a quote\" and after",
       "long enough to take the block path before a quote\\\" and after",
       "long enough to take the block path before a quote\\\" and after"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedChecked(c.text), c.checked) << c.text;
    EXPECT_EQ(json_text::escaped(c.text), c.kept) << c.text;
  }
}

TEST(JsonTextTest, UnescapingDecodesEveryEscapeJoinsSurrogatePairsAndRefusesMalformedOnes) {
  struct Case {
    std::string raw;
    std::optional<std::string> text;  // none: refused
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
      {"s\\u005fkey", "s_key"},
      {"\\u00E9\\u00e9", "\xc3\xa9\xc3\xa9"},
      {"\\ud83c\\udf0d", "\xf0\x9f\x8c\x8d"},
      {"\\ud83c alone", "\xef\xbf\xbd alone"},
      {"\\udf0d alone", "\xef\xbf\xbd alone"},
      {"\\ud83c\\u0041",
       "\xef\xbf\xbd"
       "A"},
      {"raw \xff kept", "raw \xff kept"},
      {"\\x", std::nullopt},
      {"\\u12", std::nullopt},
      {"\\u12g4", std::nullopt},
      {"ends in \\", std::nullopt},
      {"\\ud83c\\u12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text::unescaped(c.raw), c.text) << c.raw;
}

// The escaper's output read by an independent JSON reader gives back the
// text, and the unescaper agrees with that reader on it.
TEST(JsonTextTest, EscapedTextsReadBackThroughAnotherJsonReaderAndTheUnescaper) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "/",
                                "\n",
                                std::string(1, '\0'),
                                "\x1f",
                                "\x7f",
                                "\xc3\xa9",
                                "\xe2\x82\xac",
                                "\xf0\x9f\x8c\x8d",
                                "plain words ",
                                "0123456789abcdef"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // From 0 to 23 pieces, so the empty text also occurs.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    const auto escaped = escapedChecked(text);
    // Every piece is well-formed UTF-8, so checking must never refuse, and both modes must then
    // agree.
    ASSERT_TRUE(escaped) << text;
    ASSERT_EQ(json_text::escaped(text), *escaped);
    // Quoting the escaped text makes a JSON string literal for the other reader to parse.
    ASSERT_EQ(nlohmann::json::parse("\"" + *escaped + "\"").get<std::string>(), text);
    ASSERT_EQ(json_text::unescaped(*escaped), text);
  }
}
