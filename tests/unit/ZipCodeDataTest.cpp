// The geocoder's data file: what the build's writer makes, read back by the
// SDK's reader, checked against the k-d tree over the package's own table,
// and every way a file on disk can be damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZipCodeDataWriter.h"
#include "ZipCodeReferenceIndex.h"
#include "ZipCodeSource.h"
#include "platform/posix/ZipCodeData.h"
#include "platform/posix/ZipCodeGeocoder.h"
#include "support/ScratchDir.h"

using namespace murro;
namespace zd = murro::zipcode_data;

namespace {

// Returns an empty string when the file cannot be opened, so callers learn of it only from the
// parse that follows.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture is found through MURRO_SOURCE_DIR, not through the working directory.
const std::string kTinyCodesJs = std::string(MURRO_SOURCE_DIR) + "/tests/fixtures/tiny-codes.js";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
// returns an empty list, so the caller's later checks fail.
std::vector<ZipCodeEntry> tinyEntries() {
  auto source = parseZipCodeSource(readFile(kTinyCodesJs));
  EXPECT_TRUE(source) << (source ? "" : source.error());
  return source ? source.value().entries : std::vector<ZipCodeEntry>{};
}

// Follows the same pattern as tinyEntries, giving an empty string when writing fails.
std::string tinyFile() {
  auto bytes = writeZipCodeData(tinyEntries());
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
  return bytes ? bytes.value() : std::string();
}

// Writes little-endian: byte at + i gets bits 8i to 8i + 7, so 0x01020304 becomes 04 03 02 01. It
// writes in place and needs at + 4 to be within the string.
void putU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A damaged file whose checksum was made to match again, as a file written
// wrongly (rather than damaged afterwards) would carry.
std::string resealed(std::string bytes) {
  // Recomputes the checksum over the damaged bytes and writes it at its offset. Parsing then gets
  // past the checksum to the structural check each case aims at.
  putU32(bytes, zd::kChecksumOffset, zd::checksum(bytes));
  return bytes;
}

// Records follow the header back to back. For the 12-entry tiny file, recordAt(12) is the first
// byte after the last record.
std::size_t recordAt(std::size_t i) { return zd::kHeaderSize + i * zd::kRecordSize; }

TEST(ZipCodeDataTest, TheSourceKeepsOnlyWhatTheFileCanHold) {
  auto source = parseZipCodeSource(readFile(kTinyCodesJs));
  ASSERT_TRUE(source) << source.error();
  // Twelve entries are kept and one is skipped.
  EXPECT_EQ(source.value().entries.size(), 12u);
  EXPECT_EQ(source.value().skipped, 1u) << "the Canadian entry";

  const std::pair<const char*, const char*> bad[] = {
      {"module.exports = {}", "no ZIP-code table"},
      {"exports.codes = {\"10001\":{\"zip\":\"10001\",\"latitude\":40.7", "does not parse"},
      {"exports.codes = {\"1\":{\"zip\":\"1\",\"latitude\":40,\"longitude\":-70,\"state\":\"NY\",\"country\":\"US\"}}",
       "no usable ZIP code"},
  };
  // Each broken source must fail with a message naming its fault.
  for (const auto& [text, message] : bad) {
    auto parsed = parseZipCodeSource(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find(message), std::string::npos) << parsed.error();
  }
}

TEST(ZipCodeDataTest, CodesNamingNoPlaceOnUsGroundAreLeftOut) {
  // As the package writes them: military post offices centred on a capital
  // abroad or on 0,0, a freely associated state, a code whose longitude lost
  // its sign; and the places of the states and territories, kept.
  const struct {
    const char *zip, *state, *city;
    double lat, lon;
    bool kept;
  } cases[] = {
      {"09714", "AE", "Apo", 50.8504, 4.3488, false},    // Brussels
      {"09715", "AE", "Dpo", 52.0826, 4.315, false},     // The Hague
      {"96205", "AP", "Apo", 37.5339, 126.9775, false},  // Seoul
      {"34001", "AA", "Apo", 0, 0, false},               // no centre at all
      {"34002", "AA", "Apo", 25.77, -80.19, false},      // centred in Miami, still no place
      {"96940", "PW", "Palau", 7.5, 134.5, false},       // another country
      {"10200", "NY", "New York", 40.77, 73.95, false},  // in Kyrgyzstan
      {"60601", "IL", "Chicago", 41.8858, -87.6181, true},
      {"99501", "AK", "Anchorage", 61.2116, -149.8761, true},
      {"96813", "HI", "Honolulu", 21.3172, -157.8573, true},
      {"00901", "PR", "San Juan", 18.4655, -66.1057, true},
      {"00802", "VI", "St Thomas", 18.3419, -64.9307, true},
      {"96910", "GU", "Hagatna", 13.4757, 144.7489, true},
      {"96950", "MP", "Saipan", 15.1833, 145.75, true},
      {"96799", "AS", "Pago Pago", -14.2781, -170.7025, true},
      {"96898", "HI", "Wake Island", 19.2836, 166.6419, true},
  };
  std::string text = "exports.codes = {";
  std::vector<std::string> expected;
  // A comma goes before every entry but the first, which is found by the text still ending in '{'.
  // std::to_string prints coordinates with six decimals.
  for (const auto& c : cases) {
    text += std::string(text.back() == '{' ? "" : ",") + "\"" + c.zip + "\":{\"zip\":\"" + c.zip +
            "\",\"latitude\":" + std::to_string(c.lat) + ",\"longitude\":" + std::to_string(c.lon) + ",\"city\":\"" +
            c.city + "\",\"state\":\"" + c.state + "\",\"country\":\"US\"}";
    if (c.kept) expected.push_back(c.zip);
  }
  text += "};";
  auto source = parseZipCodeSource(text);
  ASSERT_TRUE(source) << source.error();
  std::vector<std::string> kept;
  for (const auto& e : source.value().entries) kept.push_back(e.zip);
  // Kept codes come out in input order.
  EXPECT_EQ(kept, expected);
  // Of 16 cases, 9 are kept and 7 are counted as skipped.
  EXPECT_EQ(source.value().skipped, std::size(cases) - expected.size());
}

TEST(ZipCodeDataTest, WhatTheWriterMakesTheReaderAnswersFrom) {
  const auto entries = tinyEntries();
  const std::string bytes = tinyFile();
  auto data = ZipCodeData::parse(bytes);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data.value().size(), entries.size());
  for (const auto& e : entries) {
    const auto match = data.value().nearest(e.latitude, e.longitude);
    // Each entry's own centroid must answer within 5 cm.
    EXPECT_LT(match.distanceMetres, 0.05) << e.zip;
    if (e.zip == "10098") {
      EXPECT_EQ(match.zip, "10072") << "a shared centroid answers with the lowest ZIP code";
      EXPECT_EQ(match.city, "Philip Morris");
      continue;
    }
    EXPECT_EQ(match.zip, e.zip);
    EXPECT_EQ(match.city, e.city);
    EXPECT_EQ(match.state, e.state);
  }
  EXPECT_EQ(data.value().nearest(38.4, -105.2).city, "Cañon City");
  // The ZIP comes back as text with its leading zero, even though a record keeps it as a 32-bit
  // number.
  EXPECT_EQ(data.value().nearest(44.0, -71.0).zip, "04101") << "leading zero kept";
  // About 1.2 km from 60601's centroid.
  EXPECT_NEAR(data.value().nearest(41.8858, -87.6036).distanceMetres, 1200, 10);

  // The same entries in another order make the same file.
  auto reversed = entries;
  std::reverse(reversed.begin(), reversed.end());
  // Reversed input must give the identical file, so the writer sets the record order itself.
  auto again = writeZipCodeData(reversed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), bytes);
}

TEST(ZipCodeDataTest, TheWriterRefusesWhatTheFileCannotHold) {
  const ZipCodeEntry good{"10001", "New York", "NY", 40.7484, -73.9967};
  const std::pair<const char*, std::function<void(ZipCodeEntry&)>> cases[] = {
      {"four-digit ZIP", [](ZipCodeEntry& e) { e.zip = "1000"; }},
      {"lower-case state", [](ZipCodeEntry& e) { e.state = "ny"; }},
      {"long city", [](ZipCodeEntry& e) { e.city = std::string(256, 'a'); }},
      {"control character", [](ZipCodeEntry& e) { e.city = "New\nYork"; }},
      {"latitude beyond the pole", [](ZipCodeEntry& e) { e.latitude = 90.5; }},
      {"no longitude", [](ZipCodeEntry& e) { e.longitude = std::nan(""); }},
  };
  for (const auto& [why, damage] : cases) {
    ZipCodeEntry e = good;
    damage(e);
    // The damaged entry is paired with a good one, so a refusal shows that one bad entry fails the
    // whole file.
    EXPECT_FALSE(writeZipCodeData({good, e})) << why;
  }
  // An empty entry list is refused too.
  EXPECT_FALSE(writeZipCodeData({}));
}

TEST(ZipCodeDataTest, ADamagedFileIsRefusedWithWhatIsWrong) {
  const std::string good = tinyFile();
  ASSERT_TRUE(ZipCodeData::parse(good));
  // The string pool begins right after the twelve records, so the cases below that use poolAt
  // change the pool's first byte.
  const std::size_t poolAt = recordAt(12);
  struct Case {
    const char* why;
    std::function<std::string(std::string)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"empty", [](std::string) { return std::string(); }, "empty"},
      {"cut inside the header", [](std::string b) { return b.substr(0, 10); }, "truncated"},
      {"header only", [](std::string b) { return b.substr(0, zd::kHeaderSize); }, "truncated"},
      {"cut inside the records", [](std::string b) { return b.substr(0, recordAt(5) + 7); }, "truncated"},
      {"last byte missing", [](std::string b) { return b.substr(0, b.size() - 1); }, "truncated"},
      {"a byte too many", [](std::string b) { return b + "x"; }, "1 bytes follow"},
      {"not this format", [](std::string) { return readFile(kTinyCodesJs); }, "wrong magic"},
      {"another version", [](std::string b) { return putU32(b, 8, 2), b; }, "format version 2"},
      {"another record size", [](std::string b) { return putU32(b, 12, 32), b; }, "records of 32 bytes"},
      {"no records", [](std::string b) { return putU32(b, 16, 0), b; }, "no ZIP code"},
      {"absurd record count", [](std::string b) { return putU32(b, 16, 0xFFFFFFFFu), b; }, "absurd record count"},
      {"one record more than there is", [](std::string b) { return putU32(b, 16, 13), b; }, "truncated"},
      {"absurd pool size", [](std::string b) { return putU32(b, 20, 0xFFFFFFF0u), b; }, "absurd string pool"},
      {"reserved field set", [](std::string b) { return putU32(b, 28, 1), b; }, "reserved header field"},
      {"a record's byte changed", [](std::string b) { return b[recordAt(3) + 1] ^= 0x10, b; }, "checksum"},
      {"a city's byte changed", [poolAt](std::string b) { return b[poolAt] ^= 0x01, b; }, "checksum"},
      {"checksum changed", [](std::string b) { return b[zd::kChecksumOffset] ^= 0x01, b; }, "checksum"},
      // Written wrongly rather than damaged: the checksum matches.
      {"split axis 3", [](std::string b) { return b[recordAt(2) + 23] = 3, resealed(b); }, "split axis"},
      {"six-digit ZIP", [](std::string b) { return putU32(b, recordAt(4) + 16, 100000), resealed(b); },
       "more than five digits"},
      {"lower-case state", [](std::string b) { return b[recordAt(1) + 21] = 'n', resealed(b); }, "state"},
      {"city beyond the pool", [](std::string b) { return putU32(b, recordAt(0) + 12, 1u << 30), resealed(b); },
       "outside the string pool"},
      {"city running past the pool", [](std::string b) { return b[recordAt(11) + 20] = '\xFF', resealed(b); },
       "outside the string pool"},
      {"city not UTF-8", [poolAt](std::string b) { return b[poolAt] = '\xFF', resealed(b); }, "clean UTF-8"},
      {"city with a control character", [poolAt](std::string b) { return b[poolAt] = '\x07', resealed(b); },
       "clean UTF-8"},
      {"not on the unit sphere",
       [](std::string b) {
         // Zeroing the record's first three 32-bit values puts a zero vector where a position on
         // the unit sphere belongs.
         return putU32(b, recordAt(6), 0), putU32(b, recordAt(6) + 4, 0), putU32(b, recordAt(6) + 8, 0), resealed(b);
       },
       "unit sphere"},
  };
  // Cases up to the checksum ones are refused for what they break directly. The resealed cases
  // pass the checksum, so the named structural check must catch them. Every message stays under
  // 200 characters.
  for (const auto& c : cases) {
    auto parsed = ZipCodeData::parse(c.damage(good));
    ASSERT_FALSE(parsed) << c.why;
    EXPECT_NE(parsed.error().find(c.message), std::string::npos) << c.why << ": " << parsed.error();
    EXPECT_LT(parsed.error().size(), 200u) << c.why;
  }
}

TEST(ZipCodeDataTest, RecordsOutOfTreeOrderAreRefused) {
  const std::string good = tinyFile();
  // The root splits the records; give the first record (in its lower half)
  // the position of the last one (in its upper half): still a point on the
  // sphere, still a checksum that matches, but a search would pass it by.
  std::string bad = good;
  // A record's first 12 bytes hold its position, and record 11's position overwrites record 0's.
  bad.replace(recordAt(0), 12, good.substr(recordAt(11), 12));
  // The file is resealed so that only the tree-order check can refuse it.
  auto parsed = ZipCodeData::parse(resealed(bad));
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("k-d tree order"), std::string::npos) << parsed.error();
}

TEST(ZipCodeDataTest, EveryCutAndEverySingleByteChangeIsCaught) {
  const std::string good = tinyFile();
  // Every strict prefix, from 0 bytes up to one byte short, must be refused.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ZipCodeData::parse(good.substr(0, n))) << n;
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // XOR with 0x5A flips four bits of byte i. Every such single-byte change must be refused,
    // including one inside the checksum.
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    EXPECT_FALSE(ZipCodeData::parse(bad)) << i;
  }
}

TEST(ZipCodeDataTest, LoadNamesThePathAndWhyItCannotBeRead) {
  murro::testing::ScratchDir scratch;
  // A good file loads first, so the two failures below come from the path, not the content.
  scratch.write("tiny.bin", tinyFile());
  ASSERT_TRUE(ZipCodeData::load(scratch.file("tiny.bin")));
  const std::pair<std::string, const char*> cases[] = {
      {scratch.file("absent.bin"), "No such file"},
      {scratch.path(), "not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    auto loaded = ZipCodeData::load(path);
    ASSERT_FALSE(loaded) << path;
    // The message starts with the path followed by ": ".
    EXPECT_EQ(loaded.error().rfind(path + ": ", 0), 0u) << loaded.error();
    EXPECT_NE(loaded.error().find(message), std::string::npos) << loaded.error();
  }
}

// The build's file against the k-d tree over the package's own table, as the
// geocoder looked up before: the same distance everywhere (the file keeps
// positions to about 6 mm), and the same ZIP code unless two are equally near.
TEST(ZipCodeDataTest, TheBuildsFileAnswersAsTheTableDoes) {
  // MURRO_ZIPCODES_JS names the package's full table, which must be present before this test can
  // run.
  auto source = parseZipCodeSource(readFile(MURRO_ZIPCODES_JS));
  ASSERT_TRUE(source) << source.error() << " (run scripts/setup)";
  const std::size_t entries = source.value().entries.size();
  const ZipCodeReferenceIndex reference(std::move(source).value().entries);
  auto data = ZipCodeData::load(defaultGeocoderDataPaths().back());
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data.value().size(), entries);
  EXPECT_GT(entries, 40000u);

  std::map<std::string, const ZipCodeEntry*> byZip;
  // Maps each ZIP to its table entry, so any answered ZIP can be checked against the table's city
  // and state.
  for (const auto& e : reference.entries()) byZip[e.zip] = &e;

  // A fixed seed makes the 20000 sample points the same on every run. They cover latitudes 18 to
  // 72 and longitudes −180 to −64.
  std::mt19937 random(20270115);
  std::uniform_real_distribution<double> latitude(18, 72), longitude(-180, -64);
  int sharedCentroids = 0;
  for (int i = 0; i < 20000; ++i) {
    const double lat = latitude(random), lon = longitude(random);
    const auto expected = reference.nearest(lat, lon);
    const auto got = data.value().nearest(lat, lon);
    // Distances must agree to within 5 cm even when the ZIPs differ.
    ASSERT_NEAR(got.distanceMetres, expected.distanceMetres, 0.05) << lat << "," << lon;
    ASSERT_EQ(byZip.count(got.zip), 1u) << got.zip;
    const ZipCodeEntry& answered = *byZip[got.zip];
    EXPECT_EQ(got.city, answered.city);
    EXPECT_EQ(got.state, answered.state);
    // A different ZIP is allowed only if it is lower and has exactly the same coordinates as the
    // tree's answer.
    if (got.zip != expected.entry->zip) {
      // Some four thousand ZIP codes share their centroid with another: the
      // file answers with the lowest, the tree with any of them.
      ++sharedCentroids;
      EXPECT_LT(got.zip, expected.entry->zip);
      EXPECT_EQ(answered.latitude, expected.entry->latitude);
      EXPECT_EQ(answered.longitude, expected.entry->longitude);
    }
  }
  EXPECT_LT(sharedCentroids, 4000);
  // Every 97th table entry is looked up at its own centroid. The answer may be a lower ZIP sharing
  // that centroid, never a higher one.
  for (std::size_t i = 0; i < reference.entries().size(); i += 97) {
    const auto& e = reference.entries()[i];
    const auto got = data.value().nearest(e.latitude, e.longitude);
    EXPECT_LE(got.zip, e.zip);
    EXPECT_LT(got.distanceMetres, 0.05);
  }
}

}  // namespace
