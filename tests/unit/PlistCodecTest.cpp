#include "platform/PlistCodec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "ChildProcess.h"
#include "platform/KeyedArchive.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using testing::ScratchDir;

Date micros(std::int64_t us) { return Date(std::chrono::microseconds(us)); }

PlistValue richDocument() {
  return PlistValue(PlistDict{
      {"flag", PlistValue(true)},
      {"count", PlistValue(std::int64_t{42})},
      {"negative", PlistValue(std::int64_t{-7})},
      {"ratio", PlistValue(0.1)},
      {"name", PlistValue("héllo ☃ 😀")},
      {"when", PlistValue(dateFromUnixSeconds(1767225600.5))},
      {"blob", PlistValue(Bytes{0, 1, 2, 0, 255})},
      {"list", PlistValue(PlistArray{PlistValue(1), PlistValue("two"), PlistValue(PlistDict{})})},
      {"nested", PlistValue(PlistDict{{"inner", PlistValue(PlistArray{})}})},
  });
}

// Binary documents carry every value exactly; XML keeps dates to the second.
TEST(PlistCodec, BinaryRoundTripIsExact) {
  const std::vector<PlistValue> cases = {
      richDocument(),
      PlistValue(std::numeric_limits<std::int64_t>::min()),
      PlistValue(std::numeric_limits<std::int64_t>::max()),
      PlistValue(std::int64_t{-1}),
      PlistValue(-0.0),
      PlistValue(1e300),
      PlistValue(""),
      PlistValue(Bytes{}),
      PlistValue(PlistArray{}),
  };
  for (const auto& value : cases) {
    auto decoded = plist::decode(plist::encodeBinary(value));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), value) << plist::encodeXml(value);
  }
}

TEST(PlistCodec, DatesKeepEveryMicrosecondInBinary) {
  // libplist's own date getter loses a microsecond on most of these.
  const std::int64_t reference = kReferenceDateOffsetSeconds * 1000000;
  const std::vector<std::int64_t> instants = {
      1767225600007919,    // 2026, odd microseconds
      1700000000123457,    //
      reference - 750000,  // just before the property-list epoch
      reference + 1,       // just after it
      -100750000,          // before 1970
      reference - 1,       //
      1767225600999999,    //
  };
  for (std::int64_t us : instants) {
    auto decoded = plist::decode(plist::encodeBinary(PlistValue(PlistArray{PlistValue(micros(us))})));
    ASSERT_TRUE(decoded.ok());
    const Date* d = (*decoded.value().asArray())[0].asDate();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->time_since_epoch().count(), us);
  }
}

TEST(PlistCodec, XmlRoundTrip) {
  PlistDict doc = *richDocument().asDict();
  doc["when"] = PlistValue(dateFromUnixSeconds(1767225600));
  doc["min"] = PlistValue(std::numeric_limits<std::int64_t>::min());
  const std::string xml = plist::encodeXml(PlistValue(doc));
  EXPECT_NE(xml.find("<plist"), std::string::npos);
  auto decoded = plist::decode(xml);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), PlistValue(doc));
}

TEST(PlistCodec, InvalidUtf8IsRepairedSoTheDocumentStaysReadable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\xff\xfe"
       "abc",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "abc"},
      {"ok \xC3", "ok \xEF\xBF\xBD"},                            // cut short
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // valid stays
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},  // cut short mid-text: one U+FFFD
  };
  for (const auto& c : cases) {
    const PlistValue doc(PlistDict{{c.in, PlistValue(c.in)}});
    for (const Bytes& encoded : {plist::encodeBinary(doc), [&] {
                                   const std::string x = plist::encodeXml(doc);
                                   return Bytes(x.begin(), x.end());
                                 }()}) {
      auto decoded = plist::decode(encoded);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(decoded.value(), PlistValue(PlistDict{{c.out, PlistValue(c.out)}}));
    }
  }
}

TEST(PlistCodec, EncodesDeterministically) {
  EXPECT_EQ(plist::encodeBinary(richDocument()), plist::encodeBinary(richDocument()));
}

TEST(PlistCodec, RefusesGarbage) {
  const std::vector<std::string> cases = {
      "",
      "garbage",
      "bplist00",
      std::string("bplist00") + std::string(40, '\0'),
      std::string("bplist00") + std::string(64, '\xff'),
      "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
      "<plist version=\"1.0\"><integer>12</string></plist>",
      std::string(1000, '<'),
  };
  for (const auto& input : cases) {
    EXPECT_FALSE(plist::decode(input).ok()) << input;
  }
}

TEST(PlistCodec, EveryTruncationOfABinaryDocumentFails) {
  const Bytes full = plist::encodeBinary(richDocument());
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(plist::decode(Bytes(full.begin(), full.begin() + static_cast<long>(n))).ok()) << n;
  }
}

TEST(PlistCodec, TruncatedXmlFails) {
  const std::string full = plist::encodeXml(richDocument());
  const std::size_t rootClose = full.rfind("</dict>");
  ASSERT_NE(rootClose, std::string::npos);
  for (std::size_t n = 0; n < rootClose; n += 7) {
    EXPECT_FALSE(plist::decode(full.substr(0, n)).ok()) << n;
  }
}

PlistValue nestedPlist(int depth) {
  PlistValue v = PlistValue(PlistArray{});
  for (int i = 1; i < depth; ++i) v = PlistValue(PlistArray{v});
  return v;
}

TEST(PlistCodec, NestingLimitHoldsForBothFormats) {
  struct Case {
    int depth;
    bool accepted;
  };
  for (const Case& c : {Case{plist::kMaxDepth, true}, Case{plist::kMaxDepth + 1, false}}) {
    const PlistValue v = nestedPlist(c.depth);
    EXPECT_EQ(plist::decode(plist::encodeBinary(v)).ok(), c.accepted) << c.depth;
    EXPECT_EQ(plist::decode(plist::encodeXml(v)).ok(), c.accepted) << c.depth;
  }
}

TEST(PlistCodec, AbsurdXmlNestingIsRefusedWithoutRecursing) {
  std::string xml = "<plist version=\"1.0\">";
  for (int i = 0; i < 200000; ++i) xml += "<array>";
  for (int i = 0; i < 200000; ++i) xml += "</array>";
  xml += "</plist>";
  EXPECT_FALSE(plist::decode(xml).ok());
}

// Hand-built binary documents: objects given as encoded bytes with 2-byte
// references, 4-byte offsets.
Bytes binaryDocument(const std::vector<Bytes>& objects, std::uint64_t root = 0) {
  Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::uint64_t tableOffset = out.size();
  for (std::uint32_t off : offsets) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(off >> s));
  }
  auto be64 = [&](std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 2});
  be64(objects.size());
  be64(root);
  be64(tableOffset);
  return out;
}

Bytes arrayOf(const std::vector<std::uint16_t>& refs) {
  Bytes o;
  if (refs.size() < 15) {
    o.push_back(static_cast<std::uint8_t>(0xA0 | refs.size()));
  } else {
    o = {0xAF, 0x11, static_cast<std::uint8_t>(refs.size() >> 8), static_cast<std::uint8_t>(refs.size())};
  }
  for (auto r : refs) {
    o.push_back(static_cast<std::uint8_t>(r >> 8));
    o.push_back(static_cast<std::uint8_t>(r));
  }
  return o;
}

TEST(PlistCodec, HostileBinaryGraphsAreRefused) {
  struct Case {
    const char* name;
    std::vector<Bytes> objects;
  };
  std::vector<Case> cases;
  {
    // A chain far deeper than the limit: each array holds the next.
    std::vector<Bytes> chain;
    for (std::uint16_t i = 0; i < 60000; ++i) chain.push_back(arrayOf({static_cast<std::uint16_t>(i + 1)}));
    chain.push_back(arrayOf({}));
    cases.push_back({"deep chain", chain});
  }
  cases.push_back({"self reference", {arrayOf({0})}});
  cases.push_back({"cycle of two", {arrayOf({1}), arrayOf({0})}});
  {
    // Each level references the next one twice: 40 levels expand to 2^40.
    std::vector<Bytes> doubling;
    for (std::uint16_t i = 0; i < 40; ++i) {
      const auto next = static_cast<std::uint16_t>(i + 1);
      doubling.push_back(arrayOf({next, next}));
    }
    doubling.push_back(Bytes{0x5F, 0x10, 200});
    doubling.back().resize(3 + 200, 'x');
    cases.push_back({"shared expansion", doubling});
  }
  cases.push_back({"reference out of range", {arrayOf({7})}});
  // libplist aborts the whole process on dictionary keys holding NUL.
  cases.push_back({"NUL in a key", {Bytes{0xD1, 0, 1, 0, 2}, Bytes{0x52, 'a', 0}, Bytes{0x09}}});
  cases.push_back({"NUL in a UTF-16 key", {Bytes{0xD1, 0, 1, 0, 2}, Bytes{0x61, 0, 0}, Bytes{0x09}}});
  cases.push_back({"length past the end", {Bytes{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}});
  for (const auto& c : cases) {
    EXPECT_FALSE(plist::decode(binaryDocument(c.objects)).ok()) << c.name;
  }
}

TEST(PlistCodec, SharedObjectsWithinReasonDecode) {
  // Writers share equal strings; that must keep working.
  std::vector<std::uint16_t> refs(100, 1);
  Bytes s = {0x53, 'a', 'b', 'c'};
  auto decoded = plist::decode(binaryDocument({arrayOf(refs), s}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().asArray()->size(), 100u);
  EXPECT_EQ(*(*decoded.value().asArray())[99].asString(), "abc");
}

TEST(PlistCodec, UidsReadAsTheirXmlSpelling) {
  auto decoded = plist::decode(binaryDocument({arrayOf({1}), Bytes{0x80, 9}}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const PlistValue expected(PlistArray{PlistValue(PlistDict{{"CF$UID", PlistValue(std::int64_t{9})}})});
  EXPECT_EQ(decoded.value(), expected);
}

TEST(PlistCodecFiles, MissingFileSaysMissing) {
  ScratchDir dir;
  auto r = plist::readFile(*posixFileSystem(), dir.file("nope.plist"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing");
}

TEST(PlistCodecFiles, WriteThenReadReplacesAtomically) {
  ScratchDir dir;
  const std::string path = dir.file("doc.plist");
  ASSERT_TRUE(writeFileAtomically(*posixFileSystem(), path, plist::encodeBinary(PlistValue("old"))).ok());
  ASSERT_TRUE(writeFileAtomically(*posixFileSystem(), path, plist::encodeBinary(richDocument())).ok());
  auto r = plist::readFile(*posixFileSystem(), path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), richDocument());
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

TEST(PlistCodecFiles, FailedWriteLeavesNoTemporaryAndReportsFailure) {
  ScratchDir dir;
  // The target is a non-empty directory, so the final rename must fail.
  const std::string path = dir.file("occupied");
  std::filesystem::create_directories(path + "/child");
  auto r = writeFileAtomically(*posixFileSystem(), path, plist::encodeBinary(PlistValue(1)));
  EXPECT_FALSE(r.ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"occupied"});
}

TEST(PlistCodecFiles, WriteIntoMissingDirectoryFails) {
  ScratchDir dir;
  EXPECT_FALSE(writeFileAtomically(*posixFileSystem(), dir.file("no/such/dir/x.plist"), Bytes{1}).ok());
}

TEST(KeyedArchive, RoundTripsRecordsAndArrays) {
  PlistDict rec = keyed_archive::record("SurveyRecord");
  rec["id"] = PlistValue("s-1");
  rec["at"] = PlistValue(dateFromUnixSeconds(1767225600.25));
  const std::vector<PlistValue> cases = {
      PlistValue(rec),
      PlistValue(PlistArray{PlistValue(rec), PlistValue(dateFromUnixSeconds(10))}),
      PlistValue(PlistArray{}),
  };
  for (const auto& v : cases) {
    auto back = keyed_archive::unarchive(keyed_archive::archive(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ(keyed_archive::className(PlistValue(rec)), "SurveyRecord");
  EXPECT_EQ(keyed_archive::className(PlistValue("SurveyRecord")), "");
  EXPECT_EQ(keyed_archive::className(PlistValue(PlistDict{{"$class", PlistValue(3)}})), "");
}

TEST(KeyedArchive, RefusesAnythingButItsEnvelope) {
  auto envelope = [](const char* archiver, PlistValue version, bool withTop) {
    PlistDict d{{"$archiver", PlistValue(archiver)}, {"$version", std::move(version)}};
    if (withTop) d["$top"] = PlistValue(1);
    return plist::encodeBinary(PlistValue(d));
  };
  const std::vector<Bytes> cases = {
      Bytes{},
      Bytes{'x', 'y'},
      plist::encodeBinary(PlistValue(PlistArray{PlistValue(1)})),
      envelope("NSKeyedArchiver", PlistValue(1), true),
      envelope("MurroKeyedArchiver", PlistValue(2), true),
      envelope("MurroKeyedArchiver", PlistValue("1"), true),
      envelope("MurroKeyedArchiver", PlistValue(1), false),
  };
  for (const auto& data : cases) EXPECT_FALSE(keyed_archive::unarchive(data).has_value());
  EXPECT_TRUE(keyed_archive::unarchive(envelope("MurroKeyedArchiver", PlistValue(1), true)).has_value());
}

// Only the copies of processes that no longer run go: a live process (this
// one, or init) may be in the middle of its write.
TEST(PlistCodecFiles, AbandonedCopiesOfDeadProcessesAreRemovedAndNothingElse) {
  ScratchDir dir;
  // A pid that named a process a moment ago and names none now.
  murro::tools::ChildProcess child({"true"});
  ASSERT_GT(child.pid(), 0);
  child.wait();
  const std::string dead = std::to_string(child.pid());
  const std::string ours = std::to_string(::getpid());
  const std::string path = dir.path() + "/com.example.plist";
  const std::string gone[] = {path + ".tmp-" + dead + "-1", path + ".tmp-" + dead + "-22"};
  const std::string kept[] = {path,
                              path + ".tmp-" + ours + "-3",
                              path + ".tmp-1-4",
                              path + ".tmp-x-5",
                              path + ".tmp-" + dead,
                              dir.path() + "/other.plist.tmp-" + dead + "-1",
                              path + ".bak.tmp-" + dead + "-1"};
  for (const auto& f : gone) std::ofstream(f) << "x";
  for (const auto& f : kept) std::ofstream(f) << "x";

  EXPECT_EQ(removeAbandonedCopies(*posixFileSystem(), path), 2u);
  for (const auto& f : gone) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_EQ(removeAbandonedCopies(*posixFileSystem(), dir.path() + "/missing/x.plist"), 0u);
}

}  // namespace
}  // namespace murro
