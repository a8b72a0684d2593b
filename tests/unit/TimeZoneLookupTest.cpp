// The time zone of a coordinate from tz-lookup's script: the answers node
// gives from the same file, none for the open sea and for coordinates the
// script refuses, and a damaged script refused with an error saying what is
// wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TimeZoneLookup.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace pelliksim;
using murro::testing::ScratchDir;

namespace {

constexpr std::uint32_t kNodeValues = 56 * 56;
constexpr std::size_t kTopNodes = 24 * 48;
const double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string corpus(const std::string& name) { return std::string(MURRO_SOURCE_DIR) + "/fuzz/corpus/tz_lookup/" + name; }

// A script shaped like the package's around these node values and names.
std::string script(const std::vector<std::uint32_t>& nodes, const std::vector<std::string>& names) {
  std::string text = "function tzlookup(Y,W){var X=\"";
  for (const std::uint32_t v : nodes) {
    text += static_cast<char>('#' + v / 56);
    text += static_cast<char>('#' + v % 56);
  }
  text += "\",T=[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ",\"" : "\"") + names[i] + "\"";
  return text + "];return T}";
}

// A top grid of the first zone whose north-west cell descends `levels` deep
// through the first child of each level, ending in the second zone.
std::vector<std::uint32_t> chain(int levels, std::uint32_t firstZone) {
  std::vector<std::uint32_t> nodes(kTopNodes, firstZone);
  nodes[0] = 0;
  for (int level = 1; level <= levels; ++level) {
    const bool last = level == levels;
    nodes.insert(nodes.end(), {last ? firstZone + 1 : 0, firstZone, firstZone, firstZone});
  }
  return nodes;
}

std::string orNone(const std::optional<std::string>& zone) { return zone ? *zone : "(none)"; }

}  // namespace

// Expected zones are what node printed for require(tz.js)(lat, lon) from
// version 11.8.0; none where it printed a nautical zone or the pole.
TEST(TimeZoneLookupTest, AnswersAsThePackageDoesOnItsOwnData) {
  const auto lookup = TimeZoneLookup::load(MURRO_TZ_LOOKUP_JS);
  ASSERT_TRUE(lookup) << lookup.error();
  struct Case {
    double lat, lon;
    const char* zone;  // nullptr: none
  };
  const Case cases[] = {
      {41.8781, -87.6298, "America/Chicago"},
      {40.7128, -74.0060, "America/New_York"},
      {39.7392, -104.9903, "America/Denver"},
      {33.4484, -112.0740, "America/Phoenix"},
      {34.0522, -118.2437, "America/Los_Angeles"},
      {61.2181, -149.9003, "America/Anchorage"},
      {21.3069, -157.8583, "Pacific/Honolulu"},
      {51.5074, -0.1278, "Europe/London"},
      {22.5726, 88.3639, "Asia/Kolkata"},
      {27.7172, 85.3240, "Asia/Kathmandu"},
      {-34.9285, 138.6007, "Australia/Adelaide"},
      {-33.8688, 151.2093, "Australia/Sydney"},
      {35.6762, 139.6503, "Asia/Tokyo"},
      // On the top grid's lines a point belongs to the cell north and west of
      // it; the zone south or east of each of these is another one.
      {30, -105, "America/Ciudad_Juarez"},  // south Ojinaga, east Chicago
      {45, -112.5, "America/Denver"},       // south Boise
      {45, -82.5, "America/Detroit"},       // east Toronto
      {37.5, -7.5, "Europe/Lisbon"},        // east Madrid
      {22.5, 30, "Africa/Cairo"},           // south Khartoum
      {0, -75, "America/Bogota"},           // south Guayaquil
      {-37.5, 150, "Australia/Sydney"},     // south Melbourne
      {-45, 150, "Australia/Hobart"},       // east Melbourne
      {-67.5, 75, "Antarctica/Mawson"},     // east Davis
      // The antimeridian from both sides, and the south pole.
      {0, 180, "Pacific/Tarawa"},
      {0, -180, nullptr},
      {-45, -180, "Pacific/Chatham"},
      {-37.5, -180, "Pacific/Auckland"},
      {-22.5, -180, "Pacific/Fiji"},
      {-52.5, 180, "Pacific/Auckland"},
      {65, 180, "Asia/Anadyr"},
      {65, -180, "Asia/Anadyr"},
      {-90, 0, "Antarctica/McMurdo"},
      {-90, 180, "Antarctica/McMurdo"},
      {-90, -180, "Antarctica/McMurdo"},
      // Antarctic land without a zone of its own.
      {-72, -10, "Etc/UTC"},
      // The open sea.
      {30, -40, nullptr},
      {0, 0, nullptr},
      {0, -140, nullptr},
      {40, -150, nullptr},
      {-40, -100, nullptr},
      {89.999999999, -180, nullptr},
  };
  for (const auto& c : cases) {
    const auto zone = lookup.value().zoneAt(c.lat, c.lon);
    EXPECT_EQ(orNone(zone), c.zone ? c.zone : "(none)") << c.lat << ", " << c.lon;
  }
}

TEST(TimeZoneLookupTest, CoordinatesThePackageRefusesHaveNoZone) {
  const auto lookup = TimeZoneLookup::load(MURRO_TZ_LOOKUP_JS);
  ASSERT_TRUE(lookup) << lookup.error();
  const std::pair<double, double> refused[] = {
      {kQuietNaN, 0}, {0, kQuietNaN}, {kInf, 0},       {-kInf, 0},      {0, kInf},
      {0, -kInf},     {90.000001, 0}, {-90.000001, 0}, {0, 180.000001}, {0, -180.000001},
      {1e300, 0},     {0, -1e300},    {90, 0},         {90, 180},  // the pole: "Etc/GMT"
  };
  for (const auto& [lat, lon] : refused) EXPECT_EQ(lookup.value().zoneAt(lat, lon), std::nullopt) << lat << ", " << lon;
}

// Many coordinates, answered by node from the installed package in one run.
TEST(TimeZoneLookupTest, AgreesWithNodeOnManyCoordinates) {
  // scripts/setup installs both: without them the machine is not set up.
  ASSERT_TRUE(std::filesystem::exists(MURRO_TZ_LOOKUP_JS))
      << MURRO_TZ_LOOKUP_JS << " is not installed (scripts/setup installs it)";
  ASSERT_EQ(murro::testing::runCommand("command -v node").status, 0)
      << "node is not installed (scripts/setup installs it); it answers for the package here";
  const auto lookup = TimeZoneLookup::load(MURRO_TZ_LOOKUP_JS);
  ASSERT_TRUE(lookup) << lookup.error();

  std::vector<std::pair<double, double>> points;
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  std::uniform_int_distribution<int> row(-12, 12), column(-24, 24);
  for (int i = 0; i < 1700; ++i) points.emplace_back(lat(random), lon(random));
  // Grid lines, where a coordinate is one rounding away from the next cell.
  for (int i = 0; i < 250; ++i) points.emplace_back(7.5 * row(random), lon(random));
  for (int i = 0; i < 250; ++i) points.emplace_back(lat(random), 7.5 * column(random));
  for (int i = 0; i < 50; ++i) points.emplace_back(7.5 * row(random), 7.5 * column(random));
  for (const double edge : {-180.0, 180.0}) points.emplace_back(lat(random), edge);

  ScratchDir dir;
  std::string json = "[";
  char buf[64];
  for (const auto& [la, lo] : points) {
    std::snprintf(buf, sizeof buf, "%s[%.17g,%.17g]", json.size() > 1 ? "," : "", la, lo);
    json += buf;
  }
  dir.write("points.json", json + "]");
  dir.write("answer.js",
            "const tz = require(process.argv[2]);\n"
            "const points = JSON.parse(require('fs').readFileSync(process.argv[3], 'utf8'));\n"
            "for (const [lat, lon] of points) {\n"
            "  const zone = tz(lat, lon);\n"
            "  console.log(zone.startsWith('Etc/GMT') ? '(none)' : zone);\n"
            "}\n");
  const auto node = murro::testing::runCommand("node '" + dir.file("answer.js") + "' '" +
                                               std::string(MURRO_TZ_LOOKUP_JS) + "' '" + dir.file("points.json") + "'");
  ASSERT_EQ(node.status, 0) << node.output;
  std::istringstream lines(node.output);
  std::size_t i = 0, land = 0;
  for (std::string expected; std::getline(lines, expected); ++i) {
    ASSERT_LT(i, points.size()) << expected;
    const auto [la, lo] = points[i];
    const auto zone = lookup.value().zoneAt(la, lo);
    land += zone.has_value();
    ASSERT_EQ(orNone(zone), expected) << "at " << la << ", " << lo;
  }
  EXPECT_EQ(i, points.size());
  EXPECT_GT(land, points.size() / 5);  // not a comparison of nothing but sea
}

// The fuzz target's seed: its north-west cell split in four, its south-east
// corner cell the second, nautical, zone.
TEST(TimeZoneLookupTest, WalksASmallTreeIntoTheQuadrants) {
  const auto lookup = TimeZoneLookup::parse(readText(corpus("tiny.js")));
  ASSERT_TRUE(lookup) << lookup.error();
  const auto& l = lookup.value();
  EXPECT_EQ(orNone(l.zoneAt(88, -179)), "America/Chicago");  // north-west
  EXPECT_EQ(orNone(l.zoneAt(88, -173)), "(none)");           // north-east
  EXPECT_EQ(orNone(l.zoneAt(84, -179)), "(none)");           // south-west
  EXPECT_EQ(orNone(l.zoneAt(84, -173)), "America/Chicago");  // south-east
  EXPECT_EQ(orNone(l.zoneAt(88, -172)), "America/Chicago");  // the next cell
  EXPECT_EQ(orNone(l.zoneAt(-90, 180)), "(none)");           // the last cell
  EXPECT_EQ(orNone(l.zoneAt(-89, 179)), "(none)");
  EXPECT_EQ(orNone(l.zoneAt(-90, -180)), "America/Chicago");
  EXPECT_EQ(orNone(l.zoneAt(90, -180)), "(none)");  // the pole, where the script answers "Etc/GMT"
}

TEST(TimeZoneLookupTest, DescendsAsDeepAsTheLimitAndRefusesDeeper) {
  const std::vector<std::string> names = {"Europe/Berlin", "Asia/Tokyo"};
  const std::uint32_t firstZone = kNodeValues - 2;
  const auto deepest = TimeZoneLookup::parse(script(chain(TimeZoneLookup::kMaxDepth, firstZone), names));
  ASSERT_TRUE(deepest) << deepest.error();
  // Within 1e-7 degrees of the corner every bit of the walk stays north-west;
  // 1e-4 degrees away one bit, 17 levels down, turns south.
  EXPECT_EQ(orNone(deepest.value().zoneAt(89.9999999, -180)), "Asia/Tokyo");
  EXPECT_EQ(orNone(deepest.value().zoneAt(89.9999, -180)), "Europe/Berlin");

  const auto tooDeep = TimeZoneLookup::parse(script(chain(TimeZoneLookup::kMaxDepth + 1, firstZone), names));
  ASSERT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().find("more than 24 levels deep"), std::string::npos) << tooDeep.error();
}

TEST(TimeZoneLookupTest, RefusesScriptsNotShapedLikeThePackage) {
  const std::vector<std::string> two = {"Europe/Berlin", "Asia/Tokyo"};
  const std::uint32_t zone = kNodeValues - 2;
  const std::string grid = script(std::vector<std::uint32_t>(kTopNodes, zone), two);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = grid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::vector<std::uint32_t> pastEnd(kTopNodes, zone);
  pastEnd[0] = 0;  // children would follow the grid, and none do
  std::vector<std::uint32_t> lastPastEnd(kTopNodes, zone);
  lastPastEnd[kTopNodes - 1] = 0;
  std::vector<std::uint32_t> farPastEnd = chain(1, zone);
  farPastEnd[0] = zone - 1;  // the largest inner value
  std::vector<std::string> tooMany;
  for (std::uint32_t i = 0; i <= kNodeValues; ++i) tooMany.push_back("Etc/Zone" + std::to_string(i));

  const std::pair<std::string, std::string> cases[] = {
      {"", "no string literal holding the zone tree"},
      {"function tzlookup(Y,W){return 1}", "no string literal holding the zone tree"},
      {"var X=\"##ZY", "the zone tree's string is not closed"},
      {replaced("ZYZY", "ZYaY"), "outside '#'..'Z' (at offset 32)"},
      {replaced("ZYZY", "ZY\\Y"), "outside '#'..'Z'"},
      {replaced("ZYZY", "ZYZ"), "odd number of characters"},
      {replaced("ZYZY", "ZY"), "holds 1151 nodes, fewer than the 1152 of its top grid"},
      {replaced(",T=[", ",T=("), "no list of zone names after the zone tree"},
      {replaced("\"Asia/Tokyo\"", "\"\""), "zone name 1 is not a time zone name"},
      {replaced("Asia/Tokyo", "Asia/To kyo"), "zone name 1 is not a time zone name"},
      {replaced("Asia/Tokyo", "Asia/Tokyo\\u0041"), "zone name 1 is not a time zone name"},
      {replaced("Asia/Tokyo", std::string(65, 'A')), "zone name 1 is not a time zone name"},
      {replaced("\"Asia/Tokyo\"", "5"), "the zone names are not a list of strings"},
      {replaced("\"Asia/Tokyo\"]", "\"Asia/Tokyo\" ]"), "the zone names are not a list of strings"},
      {grid.substr(0, grid.find("Asia/Tokyo") + 4), "zone name 1 is not closed"},
      {grid.substr(0, grid.find("];")), "the zone names' list is not closed"},
      {script(std::vector<std::uint32_t>(kTopNodes, 0), tooMany), "more than 3136 zone names"},
      {script(pastEnd, two), "the zone tree's cell from latitude 90, longitude -180 leads past the tree's end"},
      {script(lastPastEnd, two), "the zone tree's cell from latitude -82.5, longitude 172.5 leads past the tree's end"},
      {script(farPastEnd, two), "leads past the tree's end"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = TimeZoneLookup::parse(text);
    ASSERT_FALSE(parsed) << error;
    EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
  }
}

TEST(TimeZoneLookupTest, RefusesThePackageCutShortAnywhere) {
  const std::string whole = readText(MURRO_TZ_LOOKUP_JS);
  ASSERT_GT(whole.size(), 60000u) << MURRO_TZ_LOOKUP_JS << " is not installed (scripts/setup installs it)";
  const std::size_t treeEnd = whole.find("\",");
  const std::size_t names = whole.find("[\"");
  for (const std::size_t length : {std::size_t{0}, std::size_t{40}, std::size_t{2400}, treeEnd / 2, treeEnd / 2 + 1,
                                   treeEnd, treeEnd + 1, names + 1, names + 2, names + 500, whole.rfind("\"]")}) {
    const auto parsed = TimeZoneLookup::parse(whole.substr(0, length));
    ASSERT_FALSE(parsed) << "cut at " << length;
    EXPECT_FALSE(parsed.error().empty());
  }
  EXPECT_FALSE(TimeZoneLookup::parse(readText(corpus("truncated.js"))));
  EXPECT_TRUE(TimeZoneLookup::parse(whole.substr(0, whole.rfind("\"]") + 2)));
}

TEST(TimeZoneLookupTest, LoadNamesTheFileItCannotUse) {
  ScratchDir dir;
  const auto missing = TimeZoneLookup::load(dir.file("tz.js"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), dir.file("tz.js") + ": no such file");

  dir.write("garbage.js",
            "\x7f"
            "ELF\x02\x01\x01");
  const auto garbage = TimeZoneLookup::load(dir.file("garbage.js"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), dir.file("garbage.js") + ": no string literal holding the zone tree");

  const auto directory = TimeZoneLookup::load(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), dir.path() + ": not a regular file");
}
