// The atlas beneath the report's maps: a TopoJSON reader that must take the
// real us-atlas file apart correctly and refuse anything damaged with a
// clear error, and a base layer that carries only what a map shows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "BaseLayer.h"
#include "TopoJson.h"
#include "support/ScratchDir.h"

using namespace pelliksim;

namespace {

// Reads the whole file in binary mode so the bytes reach the decoder unchanged. A file that cannot
// be opened yields an empty string rather than an exception.
std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two unit squares side by side sharing one arc (the seed of the fuzz target).
std::string twoSquares() {
  // The corpus path is built from MURRO_SOURCE_DIR, so the tests find the file whatever the
  // working directory is.
  return fileContents(std::string(MURRO_SOURCE_DIR) + "/fuzz/corpus/topojson/two_squares.json");
}

// The two squares with one part replaced.
std::string twoSquaresWith(const std::string& from, const std::string& to) {
  std::string text = twoSquares();
  // Only the first occurrence is replaced. When the text is absent, the failure is recorded and
  // the file comes back unaltered. A pattern that no longer matches then shows as a failure
  // instead of quietly testing a valid file.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The feature of that name, or id.
const TopoFeature& topoFeature(const Topology& t, const std::string& object, const std::string& nameOrId) {
  // Returns the first feature whose name or id matches. Throwing instead of returning a sentinel
  // makes a missing feature abort the test, with its name in the message.
  for (const auto& f : t.objects.at(object))
    if (f.name == nameOrId || f.id == nameOrId) return f;
  throw std::runtime_error("no feature " + nameOrId);
}

// As pairs, whole sequences compare in one EXPECT_EQ and print readably when they differ.
std::vector<std::pair<double, double>> lonLat(const std::vector<GeoPoint>& points) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : points) out.emplace_back(p.lon, p.lat);
  return out;
}

}  // namespace

TEST(TopoJsonTest, TwoSquaresShareAnArcThatTheEastOneRunsBackwards) {
  const auto decoded = decodeTopology(twoSquares());
  ASSERT_TRUE(decoded) << decoded.error();
  const Topology& t = decoded.value();
  // Three arcs: the shared edge (arc 0) and one outer run for each square.
  ASSERT_EQ(t.arcs.size(), 3u);
  // Quantized and delta-encoded: (2,0),(0,2) is (2,0),(2,2), scaled by a half from (-88, 41).
  EXPECT_EQ(lonLat(t.arcs[0]), (std::vector<std::pair<double, double>>{{-87, 41}, {-87, 42}}));

  const TopoFeature& west = topoFeature(t, "counties", "West");
  EXPECT_EQ(west.id, "17001");
  ASSERT_EQ(west.polygons.size(), 1u);
  // West reads arc 0 forwards and then its own arc, 2 + 4 positions. Keeping the point where they
  // join only once gives these 5 points, closed on the first.
  EXPECT_EQ(lonLat(t.ringPoints(west.polygons[0][0])),
            (std::vector<std::pair<double, double>>{{-87, 41}, {-87, 42}, {-88, 42}, {-88, 41}, {-87, 41}}));
  const TopoFeature& east = topoFeature(t, "counties", "East");
  // East starts where arc 0 ends, walks its own three sides and finishes on arc 0 reversed. The
  // shared edge therefore comes back as (-87,42) to (-87,41).
  EXPECT_EQ(lonLat(t.ringPoints(east.polygons[0][0])),
            (std::vector<std::pair<double, double>>{{-87, 41}, {-86, 41}, {-86, 42}, {-87, 42}, {-87, 41}}));
  // The box spans the ring's extreme longitudes, -87 to -86.
  EXPECT_EQ(east.box.minLon, -87);
  EXPECT_EQ(east.box.maxLon, -86);
  // The point and the null geometry have no area and are left out.
  EXPECT_EQ(t.objects.at("counties").size(), 2u);
  const TopoFeature& state = topoFeature(t, "states", "Two Squares");
  // The state ring joins the two outer arcs, 4 + 4 positions with their common point kept once,
  // which makes 7.
  EXPECT_EQ(t.ringPoints(state.polygons[0][0]).size(), 7u) << "the outline of both, the shared arc left out";
}

// With no transform, positions are read as absolute coordinates rather than quantized deltas.
TEST(TopoJsonTest, UnquantizedPositionsNestedCollectionsAndHolesDecode) {
  const auto decoded =
      decodeTopology(fileContents(std::string(MURRO_SOURCE_DIR) + "/fuzz/corpus/topojson/unquantized_nested.json"));
  ASSERT_TRUE(decoded) << decoded.error();
  const auto& counties = decoded.value().objects.at("counties");
  ASSERT_EQ(counties.size(), 1u);
  EXPECT_EQ(counties[0].id, "17031") << "a numeric id reads as text";
  // One polygon with an outer ring followed by one hole.
  ASSERT_EQ(counties[0].polygons[0].size(), 2u);
  const auto hole = decoded.value().ringPoints(counties[0].polygons[0][1]);
  ASSERT_EQ(hole.size(), 4u);
  EXPECT_DOUBLE_EQ(hole[0].lon, -87.8);
  EXPECT_DOUBLE_EQ(hole[1].lon, -87.7) << "the hole runs its arc backwards";
}

TEST(TopoJsonTest, EveryTruncationOfAValidFileIsRefused) {
  const std::string text = twoSquares();
  // end is the offset of the final closing brace. Every prefix tested, from the empty one up,
  // therefore lacks at least that brace.
  const std::size_t end = text.find_last_of('}');
  for (std::size_t n = 0; n < end; ++n) {
    // A string_view substring copies nothing, so each prefix is decoded straight from the same
    // buffer.
    const auto decoded = decodeTopology(std::string_view(text).substr(0, n));
    EXPECT_FALSE(decoded) << "prefix of " << n << " bytes decoded";
  }
}

// One damaged input. name labels the test, text is fed to the decoder, and error is a fragment the
// refusal message must contain.
struct Damaged {
  const char* name;
  std::string text;
  const char* error;  // a part of the error
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class TopoJsonDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(TopoJsonDamaged, IsRefusedSayingWhatIsWrong) {
  const auto decoded = decodeTopology(GetParam().text);
  ASSERT_FALSE(decoded) << GetParam().name;
  // A substring match checks only the part that names the fault, so the rest of the message is
  // free to change.
  EXPECT_NE(decoded.error().find(GetParam().error), std::string::npos) << decoded.error();
}

// Most cases edit one spot of the two-squares file, so each exercises a single fault in an
// otherwise valid topology. The index cases cover past the end, a negative index past the start
// (-4 with three arcs, where -1 to -3 name arcs read backwards), and values at the ends of the
// 64-bit signed and unsigned ranges. Each name doubles as a test name, so names keep to letters
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopoJsonDamaged,
    ::testing::Values(
        Damaged{"empty", "", "not JSON"}, Damaged{"garbage", "\x1f\x8b\x08 not json", "not JSON"},
        Damaged{"array", "[1,2]", "not a JSON object"},
        Damaged{"geojson", R"({"type":"FeatureCollection","features":[]})", "\"type\" is not \"Topology\""},
        Damaged{"no_arcs", twoSquaresWith("\"arcs\":[[[2,0]", "\"arcz\":[[[2,0]"), "\"arcs\" is missing"},
        Damaged{"arcs_object", R"({"type":"Topology","arcs":{},"objects":{}})", "\"arcs\" is missing or not an array"},
        Damaged{"no_objects", R"({"type":"Topology","arcs":[]})", "\"objects\" is missing"},
        Damaged{"one_position_arc", twoSquaresWith("[[2,0],[0,2]]", "[[2,0]]"), "arc 0 is not an array of two"},
        Damaged{"text_coordinate", twoSquaresWith("[[2,0],[0,2]]", "[[\"2\",0],[0,2]]"),
                "arc 0 position 0 is not an array of numbers"},
        Damaged{"short_position", twoSquaresWith("[[2,0],[0,2]]", "[[2,0],[0]]"), "arc 0 position 1"},
        Damaged{"scale_text", twoSquaresWith("\"scale\":[0.5,0.5]", "\"scale\":\"big\""), "transform.scale"},
        Damaged{"scale_three", twoSquaresWith("\"scale\":[0.5,0.5]", "\"scale\":[0.5,0.5,1]"), "transform.scale"},
        Damaged{"transform_array",
                twoSquaresWith("\"transform\":{\"scale\":[0.5,0.5],\"translate\":[-88,41]}", "\"transform\":[0.5,0.5]"),
                "\"transform\" is not an object"},
        Damaged{"no_translate", twoSquaresWith(",\"translate\":[-88,41]", ""), "lacks scale or translate"},
        Damaged{"absurd_quantized", twoSquaresWith("[[2,0],[0,2]]", "[[2,0],[1e200,2]]"), "out of range"},
        Damaged{
            "overflowing_scale",
            R"({"type":"Topology","transform":{"scale":[1e300,1],"translate":[0,0]},"arcs":[[[1e11,0],[1,1]]],"objects":{}})",
            "arc 0 position 0 decodes to no finite coordinate"},
        Damaged{"huge_arc_index", twoSquaresWith("\"arcs\":[[0,1]]", "\"arcs\":[[0,2147483647]]"),
                "arc index 2147483647 names no arc (there are 3)"},
        Damaged{"index_past_end", twoSquaresWith("\"arcs\":[[0,1]]", "\"arcs\":[[0,3]]"), "arc index 3 names no arc"},
        Damaged{"negative_past_end", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[2,-4]]"),
                "arc index -4 names no arc"},
        Damaged{"most_negative", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[2,-9223372036854775808]]"),
                "names no arc"},
        Damaged{"largest_unsigned", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[2,18446744073709551615]]"),
                "names no arc"},
        Damaged{"fractional_index", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[2,1.5]]"), "not an integer"},
        Damaged{"text_index", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[2,\"1\"]]"), "not an integer"},
        Damaged{"ring_not_array", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[7]"), "not an array of arc indices"},
        Damaged{"empty_ring", twoSquaresWith("\"arcs\":[[2,-1]]", "\"arcs\":[[]]"), "not an array of arc indices"},
        Damaged{"multipolygon_of_numbers", twoSquaresWith("\"arcs\":[[[1,2]]]", "\"arcs\":[1,2]"),
                "objects.states[0].arcs[0] is not an array of rings"},
        Damaged{"unknown_type",
                twoSquaresWith("\"type\":\"Polygon\",\"id\":\"17001\"", "\"type\":\"Blob\",\"id\":\"17001\""),
                "unknown geometry type \"Blob\""},
        Damaged{"type_number", twoSquaresWith("\"type\":\"Polygon\",\"id\":\"17001\"", "\"type\":5,\"id\":\"17001\""),
                "\"type\" is not text"},
        Damaged{"geometries_number",
                R"({"type":"Topology","arcs":[],"objects":{"a":{"type":"GeometryCollection","geometries":3}}})",
                "objects.a: \"geometries\" is not an array"},
        Damaged{"deep_brackets", std::string(100000, '['), "nested deeper than 64 levels"},
        Damaged{"deep_collections",
                [] {
                  // A valid polygon is wrapped in 40 GeometryCollections. Each wrap adds an object
                  // and an array, so the wrapping alone is 80 levels deep, past the 64 allowed.
                  std::string nested = R"({"type":"Polygon","arcs":[[0]]})";
                  for (int i = 0; i < 40; ++i)
                    nested = R"({"type":"GeometryCollection","geometries":[)" + nested + "]}";
                  // The single arc is a closed four-position ring, so the innermost polygon would
                  // decode. Depth is the only fault.
                  return R"({"type":"Topology","arcs":[[[0,0],[1,0],[0,1],[0,0]]],"objects":{"a":)" + nested + "}}";
                }(),
                "nested deeper"}),
    [](const auto& info) { return std::string(info.param.name); });

// 200 opening brackets inside a quoted name would exceed 64 levels if they were counted. Decoding
// succeeds only if the depth check skips string contents, and the name must come back verbatim.
TEST(TopoJsonTest, BracketsInsideTextDoNotCountAsNesting) {
  const auto decoded =
      decodeTopology(twoSquaresWith("\"name\":\"West\"", "\"name\":\"" + std::string(200, '[') + "\""));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().objects.at("counties")[0].name, std::string(200, '['));
}

TEST(TopoJsonTest, LimitsOnSizeAndRingPositionsHold) {
  // The rings of the two squares yield 2 + 4, 4 + 2 and 4 + 4 positions.
  EXPECT_TRUE(decodeTopology(twoSquares(), {.maxRingPoints = 20}));
  // The limit applies to positions read across the whole file: 6 + 6 + 8 = 20 passes and one fewer
  // is refused, although no single ring has more than 8.
  const auto many = decodeTopology(twoSquares(), {.maxRingPoints = 19});
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().find("more than 19 positions"), std::string::npos) << many.error();
  // The two-squares text is well over 100 bytes, so the size cap alone refuses it.
  const auto big = decodeTopology(twoSquares(), {.maxBytes = 100});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("larger than 100 bytes"), std::string::npos) << big.error();

  // One arc repeated in a ring many times would multiply the work of drawing it.
  std::string ring = "0";
  // 5001 references to arc 0, each reading its 4 positions, come to 20004 positions, twice the
  // 10000 allowed.
  for (int i = 0; i < 5000; ++i) ring += ",0";
  const auto repeated = decodeTopology(R"({"type":"Topology","arcs":[[[0,0],[1,0],[0,1],[0,0]]],"objects":{"a":)"
                                       R"({"type":"Polygon","arcs":[[)" +
                                           ring + "]]}}}",
                                       {.maxRingPoints = 10000});
  EXPECT_FALSE(repeated);
}

TEST(TopoJsonTest, TheInstalledUsAtlasHasItsStatesAndCounties) {
  // Reads the atlas installed under MURRO_US_ATLAS_DIR. The counts below are lower bounds, not
  // exact totals.
  const auto atlas = loadUsAtlas(MURRO_US_ATLAS_DIR);
  ASSERT_TRUE(atlas) << atlas.error() << " (scripts/setup installs the us-atlas npm package)";
  const auto& objects = atlas.value().objects;
  EXPECT_GE(objects.at("counties").size(), 3000u);
  EXPECT_GE(objects.at("states").size(), 50u);
  // Looked up by id, then its name is checked against it.
  const TopoFeature& cook = topoFeature(atlas.value(), "counties", "17031");
  EXPECT_EQ(cook.name, "Cook");
  // The Loop lies inside Cook County's box.
  EXPECT_TRUE(cook.box.intersects({-87.628, 41.882, -87.627, 41.883}));
}

TEST(TopoJsonTest, AMissingOrDamagedAtlasIsAnErrorNamingTheFile) {
  // A fresh scratch directory, so neither file below exists until it is written.
  murro::testing::ScratchDir scratch;
  const auto missing = loadUsAtlas(scratch.path() + "/nowhere");
  ASSERT_FALSE(missing);
  // The error names the full path of the expected file, not just the directory.
  EXPECT_NE(missing.error().find("/nowhere/counties-10m.json: no such file"), std::string::npos) << missing.error();
  // This well-formed topology decodes, but its only object is "land". The loader must still refuse
  // it for lacking both objects it needs.
  scratch.write("counties-10m.json", R"({"type":"Topology","arcs":[],"objects":{"land":{"type":null}}})");
  const auto neither = loadUsAtlas(scratch.path());
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().find("neither a \"states\" nor a \"counties\" object"), std::string::npos)
      << neither.error();
}

// The numbers of every path of the layer, as drawn.
std::vector<double> pathNumbers(const std::string& svg) {
  std::vector<double> out;
  // The first pattern takes each d attribute's value. The second takes each signed decimal in it,
  // skipping command letters and separators.
  const std::regex path(" d=\"([^\"]*)\"");
  const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  for (auto p = std::sregex_iterator(svg.begin(), svg.end(), path); p != std::sregex_iterator(); ++p) {
    const std::string d = (*p)[1];
    for (auto n = std::sregex_iterator(d.begin(), d.end(), number); n != std::sregex_iterator(); ++n)
      out.push_back(std::stod(n->str()));
  }
  return out;
}

TEST(BaseLayerTest, AroundChicagoOnlyTheCountiesAndStatesInViewAreDrawnCutToTheMap) {
  const auto atlas = loadUsAtlas(MURRO_US_ATLAS_DIR);
  ASSERT_TRUE(atlas) << atlas.error();
  // Logan Square to the Loop, as the sample week's map shows it.
  const MapProjection chicago(41.86, 41.95, -87.75, -87.62, 520);
  const BaseLayer layer = drawBaseLayer(atlas.value(), chicago);
  EXPECT_EQ(layer.counties, 1u);
  EXPECT_EQ(layer.states, 1u);
  EXPECT_NE(layer.svg.find("<title>Cook, Illinois</title>"), std::string::npos) << layer.svg.substr(0, 400);
  EXPECT_NE(layer.svg.find("<title>Illinois</title>"), std::string::npos);
  EXPECT_EQ(layer.svg.find("Wisconsin"), std::string::npos);
  EXPECT_EQ(layer.svg.find("California"), std::string::npos);
  EXPECT_LT(layer.svg.size(), 4000u) << "a city's outlines, not the atlas";
  const auto numbers = pathNumbers(layer.svg);
  ASSERT_FALSE(numbers.empty());
  // The bounds allow 0.05 beyond the clip square, for coordinates written with one decimal.
  for (double v : numbers) {
    EXPECT_GE(v, -4.05);
    EXPECT_LE(v, 524.05);
  }
  // The lake shore runs through the view: the land does not fill the square.
  EXPECT_GT(numbers.size(), 10u);

  // From Chicago to Milwaukee the view takes in the counties between and two states.
  const BaseLayer region = drawBaseLayer(atlas.value(), MapProjection(41.8, 43.1, -88.1, -87.6, 520));
  EXPECT_GE(region.counties, 5u);
  EXPECT_GE(region.states, 2u);
  EXPECT_NE(region.svg.find("<title>Wisconsin</title>"), std::string::npos);
  EXPECT_NE(region.svg.find("<title>Milwaukee, Wisconsin</title>"), std::string::npos);
  EXPECT_NE(region.svg.find("<title>Lake, Illinois</title>"), std::string::npos);
}

TEST(BaseLayerTest, AViewOutsideTheUnitedStatesDrawsNothing) {
  const auto atlas = loadUsAtlas(MURRO_US_ATLAS_DIR);
  ASSERT_TRUE(atlas) << atlas.error();
  // No feature's box meets this view. The layer is then an empty string, with no wrapper at all.
  const BaseLayer paris = drawBaseLayer(atlas.value(), MapProjection(48.8, 48.9, 2.3, 2.4, 520));
  EXPECT_EQ(paris.svg, "");
  EXPECT_EQ(paris.counties + paris.states, 0u);
}

TEST(BaseLayerTest, AShapeCoveringTheWholeViewIsCutToItsSquare) {
  const auto decoded = decodeTopology(twoSquares());
  ASSERT_TRUE(decoded) << decoded.error();
  // Well inside the west square: its county and the state fill the view.
  const BaseLayer inside = drawBaseLayer(decoded.value(), MapProjection(41.4, 41.6, -87.8, -87.6, 520));
  EXPECT_EQ(inside.counties, 1u);
  // A county's title joins its own name and its state's name with a comma.
  EXPECT_NE(inside.svg.find("<title>West, Two Squares</title>"), std::string::npos);
  // The covering shape is cut to the square 4 units beyond each edge of the 520-unit view and
  // traced as one closed path.
  EXPECT_NE(inside.svg.find("d=\"M524.0,524.0L524.0,-4.0 -4.0,-4.0 -4.0,524.0Z\""), std::string::npos) << inside.svg;
}
