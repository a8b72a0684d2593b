// The bucket's reader on objects made of what the SDK really writes (event
// lines from its serialiser, compressed by its Zipper), whole and damaged:
// it keeps every intact member and every whole line, and counts the rest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "UploadedObjectReader.h"
#include "events/Zipper.h"
#include "support/EventFileFixtures.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::TestSandbox;

struct Member {
  std::string bytes;
  std::vector<std::string> ids;  // the correlation ids of its lines, in order
};

// One compressed event file of `lines` location lines along a street, as
// the Zipper writes it.
Member zippedFile(TestSandbox& sandbox, const std::string& tag, int lines) {
  Member member;
  std::string text;
  for (int n = 0; n < lines; ++n) {
    testing::LocationLine line;
    line.latitude += 0.000137 * n;
    line.longitude -= 0.000291 * n;
    line.hacc = 5 + n % 7;
    line.correlationId = tag + "-" + std::to_string(n);
    member.ids.push_back(line.correlationId);
    text += testing::locationLine(line);
  }
  const std::string path = sandbox.dir() + "/edz_" + tag + ".gz";
  EXPECT_TRUE(Zipper().compress(Bytes(text.begin(), text.end()), "test", path));
  member.bytes = testing::readFileText(path);
  return member;
}

// The ids of the whole lines Python's zlib, a reader of its own, inflates
// from a member cut short.
std::vector<std::string> idsPythonReadsBeforeTheCut(TestSandbox& sandbox, const std::string& cut) {
  const std::string path = sandbox.dir() + "/cut.gz";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cut;
  const auto read = testing::runCommand(
      "/usr/bin/python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompressobj(31).decompress("
      "open(sys.argv[1], \"rb\").read()))' '" +
      path + "'");
  EXPECT_EQ(read.status, 0) << read.output;
  std::vector<std::string> ids;
  const std::string& text = read.output;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    ids.push_back(nlohmann::json::parse(text.substr(at, nl - at))["details"]["correlation_id"].get<std::string>());
  return ids;
}

std::vector<std::string> objectIds(const UploadedObject& object) {
  std::vector<std::string> out;
  for (const auto& event : object.events) out.push_back(event["details"].value("correlation_id", ""));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UploadedObjectReaderTest, RecoversEveryIntactMemberAndWholeLineAndCountsTheDamage) {
  TestSandbox sandbox;
  // Enough lines that a cut halfway leaves some whole: the first line takes
  // a good part of a member's bytes, the rest refer back to it.
  const Member a = zippedFile(sandbox, "A", 60), b = zippedFile(sandbox, "B", 60), c = zippedFile(sandbox, "C", 60),
               d = zippedFile(sandbox, "D", 60);
  // B with a byte of its deflate data changed, and B with a wrong CRC-32.
  std::string flipped = b.bytes, badCrc = b.bytes;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x01);
  // B cut short as a file truncated before it was sent, D as an object cut short.
  const std::string cutB = b.bytes.substr(0, b.bytes.size() / 2), cutD = d.bytes.substr(0, d.bytes.size() * 3 / 4);
  const auto cutBIds = idsPythonReadsBeforeTheCut(sandbox, cutB), cutDIds = idsPythonReadsBeforeTheCut(sandbox, cutD);
  // Cut where some lines were whole and some not, so keeping them shows.
  ASSERT_FALSE(cutBIds.empty());
  ASSERT_LT(cutBIds.size(), b.ids.size());
  ASSERT_FALSE(cutDIds.empty());
  ASSERT_LT(cutDIds.size(), d.ids.size());
  const std::string garbage = "a text where a compressed file should have been\n";
  const std::string header("\x1F\x8B\x08", 3);
  const auto A = a.bytes.size(), B = b.bytes.size();

  struct Case {
    const char* name;
    std::string object;
    std::vector<std::string> ids;
    std::size_t damagedMembers;
    std::size_t unreadableBytes;
    std::string error;  // what the error begins with
  };
  const Case cases[] = {
      {"healthy", a.bytes + b.bytes + c.bytes, a.ids + b.ids + c.ids, 0, 0, ""},
      {"corrupt member in the middle", a.bytes + flipped + c.bytes, a.ids + c.ids, 1, B, "corrupt at byte "},
      {"wrong CRC in the middle", a.bytes + badCrc + c.bytes, a.ids + c.ids, 1, B,
       "corrupt at byte " + std::to_string(A + B - 4) + ": incorrect data check"},
      {"cut-short member in the middle", a.bytes + cutB + c.bytes, a.ids + cutBIds + c.ids, 1, cutB.size(),
       "truncated at byte " + std::to_string(A + cutB.size())},
      {"cut-short last member", a.bytes + b.bytes + cutD, a.ids + b.ids + cutDIds, 1, cutD.size(),
       "truncated at byte " + std::to_string(A + B + cutD.size())},
      {"cut-short first member", cutB + a.bytes, cutBIds + a.ids, 1, cutB.size(),
       "truncated at byte " + std::to_string(cutB.size())},
      {"two damaged members in a row", a.bytes + cutB + flipped + c.bytes, a.ids + cutBIds + c.ids, 2, cutB.size() + B,
       "truncated at byte " + std::to_string(A + cutB.size())},
      {"garbage before", garbage + a.bytes + b.bytes, a.ids + b.ids, 0, garbage.size(), "not gzip at byte 0"},
      {"garbage between", a.bytes + garbage + b.bytes, a.ids + b.ids, 0, garbage.size(),
       "not gzip at byte " + std::to_string(A)},
      {"garbage after", a.bytes + b.bytes + garbage, a.ids + b.ids, 0, garbage.size(),
       "not gzip at byte " + std::to_string(A + B)},
      {"a header and nothing more", a.bytes + header, a.ids, 1, 3, "truncated at byte " + std::to_string(A + 3)},
      {"all garbage", garbage, {}, 0, garbage.size(), "not gzip at byte 0"},
      {"empty", "", {}, 0, 0, "no data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto object = decodeUploadedObject(c.name, c.object);
    EXPECT_EQ(object.key, c.name);
    EXPECT_EQ(object.bytes, c.object.size());
    EXPECT_EQ(objectIds(object), c.ids);
    EXPECT_EQ(object.badLines, 0u);  // a line cut in two is no event, nor a bad line
    EXPECT_EQ(object.damagedMembers, c.damagedMembers);
    EXPECT_EQ(object.unreadableBytes, c.unreadableBytes);
    EXPECT_EQ(object.error.substr(0, c.error.size()), c.error) << object.error;
    EXPECT_EQ(object.error.empty(), c.error.empty()) << object.error;
  }
}

TEST(UploadedObjectReaderTest, ObjectsInflatingBeyondTheLimitKeepWhatCameBefore) {
  TestSandbox sandbox;
  const Member a = zippedFile(sandbox, "A", 5), b = zippedFile(sandbox, "B", 5);
  const auto text = Zipper::gunzip(Bytes(a.bytes.begin(), a.bytes.end()));
  ASSERT_TRUE(text);
  const auto object = decodeUploadedObject("big", a.bytes + b.bytes, text->size() + 10);
  EXPECT_EQ(objectIds(object), a.ids);
  EXPECT_EQ(object.damagedMembers, 0u);
  EXPECT_EQ(object.unreadableBytes, b.bytes.size());
  EXPECT_EQ(object.error, "inflates beyond " + std::to_string(text->size() + 10) + " bytes");
}

// The uploader's check before a file joins a payload: every cut of a real
// file is caught, as is anything after its last member.
TEST(UploadedObjectReaderTest, TheUploadCheckRefusesEveryCutAndAnythingTrailing) {
  TestSandbox sandbox;
  const Member a = zippedFile(sandbox, "A", 3), b = zippedFile(sandbox, "B", 3);
  EXPECT_TRUE(Zipper::checkGzip(a.bytes));
  EXPECT_TRUE(Zipper::checkGzip(a.bytes + b.bytes));
  for (std::size_t cut = 1; cut < a.bytes.size(); ++cut) {
    const auto checked = Zipper::checkGzip(std::string_view(a.bytes).substr(0, cut));
    ASSERT_FALSE(checked) << cut;
    EXPECT_EQ(checked.error(), "truncated at byte " + std::to_string(cut));
  }
  struct Case {
    const char* name;
    std::string data;
    std::string error;  // what the error begins with
  };
  std::string wrongLength = a.bytes;
  wrongLength.back() = static_cast<char>(wrongLength.back() ^ 0x01);
  const Case cases[] = {
      {"empty", "", "empty: no gzip member"},
      {"text", "{\"not\":\"gzip\"}\n", "not gzip at byte 0"},
      {"trailing text", a.bytes + "x\n", "not gzip at byte " + std::to_string(a.bytes.size())},
      {"trailing zeros", a.bytes + std::string(8, '\0'), "not gzip at byte " + std::to_string(a.bytes.size())},
      {"wrong length", wrongLength, "corrupt at byte " + std::to_string(a.bytes.size()) + ": incorrect length check"},
  };
  for (const auto& c : cases) {
    const auto checked = Zipper::checkGzip(c.data);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().substr(0, c.error.size()), c.error) << c.name << ": " << checked.error();
  }
}

}  // namespace
}  // namespace murro
