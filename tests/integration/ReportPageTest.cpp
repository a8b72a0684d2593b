// The report page as a reader's browser shows it: headless Chromium loads the
// file with networking off, and the page says how much of each figure the
// browser actually drew. The objects are real gzip files, one of them two
// members long, as the uploader concatenates them. The outlines beneath the
// maps come from the installed us-atlas package unless the test points
// elsewhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string locationLine(int id, double lat, double lon, bool obfuscated, int type = 503) {
  json details{{"latitude", std::to_string(lat)}, {"longitude", std::to_string(lon)}, {"hacc", 10},
               {"obfuscated", obfuscated ? "true" : "false"}};
  return json{{"event_type", type}, {"event_time", 1799049600.0 + id * 60}, {"event_id", "S_" + std::to_string(id)},
              {"details", details}}
             .dump() +
         "\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int attribute(const std::string& dom, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(dom, m, std::regex(name + "=\"(\\d+)\""))) return -1;
  return std::stoi(m[1]);
}

}  // namespace

TEST(ReportPageTest, TheMapsAndTimelineRenderInAHeadlessBrowserWithoutNetwork) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  fs::create_directories(dir + "/objects/2027/01/04");
  std::string first, second;
  for (int i = 0; i < 6; ++i) first += locationLine(i, 45.5231 + i * 0.001, -122.6765 + i * 0.001, i < 2);
  for (int i = 6; i < 10; ++i) second += locationLine(i, 45.5331, -122.6565 - i * 0.001, false);
  second += locationLine(10, 45.53, -122.66, false, 504);
  std::ofstream(dir + "/objects/2027/01/04/a.gz", std::ios::binary) << gzip(first);
  // Two gzip members in one object, as the uploader concatenates files.
  std::ofstream(dir + "/objects/2027/01/04/b.gz", std::ios::binary) << gzip(second.substr(0, 200)) + gzip(second.substr(200));

  const json summary{
      {"simulated_span",
       {{"start", "2027-01-04T08:00:00Z"}, {"end", "2027-01-05T08:00:00Z"}, {"start_unix", 1799049600.0},
        {"end_unix", 1799136000.0}}},
      {"events_by_type", {{"location", 10}, {"visit", 1}}},
      {"events_total", 11},
      {"places", {{"home", {{"latitude", 45.5231}, {"longitude", -122.6765}, {"radius", 100}}}}},
      {"timeline",
       {{{"time", 1799050000.0}, {"kind", "visit"}, {"label", "arrival"}},
        {{"time", 1799050000.0}, {"until", 1799050120.0}, {"kind", "pull"}, {"label", "pull 1"}},
        {{"time", 1799060000.0}, {"kind", "upload"}, {"label", "2 files"}}}}};
  std::ofstream(dir + "/summary.json") << summary.dump();

  const std::string sim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  auto rendered = runCommand(sim + " report --summary " + dir + "/summary.json --objects " + dir + "/objects --out " +
                             dir + "/report.html");
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const std::string page = readFile(dir + "/report.html");
  // Self-contained: nothing for the browser to fetch.
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);

  const std::string browser =
      "chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
      "--disable-sync --disable-default-apps --no-first-run --user-data-dir=" +
      dir + "/profile ";
  auto dom = runCommand(browser + "--virtual-time-budget=2000 --dump-dom file://" + dir + "/report.html");
  ASSERT_EQ(dom.status, 0) << dom.output;
  EXPECT_NE(dom.output.find("data-rendered=\"yes\""), std::string::npos) << dom.output.substr(0, 2000);
  EXPECT_EQ(attribute(dom.output, "data-bucket-points"), 11);
  EXPECT_EQ(attribute(dom.output, "data-timeline-marks"), 3);
  EXPECT_NE(page.find("coarsening-grid"), std::string::npos);
  // The outlines of the installed atlas lie beneath Portland's streets.
  EXPECT_GE(attribute(dom.output, "data-base-paths"), 2) << "a county and its state";
  EXPECT_NE(page.find("<title>Multnomah, Oregon</title>"), std::string::npos);
  EXPECT_NE(page.find("<td>all events</td><td>11</td><td>11</td>"), std::string::npos) << "recorded against in the bucket";

  auto shot = runCommand(browser + "--window-size=1280,1400 --screenshot=" + dir + "/report.png file://" + dir +
                         "/report.html");
  ASSERT_EQ(shot.status, 0) << shot.output;
  const std::string png = readFile(dir + "/report.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // A blank page compresses to a few kilobytes; maps, timeline and tables do not.
  EXPECT_GT(png.size(), 40000u) << "screenshot looks blank";
}

TEST(ReportPageTest, BucketDescribesObjectsThatDoNotInflate) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  fs::create_directories(dir + "/objects");
  std::ofstream(dir + "/objects/good.gz", std::ios::binary) << gzip(locationLine(1, 40, -100, false) + "not json\n");
  const std::string truncated = gzip(locationLine(2, 40, -100, false));
  std::ofstream(dir + "/objects/truncated.gz", std::ios::binary) << truncated.substr(0, truncated.size() / 2);
  const std::string sim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";
  auto listed = runCommand(sim + " bucket --json --objects " + dir + "/objects");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const json bucket = json::parse(listed.output.substr(listed.output.find('{')));
  EXPECT_EQ(bucket["objects"], 2);
  EXPECT_EQ(bucket["events"], 1);
  EXPECT_EQ(bucket["bad_lines"], 1);
  EXPECT_EQ(bucket["broken_objects"], 1);
  EXPECT_NE(bucket["list"][1]["error"].get<std::string>().find("truncated"), std::string::npos) << bucket.dump();
}

namespace {

const std::string kSim = std::string(MURRO_BINARY_DIR) + "/bin/pellik-sim";

}  // namespace

struct DamagedAtlas {
  const char* name;
  std::string counties;  // the file's content; none at all when empty
};

void PrintTo(const DamagedAtlas& d, std::ostream* os) { *os << d.name; }

class ReportPageAtlas : public ::testing::TestWithParam<DamagedAtlas> {};

TEST_P(ReportPageAtlas, IsLeftOutWithOneWarningAndANoteOnThePage) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("summary.json", R"({"places": {"home": {"latitude": 41.9217, "longitude": -87.7076, "radius": 80}}})");
  fs::create_directories(dir + "/atlas");
  if (!GetParam().counties.empty()) scratch.write("atlas/counties-10m.json", GetParam().counties);
  auto result = runCommand(kSim + " report --summary " + dir + "/summary.json --atlas " + dir + "/atlas --out " +
                           dir + "/report.html");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.rfind("pellik-sim: warning: --atlas: " + dir + "/atlas/counties-10m.json: ", 0), 0u)
      << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  const std::string page = readFile(dir + "/report.html");
  EXPECT_NE(page.find("Drawn without state and county outlines: "), std::string::npos);
  EXPECT_EQ(page.find("class=\"base-layer\""), std::string::npos);
  EXPECT_NE(page.find("id=\"map-bucket\""), std::string::npos) << "the page is there all the same";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPageAtlas,
    ::testing::Values(
        DamagedAtlas{"missing", ""}, DamagedAtlas{"garbage", "\x89PNG not an atlas"},
        DamagedAtlas{"truncated",
                     [] {
                       const std::string real =
                           readFile(std::string(MURRO_SOURCE_DIR) + "/node_modules/us-atlas/counties-10m.json");
                       return real.substr(0, real.size() / 2);
                     }()},
        DamagedAtlas{"wrong_types", R"({"type":"Topology","arcs":"many","objects":{}})"},
        DamagedAtlas{"arc_index_beyond",
                     R"({"type":"Topology","arcs":[[[0,0],[1,1]]],"objects":{"counties":{"type":"Polygon","arcs":[[-2147483648]]}}})"},
        DamagedAtlas{"deep", std::string(1 << 20, '[')}),
    [](const auto& info) { return std::string(info.param.name); });
