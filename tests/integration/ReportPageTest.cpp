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
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "UploadedObjectReader.h"
#include "events/EventToJsonConverter.h"
#include "events/Geocoder.h"
#include "events/LocationReadingFromEventFile.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "support/HeadlessBrowser.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using murro::testing::runCommand;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Compresses text into exactly one gzip member: windowBits 16 + MAX_WBITS makes deflate write a
// gzip header and trailer rather than a zlib wrapper, so appending two results gives a two-member
// object like the uploader's. The output buffer is sized from deflateBound with slack, so the
// single Z_FINISH call can finish the stream, and the string is then cut to total_out.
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
  json details{{"latitude", std::to_string(lat)},
               {"longitude", std::to_string(lon)},
               {"hacc", 10},
               {"obfuscated", obfuscated ? "true" : "false"}};
  return json{{"event_type", type},
              {"event_time", 1799049600.0 + id * 60},
              {"event_id", "S_" + std::to_string(id)},
              {"details", details}}
             .dump() +
         "\n";
}

// Reads the whole file as bytes, for pages and screenshots as well as gzip objects.
std::string reportFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the number in the first name="digits" match in the DOM text, or -1 when there is none,
// so a page that never set the attribute fails the equality checks below instead of passing as 0.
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
  // b.gz is split at byte 200 of its text, which need not be a line end, so the reader has to join
  // both members' inflated text before splitting it into lines.
  second += locationLine(10, 45.53, -122.66, false, 504);
  std::ofstream(dir + "/objects/2027/01/04/a.gz", std::ios::binary) << gzip(first);
  // Two gzip members in one object, as the uploader concatenates files.
  std::ofstream(dir + "/objects/2027/01/04/b.gz", std::ios::binary)
      << gzip(second.substr(0, 200)) + gzip(second.substr(200));

  // The span covers exactly 86400 s from the first event's time. Four timeline entries give four
  // marks, one of them a pull with an end time. Trigger T2 has the string "north" as its latitude,
  // which is why only one geofence is drawn. T1's "matched" count is what gives it the matched
  // class.
  const json summary{{"simulated_span",
                      {{"start", "2027-01-04T08:00:00Z"},
                       {"end", "2027-01-05T08:00:00Z"},
                       {"start_unix", 1799049600.0},
                       {"end_unix", 1799136000.0}}},
                     {"events_by_type", {{"location", 10}, {"visit", 1}}},
                     {"events_total", 11},
                     {"places", {{"home", {{"latitude", 45.5231}, {"longitude", -122.6765}, {"radius", 100}}}}},
                     {"timeline",
                      {{{"time", 1799050000.0}, {"kind", "visit"}, {"label", "arrival"}},
                       {{"time", 1799050000.0}, {"until", 1799050120.0}, {"kind", "pull"}, {"label", "pull 1"}},
                       {{"time", 1799060000.0}, {"kind", "upload"}, {"label", "2 files"}},
                       {{"time", 1799070000.0}, {"kind", "notification"}, {"label", "sent S1"}}}},
                     {"geofences",
                      {{"triggers",
                        {{{"id", "T1"},
                          {"latitude", 45.5231},
                          {"longitude", -122.6765},
                          {"radius", 150},
                          {"action", "notify"},
                          {"matched", 2}},
                         {{"id", "T2"}, {"latitude", "north"}, {"longitude", -122.6}, {"radius", 150}}}}}}};
  std::ofstream(dir + "/summary.json") << summary.dump();

  const std::string sim = murro::testing::pellikSimPath();
  auto rendered = runCommand(sim + " report --summary " + dir + "/summary.json --objects " + dir + "/objects --out " +
                             dir + "/report.html");
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const std::string page = reportFileText(dir + "/report.html");
  // Self-contained: nothing for the browser to fetch.
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);

  // The DOM as the browser serialises it after the page's scripts ran; the data-* counts come from
  // there, while the plain page text is searched for markup written by the simulator.
  auto dom = murro::testing::headlessDom(dir, dir + "/report.html");
  ASSERT_EQ(dom.status, 0) << dom.output;
  EXPECT_NE(dom.output.find("data-rendered=\"yes\""), std::string::npos) << dom.output.substr(0, 2000);
  // 6 events from a.gz plus 5 from b.gz, so every line of both members was drawn.
  EXPECT_EQ(attribute(dom.output, "data-bucket-points"), 11);
  EXPECT_EQ(attribute(dom.output, "data-timeline-marks"), 4);
  EXPECT_NE(page.find("timeline-mark notification"), std::string::npos) << "a lane for the notifications";
  EXPECT_EQ(attribute(dom.output, "data-geofences"), 1) << "a trigger with a damaged coordinate is left out";
  EXPECT_NE(page.find("class=\"geofence matched\""), std::string::npos);
  EXPECT_NE(page.find("coarsening-grid"), std::string::npos);
  // The outlines of the installed atlas lie beneath Portland's streets.
  EXPECT_GE(attribute(dom.output, "data-base-paths"), 2) << "a county and its state";
  // The title comes from the county and state of the atlas that hold the events, which lie in
  // Portland.
  EXPECT_NE(page.find("<title>Multnomah, Oregon</title>"), std::string::npos);
  EXPECT_NE(page.find("<td>all events</td><td>11</td><td>11</td>"), std::string::npos)
      << "recorded against in the bucket";

  auto shot = runCommand(murro::testing::headlessBrowser(dir) + "--window-size=1280,1400 --screenshot=" + dir +
                         "/report.png file://" + dir + "/report.html");
  ASSERT_EQ(shot.status, 0) << shot.output;
  const std::string png = reportFileText(dir + "/report.png");
  ASSERT_GT(png.size(), 8u);
  // A PNG's signature starts with one non-ASCII byte followed by the letters "PNG".
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // A blank page compresses to a few kilobytes; maps, timeline and tables do not.
  EXPECT_GT(png.size(), 40000u) << "screenshot looks blank";
}

// Three objects. good.gz has one event and one line that is not JSON. truncated.gz is the first
// half of a one-member stream and has no events. spoiled.gz has a whole member, that same half,
// and another whole member. Totals: 1 + 0 + 2 = 3 events, one damaged member in each of the last
// two objects, and half a member's bytes unreadable in each.
TEST(ReportPageTest, BucketDescribesObjectsThatDoNotInflate) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  fs::create_directories(dir + "/objects");
  std::ofstream(dir + "/objects/good.gz", std::ios::binary) << gzip(locationLine(1, 40, -100, false) + "not json\n");
  const std::string truncated = gzip(locationLine(2, 40, -100, false));
  // Half the member's size: a 120-byte member gives cut 60, so each broken object reports 60
  // unreadable bytes and the bucket reports 120.
  const std::size_t cut = truncated.size() / 2;
  std::ofstream(dir + "/objects/truncated.gz", std::ios::binary) << truncated.substr(0, cut);
  // A file cut short between two whole ones: the two are still read.
  std::ofstream(dir + "/objects/spoiled.gz", std::ios::binary)
      << gzip(locationLine(3, 40, -100, false)) + truncated.substr(0, cut) + gzip(locationLine(5, 40, -100, false));
  const std::string sim = murro::testing::pellikSimPath();
  auto listed = runCommand(sim + " bucket --json --objects " + dir + "/objects");
  ASSERT_EQ(listed.status, 0) << listed.output;
  // Parsing starts at the first '{', so anything the command prints before its JSON is skipped.
  const json bucket = json::parse(listed.output.substr(listed.output.find('{')));
  EXPECT_EQ(bucket["objects"], 3);
  EXPECT_EQ(bucket["events"], 3);
  EXPECT_EQ(bucket["bad_lines"], 1);
  EXPECT_EQ(bucket["damaged_members"], 2);
  EXPECT_EQ(bucket["unreadable_bytes"], 2 * cut);
  EXPECT_EQ(bucket["broken_objects"], 2);
  std::map<std::string, json> byKey;
  for (const auto& object : bucket["list"]) byKey[object["key"].get<std::string>()] = object;
  EXPECT_EQ(byKey["spoiled.gz"]["events"], 2) << bucket.dump();
  EXPECT_EQ(byKey["spoiled.gz"]["damaged_members"], 1) << bucket.dump();
  EXPECT_EQ(byKey["spoiled.gz"]["unreadable_bytes"], cut) << bucket.dump();
  EXPECT_EQ(byKey["truncated.gz"]["error"], "truncated at byte " + std::to_string(cut)) << bucket.dump();
  // A bad line does not count as a damaged member, so good.gz has no such key at all, rather than
  // a 0.
  EXPECT_FALSE(byKey["good.gz"].contains("damaged_members")) << bucket.dump();

  // The same for a person.
  auto text = runCommand(sim + " bucket --objects " + dir + "/objects");
  ASSERT_EQ(text.status, 0) << text.output;
  // The text listing must give the same member and byte figures as the JSON.
  EXPECT_NE(text.output.find("(1 damaged gzip members, " + std::to_string(cut) + " bytes unreadable)"),
            std::string::npos)
      << text.output;
}

namespace {

// A failed browser run is recorded as a non-fatal failure, and its output is still returned, so
// the caller's own checks also run.
std::string browserDom(const std::string& dir, const std::string& page) {
  auto dom = murro::testing::headlessDom(dir, page);
  EXPECT_EQ(dom.status, 0) << dom.output;
  return dom.output;
}

// The distinct correlation ids of the location events in the objects.
std::set<std::string> visitFiles(const std::string& objectsDir) {
  // Walks the tree, decodes each file with the bucket reader and collects the correlation ids of
  // its type-503 events; a location event without one adds "". The set's size is the total in the
  // page's "N of M visit files annotated".
  std::set<std::string> ids;
  for (const auto& entry : fs::recursive_directory_iterator(objectsDir)) {
    const auto object = murro::decodeUploadedObject(entry.path().string(), reportFileText(entry.path().string()));
    for (const auto& event : object.events)
      if (event.value("event_type", 0) == 503) ids.insert(event["details"].value("correlation_id", ""));
  }
  return ids;
}

}  // namespace

// The SDK itself writes the objects here: the simulator runs a day of visits
// and its compressed event files, annotated by the SDK's own annotator, are
// what the uploader would have sent. The same objects with their
// annotations taken out show what the page says when none is annotated.
TEST(ReportPageTest, AnnotatedVisitsAreMarkedAndListedAndTheirAbsenceIsSaidPlainly) {
  // Two copies of the simulator's files: objects/ holds them as written, and bare/ holds each
  // rebuilt as one gzip member without its type-537 lines, the annotation events. The same summary
  // and trace are used for both reports.
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("trace.jsonl",
                R"({"t": "2027-01-04T14:00:00Z", "type": "fix", "lat": 41.88209, "lon": -87.62784, "hacc": 8}
{"t": "2027-01-04T14:06:00Z", "type": "arrival", "lat": 41.88209, "lon": -87.62784, "arrival": "2027-01-04T14:00:00Z"}
{"t": "2027-01-04T18:00:00Z", "type": "departure", "lat": 41.88209, "lon": -87.62784, "arrival": "2027-01-04T14:00:00Z"}
{"t": "2027-01-04T18:40:00Z", "type": "fix", "lat": 41.9217, "lon": -87.7076, "hacc": 8}
{"t": "2027-01-04T19:00:00Z", "type": "arrival", "lat": 41.9217, "lon": -87.7076, "arrival": "2027-01-04T18:45:00Z"}
)");
  auto ran = runCommand(murro::testing::pellikSimPath() + " run --sandbox " + dir + "/sandbox --trace " + dir +
                        "/trace.jsonl --report " + dir + "/summary.json");
  ASSERT_EQ(ran.status, 0) << ran.output;
  fs::create_directories(dir + "/objects/2027/01/04");
  fs::create_directories(dir + "/bare/2027/01/04");
  for (const auto& entry : fs::directory_iterator(dir + "/sandbox/Documents/logs")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("edz_", 0) != 0) continue;
    fs::copy_file(entry.path(), dir + "/objects/2027/01/04/" + name);
    // The same file without its annotation.
    const std::string raw = reportFileText(entry.path().string());
    auto text = murro::Zipper::gunzip(murro::Bytes(raw.begin(), raw.end()));
    ASSERT_TRUE(text) << name;
    std::istringstream lines(std::string(text->begin(), text->end()));
    std::string kept, line;
    // Only lines whose event_type is 537 are dropped; every other line is kept in its order.
    while (std::getline(lines, line))
      if (json::parse(line, nullptr, false).value("event_type", 0) != 537) kept += line + "\n";
    const auto member = murro::Zipper::gzip(murro::Bytes(kept.begin(), kept.end()), 0);
    ASSERT_TRUE(member);
    std::ofstream(dir + "/bare/2027/01/04/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(member->data()), static_cast<std::streamsize>(member->size()));
  }
  const auto files = visitFiles(dir + "/objects");
  ASSERT_GE(files.size(), 2u) << "the day's visits gave sensor pulls";
  // The shared tail of the count text: bare/ must show 0 and objects/ must show the full count
  // ahead of it, each between '>' and '<'.
  const std::string count = " of " + std::to_string(files.size()) + " visit files annotated";
  // Both runs write the same report.html, so the page is read again after each run.
  auto report = [&](const std::string& objects) {
    return murro::testing::pellikSimPath() + " report --summary " + dir + "/summary.json --objects " + dir + "/" +
           objects + " --trace " + dir + "/trace.jsonl --out " + dir + "/report.html";
  };

  auto bare = runCommand(report("bare"));
  ASSERT_EQ(bare.status, 0) << bare.output;
  std::string page = reportFileText(dir + "/report.html");
  EXPECT_NE(page.find(">0" + count + "<"), std::string::npos) << "nothing annotated";
  EXPECT_NE(page.find("id=\"no-annotations\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"annotated-places\""), std::string::npos);

  auto annotated = runCommand(report("objects"));
  ASSERT_EQ(annotated.status, 0) << annotated.output;
  page = reportFileText(dir + "/report.html");
  EXPECT_NE(page.find(">" + std::to_string(files.size()) + count + "<"), std::string::npos)
      << page.substr(page.find("annotation-count\">"), 80);
  EXPECT_EQ(page.find("id=\"no-annotations\""), std::string::npos);
  EXPECT_EQ(page.find("this visit in the bucket"), std::string::npos) << "each annotation found its visit's events";
  // One annotated-place row: city, state, a 606xx ZIP, a number, a minute-precision timestamp,
  // then the number of location events the visit has.
  const std::regex row(
      "<tr><td>chicago</td><td>IL</td><td>606\\d\\d</td><td>\\d+</td><td>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d</td>"
      "<td>its \\d+ location events");
  EXPECT_TRUE(std::regex_search(page, row)) << page.substr(page.find("<table id=\"annotated-places\""), 400);

  const std::string dom = browserDom(dir, dir + "/report.html");
  EXPECT_NE(dom.find("data-rendered=\"yes\""), std::string::npos);
  // One mark on the map for each visit file, and each of them is annotated here.
  EXPECT_EQ(attribute(dom, "data-annotation-marks"), static_cast<int>(files.size()));
  EXPECT_GE(attribute(dom, "data-base-paths"), 2) << "Cook County and Illinois";
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
}

// One way for the county atlas file to be wrong; the test then points --atlas at a folder holding
// only this.
struct DamagedAtlas {
  const char* name;
  std::string counties;  // the file's content; none at all when empty
};

// Lets gtest print a case by its name instead of dumping up to a megabyte of atlas bytes.
void PrintTo(const DamagedAtlas& d, std::ostream* os) { *os << d.name; }

class ReportPageAtlas : public ::testing::TestWithParam<DamagedAtlas> {};

// Whatever is wrong with the atlas, the report still succeeds with exactly one warning line naming
// the file, a note on the page, and no base layer, while the map itself is still written.
TEST_P(ReportPageAtlas, IsLeftOutWithOneWarningAndANoteOnThePage) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("summary.json", R"({"places": {"home": {"latitude": 41.9217, "longitude": -87.7076, "radius": 80}}})");
  fs::create_directories(dir + "/atlas");
  if (!GetParam().counties.empty()) scratch.write("atlas/counties-10m.json", GetParam().counties);
  auto result = runCommand(murro::testing::pellikSimPath() + " report --summary " + dir + "/summary.json --atlas " +
                           dir + "/atlas --out " + dir + "/report.html");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.rfind("pellik-sim: warning: --atlas: " + dir + "/atlas/counties-10m.json: ", 0), 0u)
      << result.output;
  // Exactly one newline: the warning is printed once and nothing else is printed.
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  const std::string page = reportFileText(dir + "/report.html");
  EXPECT_NE(page.find("Drawn without state and county outlines: "), std::string::npos);
  EXPECT_EQ(page.find("class=\"base-layer\""), std::string::npos);
  EXPECT_NE(page.find("id=\"map-bucket\""), std::string::npos) << "the page is there all the same";
}

// missing leaves the folder empty; garbage is not JSON; truncated is the first half of the
// installed atlas; wrong_types has a string where arcs should be; arc_index_beyond uses a negative
// index, which in TopoJSON names arc ~i, here arc 2147483647 when only one arc exists; deep is
// 1<<20 opening brackets, about a million levels of nesting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPageAtlas,
    ::testing::Values(
        DamagedAtlas{"missing", ""}, DamagedAtlas{"garbage", "\x89PNG not an atlas"},
        DamagedAtlas{"truncated",
                     [] {
                       const std::string real =
                           reportFileText(std::string(MURRO_SOURCE_DIR) + "/node_modules/us-atlas/counties-10m.json");
                       return real.substr(0, real.size() / 2);
                     }()},
        DamagedAtlas{"wrong_types", R"({"type":"Topology","arcs":"many","objects":{}})"},
        DamagedAtlas{
            "arc_index_beyond",
            R"({"type":"Topology","arcs":[[[0,0],[1,1]]],"objects":{"counties":{"type":"Polygon","arcs":[[-2147483648]]}}})"},
        DamagedAtlas{"deep", std::string(1 << 20, '[')}),
    [](const auto& info) { return std::string(info.param.name); });

// A span whose start is a number and whose end is a word is refused with status 2 and a one-line
// message. Then come spans of magnitude 1e300, where doubles lie so far apart that adding 86400
// gives the same value. A loop that steps by days would never end there, so timeout stops the run
// after 20 s, and the nonzero status it then returns fails the check.
TEST(ReportPageTest, ADamagedSummaryIsRefusedWithOneLineOrDrawnWithoutHanging) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("wrong-type.json", R"({"simulated_span": {"start": 5, "end": "then"}})");
  auto refused = runCommand(murro::testing::pellikSimPath() + " report --summary " + dir + "/wrong-type.json --out " +
                            dir + "/report.html");
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("pellik-sim: --summary " + dir + "/wrong-type.json: a value of the wrong type"),
            std::string::npos)
      << refused.output;

  // Spans of ages, where adding a day to a time changes nothing.
  for (const char* span : {R"({"start_unix": 0, "end_unix": 1e300})", R"({"start_unix": 1e300, "end_unix": 0})",
                           R"({"start_unix": -1e300, "end_unix": -1e300})"}) {
    scratch.write("ages.json", std::string(R"({"simulated_span": )") + span + "}");
    auto drawn = runCommand("timeout 20 " + murro::testing::pellikSimPath() + " report --summary " + dir +
                            "/ages.json --out " + dir + "/report.html");
    EXPECT_EQ(drawn.status, 0) << span << ": " << drawn.output;
  }
}

// A page that cannot be written is a failure that says so, not a success
// or a crash.
TEST(ReportPageTest, APageThatCannotBeWrittenFailsWithOneLine) {
  // Two outputs that cannot be opened: a path below a regular file, and a path that is an existing
  // directory. Each must give status 1 and one line naming it.
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("summary.json", "{}");
  scratch.write("taken", "a file");
  fs::create_directories(dir + "/a-directory");
  for (const std::string& out : {dir + "/taken/report.html", dir + "/a-directory"}) {
    auto result =
        runCommand(murro::testing::pellikSimPath() + " report --summary " + dir + "/summary.json --out " + out);
    EXPECT_EQ(result.status, 1) << out << ": " << result.output;
    EXPECT_NE(result.output.find("pellik-sim: cannot write the page " + out + ": "), std::string::npos)
        << result.output;
  }
  // The failed run must not have replaced or altered the file that stood in the way.
  EXPECT_EQ(scratch.read("taken"), "a file");
}

// A location event at 1e300 and an annotation at -1e300 share correlation id "A", so the
// annotation still finds its visit. Times that far from any calendar date are written as plain
// numbers on the page and in the bucket listing.
TEST(ReportPageTest, EventTimesBeyondAnyCalendarAreWrittenAsNumbers) {
  murro::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  scratch.write("summary.json", "{}");
  const std::string lines =
      json{{"event_type", 503}, {"event_time", 1e300}, {"details", {{"correlation_id", "A"}}}}.dump() + "\n" +
      json{{"event_type", 537}, {"event_time", -1e300}, {"details", {{"city", "x"}, {"correlation_id", "A"}}}}.dump() +
      "\n";
  scratch.write("objects/a.gz", gzip(lines));
  auto result = runCommand(murro::testing::pellikSimPath() + " report --summary " + dir + "/summary.json --objects " +
                           dir + "/objects --out " + dir + "/report.html");
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string page = reportFileText(dir + "/report.html");
  EXPECT_NE(page.find(">1 of 1 visit files annotated<"), std::string::npos);
  EXPECT_NE(page.find("<td>-1e+300</td>"), std::string::npos) << "the annotation's time";
  auto listed = runCommand(murro::testing::pellikSimPath() + " bucket --json --objects " + dir + "/objects");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const json bucket = json::parse(listed.output.substr(listed.output.find('{')));
  // first_event and last_event are strings here, taken from the smallest and largest times: -1e300
  // and 1e300.
  EXPECT_EQ(bucket["first_event"], "-1e+300");
  EXPECT_EQ(bucket["last_event"], "1e+300");
}
