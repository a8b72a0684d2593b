// An installed SDK finds its data files (the geocoder's, the simulator's
// time zones) beside itself, wherever the installation is put, and never
// falls back on the build tree's copy or reaches into the source tree.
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

// The time zone the installed simulator found for the awkward trace (in
// Chicago), and in which tz.js.
void expectZoneFrom(const json& report, const std::string& tzData) {
  EXPECT_EQ(report["time_zone"]["identifier"], "America/Chicago") << report["time_zone"];
  EXPECT_EQ(report["time_zone"]["source"], "trace") << report["time_zone"];
  EXPECT_EQ(report["time_zone"]["lookup_data"], tzData) << report["time_zone"];
}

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
  const std::string tzData = prefix + "/share/murropellik/tz.js";
  ASSERT_TRUE(fs::exists(tzData));
  // No default of the installed simulator's runs names the checkout it was
  // built from: it shows the installed time-zone data instead.
  const auto help = runCommand(prefix + "/bin/pellik-sim run --help");
  EXPECT_EQ(help.output.find("node_modules"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find(tzData), std::string::npos) << help.output;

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
  expectZoneFrom(report, tzData);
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
  expectZoneFrom(again, moved + "/share/murropellik/tz.js");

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

// A host app's build takes the installed SDK as C++ users expect: a CMake
// package and a pkg-config file naming a versioned shared library, with the
// public headers alone.
TEST(InstallTest, AHostBuildsAgainstTheInstalledPackageWithCMakeAndWithPkgConfig) {
  if (!fs::exists(std::string(MURRO_BINARY_DIR) + "/lib/libmurropellik.so"))
    GTEST_SKIP() << "this build makes no shared library (sanitizer builds)";
  murro::testing::ScratchDir scratch;
  const std::string prefix = scratch.file("prefix");
  const auto installed =
      runCommand(std::string(MURRO_CMAKE_COMMAND) + " --install " + MURRO_BINARY_DIR + " --prefix " + prefix);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string lib = prefix + "/" MURRO_INSTALL_LIBDIR;
  EXPECT_TRUE(fs::exists(prefix + "/include/murropellik/Tavlo.h"));
  EXPECT_TRUE(fs::exists(prefix + "/include/murropellik/Version.h"));
  EXPECT_FALSE(fs::exists(prefix + "/include/murropellik/Version.h.in"));
  EXPECT_FALSE(fs::exists(prefix + "/include/sdk")) << "internal headers stay out";
  const auto soname = runCommand("objdump -p " + lib + "/libmurropellik.so");
  EXPECT_NE(soname.output.find("SONAME               libmurropellik.so.4"), std::string::npos) << soname.output;

  // An example host configured with find_package(MurroPellik CONFIG), built
  // and started in a sandbox of its own; what it printed.
  const auto buildAndRun = [&](const std::string& example, const std::string& program) {
    const std::string source = std::string(MURRO_SOURCE_DIR) + "/examples/" + example;
    const std::string build = scratch.file("build-" + example);
    const auto configured = runCommand(std::string(MURRO_CMAKE_COMMAND) + " -S " + source + " -B " + build +
                                       " -DCMAKE_PREFIX_PATH=" + prefix);
    EXPECT_EQ(configured.status, 0) << configured.output;
    const auto built = runCommand(std::string(MURRO_CMAKE_COMMAND) + " --build " + build);
    EXPECT_EQ(built.status, 0) << built.output;
    const auto ran = runCommand(build + "/" + program + " " + scratch.file("sandbox-" + example));
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(fs::exists(scratch.file("sandbox-" + example) + "/Documents"));
    return ran.output;
  };
  const std::string host = std::string(MURRO_SOURCE_DIR) + "/examples/cpp-host";
  const std::string cppOutput = buildAndRun("cpp-host", "cpp-host");
  EXPECT_NE(cppOutput.find("MurroPellik 4.6.3 started with code 0"), std::string::npos) << cppOutput;

  // pkg-config, the same program.
  const auto compiled = runCommand("PKG_CONFIG_PATH=" + lib + "/pkgconfig c++ " + host + "/main.cpp -o " +
                                   scratch.file("pc-host") + " $(PKG_CONFIG_PATH=" + lib +
                                   "/pkgconfig pkg-config --cflags --libs murropellik)");
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  const auto pcRan = runCommand("LD_LIBRARY_PATH=" + lib + " " + scratch.file("pc-host") + " " + scratch.file("sandbox2"));
  EXPECT_EQ(pcRan.status, 0) << pcRan.output;

  // C, through the C interface, with the same package.
  const std::string cOutput = buildAndRun("c-host", "c-host");
  EXPECT_NE(cOutput.find("MurroPellik 4.6.3 started with code 0"), std::string::npos) << cOutput;
  EXPECT_NE(cOutput.find("0 stored surveys"), std::string::npos) << cOutput;

  // Python, through ctypes on the installed shared library.
  const auto pyRan = runCommand("LD_LIBRARY_PATH=" + lib + " /usr/bin/python3 " + MURRO_SOURCE_DIR +
                                "/examples/python-host/host.py " + scratch.file("sandbox-py"));
  ASSERT_EQ(pyRan.status, 0) << pyRan.output;
  EXPECT_NE(pyRan.output.find("started with code 0"), std::string::npos) << pyRan.output;
}
