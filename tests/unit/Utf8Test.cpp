// The one UTF-8 repair rule, on the inputs both earlier repairs (the property
// list writer's and the configuration trace's) were tested with, and on the
// inputs where they differed: a sequence cut short is one U+FFFD, not one per
// byte. Python's decoder, which repairs the same way, is the oracle for the
// standard's own example.
#include <gtest/gtest.h>

#include <string>

#include "base/Utf8.h"

namespace murro {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string in;
  std::string out;
};

const Utf8Case kUtf8Cases[] = {
    // As the property list writer was tested.
    {"\xff\xfe"
     "abc",
     kFffd + kFffd + "abc"},
    {"ok \xC3", "ok " + kFffd},               // cut short at the end
    {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // a lone surrogate
    {"\xC0\xAF", kFffd + kFffd},              // overlong '/'
    {"caf\xC3\xA9", "caf\xC3\xA9"},           // valid stays
    // As the configuration trace was tested.
    {"{\"x\": \"\xFF\xC3\"}", "{\"x\": \"" + kFffd + kFffd + "\"}"},
    // Where the property list writer gave one U+FFFD per byte.
    {"\xE2\x82"
     "x",
     kFffd + "x"},
    {"\xF0\x9F\x98", kFffd},
    {"\xF0\x9F\x98"
     "\xF0\x9F\x98\x80",
     kFffd + "\xF0\x9F\x98\x80"},
    // The standard's example of maximal subparts.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
    // Past U+10FFFF, an overlong three-byte form, a lead byte that never leads.
    {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"\xE0\x80\x80", kFffd + kFffd + kFffd},
    {"\xF5\x80", kFffd + kFffd},
    {"a\x80"
     "b",
     "a" + kFffd + "b"},
    // Well-formed text of every length stays byte for byte, NUL included.
    {"", ""},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
    {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
};

TEST(Utf8Test, RepairReplacesEachMaximalSubpartOnce) {
  for (const auto& c : kUtf8Cases) {
    EXPECT_EQ(repairedUtf8(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(isWellFormedUtf8(c.in), c.in == c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(isWellFormedUtf8(repairedUtf8(c.in))) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace murro
