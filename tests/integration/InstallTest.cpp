// An installed SDK finds its geocoder's data beside itself, wherever the
// installation is put, and never falls back on the build tree's copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/posix/ZipCodeData.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace fs = std::filesystem;
using murro::testing::runCommand;
using nlohmann::json;

namespace {

const std::string kAwkwardGpx = std::string(MURRO_SOURCE_DIR) + "/tests/fixtures/awkward.gpx";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed simulator on a day of the awkward trace; its report.
json runInstalled(const std::string& prefix, const std::string& dir) {
  const auto result = runCommand(prefix + "/bin/pellik-sim run --sandbox " + dir + "/sandbox --trace " + kAwkwardGpx +
                                 " --days 1 --report " + dir + "/report.json");
  EXPECT_EQ(result.status, 0) << result.output;
  if (result.status != 0) return json();
  return json::parse(readFile(dir + "/report.json"));
}

}  // namespace

TEST(InstallTest, TheInstalledSimulatorGeocodesFromTheInstalledDataFileWhereverItIsMoved) {
  murro::testing::ScratchDir scratch;
  const std::string prefix = scratch.file("prefix");
  const auto installed =
      runCommand(std::string(MURRO_CMAKE_COMMAND) + " --install " + MURRO_BINARY_DIR + " --prefix " + prefix);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string data = prefix + "/share/murropellik/zipcodes.bin";
  EXPECT_TRUE(fs::exists(prefix + "/bin/pellik-sim"));
  EXPECT_TRUE(fs::exists(prefix + "/" MURRO_INSTALL_LIBDIR "/libmurropellik.a"));
  if (fs::exists(std::string(MURRO_BINARY_DIR) + "/lib/libmurropellik.so")) {
    EXPECT_TRUE(fs::exists(prefix + "/" MURRO_INSTALL_LIBDIR "/libmurropellik.so"));
  }
  ASSERT_EQ(readFile(data), readFile(std::string(MURRO_BINARY_DIR) + "/share/murropellik/zipcodes.bin"));

  // The installed file answers by itself.
  auto loaded = murro::ZipCodeData::load(data);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded.value().nearest(40.7484, -73.9967).zip, "10001");

#ifdef MURRO_GEOCODER_DATA_PROBE
  // The shared library finds the file beside itself too.
  const auto probed =
      runCommand("LD_LIBRARY_PATH=" + prefix + "/" MURRO_INSTALL_LIBDIR " " MURRO_GEOCODER_DATA_PROBE);
  ASSERT_EQ(probed.status, 0) << probed.output;
  EXPECT_EQ(json::parse(probed.output)["paths"][0], data) << probed.output;
#endif

  const json report = runInstalled(prefix, scratch.file("run"));
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["geocoder"], (json{{"data", data}, {"status", "ok"}}));
  // And annotates: every visit file it moved on got its place.
  const json& rollover = report["rollover"];
  EXPECT_GT(rollover["files_annotated"].get<long>(), 0) << rollover;
  EXPECT_EQ(rollover["files_annotated"].get<long>(),
            rollover["files_moved_on"].get<long>() - rollover["files_without_locations"].get<long>() -
                rollover["files_given_up_unannotated"].get<long>())
      << rollover;

  // Moved elsewhere, the installation still finds its own file.
  const std::string moved = scratch.file("elsewhere/murro");
  fs::create_directories(fs::path(moved).parent_path());
  fs::rename(prefix, moved);
  const json again = runInstalled(moved, scratch.file("run-moved"));
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["geocoder"], (json{{"data", moved + "/share/murropellik/zipcodes.bin"}, {"status", "ok"}}));

  // A damaged installed file is an error to see, not a reason to use the
  // build tree's copy.
  fs::resize_file(moved + "/share/murropellik/zipcodes.bin", 1000);
  const json damaged = runInstalled(moved, scratch.file("run-damaged"));
  ASSERT_FALSE(damaged.is_null());
  EXPECT_EQ(damaged["geocoder"]["data"], moved + "/share/murropellik/zipcodes.bin");
  EXPECT_NE(damaged["geocoder"]["status"].get<std::string>().find("truncated"), std::string::npos)
      << damaged["geocoder"];
  EXPECT_GE(damaged["stored_errors"], 1);
}
