// An installed SDK finds its data files (the geocoder's, the simulator's
// time zones) beside itself, wherever the installation is put, and never
// falls back on the build tree's copy or reaches into the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/posix/ZipCodeData.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace fs = std::filesystem;
using murro::testing::runCommand;
using nlohmann::json;

namespace {

const std::string kInstallAwkwardGpx = std::string(MURRO_SOURCE_DIR) + "/tests/fixtures/awkward.gpx";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed simulator on a day of the awkward trace; its report.
json runInstalled(const std::string& prefix, const std::string& dir) {
  const auto result = runCommand(prefix + "/bin/pellik-sim run --sandbox " + dir + "/sandbox --trace " +
                                 kInstallAwkwardGpx + " --days 1 --report " + dir + "/report.json");
  EXPECT_EQ(result.status, 0) << result.output;
  if (result.status != 0) return json();
  return json::parse(fileText(dir + "/report.json"));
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
  EXPECT_TRUE(fs::exists(prefix + "/" + std::string(MURRO_INSTALL_LIBDIR) + "/libmurropellik.a"));
  if (fs::exists(std::string(MURRO_BINARY_DIR) + "/lib/libmurropellik.so")) {
    EXPECT_TRUE(fs::exists(prefix + "/" + std::string(MURRO_INSTALL_LIBDIR) + "/libmurropellik.so"));
  }
  ASSERT_EQ(fileText(data), fileText(std::string(MURRO_BINARY_DIR) + "/share/murropellik/zipcodes.bin"));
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

  if (murro::testing::hasBuildPath("MURRO_GEOCODER_DATA_PROBE")) {
    // The shared library finds the file beside itself too.
    const auto probed = runCommand("LD_LIBRARY_PATH=" + prefix + "/" + std::string(MURRO_INSTALL_LIBDIR) + " " +
                                   std::string(MURRO_GEOCODER_DATA_PROBE));
    ASSERT_EQ(probed.status, 0) << probed.output;
    EXPECT_EQ(json::parse(probed.output)["paths"][0], data) << probed.output;
  }

  const json report = runInstalled(prefix, scratch.file("run"));
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["geocoder"], (json{{"data", data}, {"status", "ok"}}));
  expectZoneFrom(report, tzData);
  // And annotates: every visit file it moved on got its place.
  const json& rollover = report["rollover"];
  EXPECT_GT(rollover["files_annotated"].get<long>(), 0) << rollover;
  EXPECT_EQ(rollover["files_annotated"].get<long>(), rollover["files_moved_on"].get<long>() -
                                                         rollover["files_without_locations"].get<long>() -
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
  const std::string lib = prefix + "/" + std::string(MURRO_INSTALL_LIBDIR);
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
  const auto compiled =
      runCommand("PKG_CONFIG_PATH=" + lib + "/pkgconfig c++ " + host + "/main.cpp -o " + scratch.file("pc-host") +
                 " $(PKG_CONFIG_PATH=" + lib + "/pkgconfig pkg-config --cflags --libs murropellik)");
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  const auto pcRan =
      runCommand("LD_LIBRARY_PATH=" + lib + " " + scratch.file("pc-host") + " " + scratch.file("sandbox2"));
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

namespace {

// The build's own files: an installed package that names one of them works
// only on the machine that built it, and only until the tree is removed.
void expectNoBuildPaths(const std::string& file) {
  const std::string text = fileText(file);
  EXPECT_FALSE(text.empty()) << file;
  EXPECT_EQ(text.find(MURRO_SOURCE_DIR), std::string::npos) << file << " names the source tree";
  EXPECT_EQ(text.find(MURRO_BINARY_DIR), std::string::npos) << file << " names the build tree";
}

std::string installInto(const std::string& prefix) {
  const auto installed =
      runCommand(std::string(MURRO_CMAKE_COMMAND) + " --install " + MURRO_BINARY_DIR + " --prefix " + prefix);
  EXPECT_EQ(installed.status, 0) << installed.output;
  return prefix + "/" + std::string(MURRO_INSTALL_LIBDIR);
}

}  // namespace

// Every build installs what a host compiles and links against, the sanitizer
// builds (which make no shared library) as much as the default one.
TEST(InstallTest, TheHeadersAndBothPackagesAreInstalledWithOrWithoutTheSharedLibrary) {
  murro::testing::ScratchDir scratch;
  const std::string prefix = scratch.file("prefix");
  const std::string lib = installInto(prefix);
  const bool shared = fs::exists(std::string(MURRO_BINARY_DIR) + "/lib/libmurropellik.so");
  for (const char* header : {"Tavlo.h", "murropellik.h", "Export.h", "Version.h"})
    EXPECT_TRUE(fs::exists(prefix + "/include/murropellik/" + header)) << header;
  EXPECT_TRUE(fs::exists(lib + "/libmurropellik.a"));
  EXPECT_EQ(fs::exists(lib + "/libmurropellik.so"), shared);
  const std::string package = lib + "/cmake/MurroPellik/";
  for (const char* file :
       {"MurroPellikConfig.cmake", "MurroPellikConfigVersion.cmake", "MurroPellikStaticTargets.cmake"}) {
    ASSERT_TRUE(fs::exists(package + file)) << file;
    expectNoBuildPaths(package + file);
  }
  // A C++ host is compiled as C++20 through the targets, whatever its own default.
  EXPECT_NE(fileText(package + "MurroPellikStaticTargets.cmake").find("INTERFACE_COMPILE_FEATURES \"cxx_std_20\""),
            std::string::npos);
  // The shared library's targets exist exactly where the library does: the
  // package offers what the installation holds.
  EXPECT_EQ(fs::exists(package + "MurroPellikTargets.cmake"), shared);
  for (const char* name : {"murropellik.pc", "murropellik-c.pc", "murropellik-static.pc"}) {
    const std::string pc = lib + "/pkgconfig/" + name;
    ASSERT_TRUE(fs::exists(pc)) << name;
    expectNoBuildPaths(pc);
  }

  // A shared link takes the library alone; a static one its dependencies too.
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + lib + "/pkgconfig pkg-config ";
  const auto sharedLibs = runCommand(pkgConfig + "--libs murropellik");
  ASSERT_EQ(sharedLibs.status, 0) << sharedLibs.output;
  EXPECT_NE(sharedLibs.output.find("-lmurropellik"), std::string::npos) << sharedLibs.output;
  EXPECT_EQ(sharedLibs.output.find("-lcurl"), std::string::npos) << sharedLibs.output;
  const auto staticLibs = runCommand(pkgConfig + "--static --libs murropellik");
  ASSERT_EQ(staticLibs.status, 0) << staticLibs.output;
  for (const char* needed : {"-lmurropellik", "-lcurl", "-lgps", "-licuuc", "-lGeographicLib", "-lsystemd"})
    EXPECT_NE(staticLibs.output.find(needed), std::string::npos) << needed << " in " << staticLibs.output;
}

// The C host linked with the static library, so the program runs with no
// libmurropellik.so anywhere: through the package's static target beside the
// shared library, through the usual target where the static library is all
// an installation has, and through pkg-config --static.
TEST(InstallTest, ACHostLinksTheStaticLibraryWithCMakeAndWithPkgConfig) {
  if (std::string(MURRO_SANITIZE) != "")
    GTEST_SKIP() << "a sanitizer build's library needs its sanitizer runtime in the host's link";
  murro::testing::ScratchDir scratch;
  const std::string prefix = scratch.file("prefix");
  const std::string lib = installInto(prefix);
  // An installation made without the shared library: this one less the
  // shared library and its CMake targets (the headers, the static library,
  // its targets and the .pc file are the same).
  const std::string staticPrefix = scratch.file("static-prefix");
  fs::copy(prefix, staticPrefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string staticLib = staticPrefix + "/" + std::string(MURRO_INSTALL_LIBDIR);
  for (const auto& entry : fs::directory_iterator(staticLib))
    if (entry.path().filename().string().starts_with("libmurropellik.so")) fs::remove(entry.path());
  for (const auto& entry : fs::directory_iterator(staticLib + "/cmake/MurroPellik"))
    if (entry.path().filename().string().starts_with("MurroPellikTargets")) fs::remove(entry.path());

  const std::string source = std::string(MURRO_SOURCE_DIR) + "/examples/c-host";
  struct Case {
    std::string name;
    std::string prefix;
    std::string build;  // the commands that make <build dir>/c-host
  };
  const std::string cmake = MURRO_CMAKE_COMMAND;
  const std::vector<Case> cases = {
      {"static-target", prefix,
       cmake + " -S " + source + " -B @ -DCMAKE_PREFIX_PATH=" + prefix + " -DC_HOST_STATIC=ON && " + cmake +
           " --build @"},
      {"static-only-install", staticPrefix,
       cmake + " -S " + source + " -B @ -DCMAKE_PREFIX_PATH=" + staticPrefix + " && " + cmake + " --build @"},
      {"pkg-config-static", staticPrefix,
       "mkdir -p @ && PKG_CONFIG_PATH=" + staticLib + "/pkgconfig; export PKG_CONFIG_PATH; cc " + source +
           "/main.c -o @/c-host $(pkg-config --static --cflags --libs murropellik)"},
      // Beside the shared library, the static package names the archive itself.
      {"pkg-config-static-file", prefix,
       "mkdir -p @ && PKG_CONFIG_PATH=" + lib + "/pkgconfig; export PKG_CONFIG_PATH; cc -Wall -Werror " + source +
           "/main.c -o @/c-host $(pkg-config --cflags --libs murropellik-static)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string build = scratch.file("build-" + c.name);
    std::string command = c.build;
    for (auto at = command.find('@'); at != std::string::npos; at = command.find('@', at + build.size()))
      command.replace(at, 1, build);
    const auto built = runCommand(command);
    ASSERT_EQ(built.status, 0) << built.output;
    const auto needed = runCommand("readelf -d " + build + "/c-host");
    ASSERT_EQ(needed.status, 0) << needed.output;
    EXPECT_EQ(needed.output.find("libmurropellik"), std::string::npos) << needed.output;
    // No library path given: a shared libmurropellik could not be found.
    const std::string sandbox = scratch.file("sandbox-" + c.name);
    const auto ran = runCommand("env -u LD_LIBRARY_PATH " + build + "/c-host " + sandbox);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("MurroPellik 4.6.3 started with code 0"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("0 stored surveys"), std::string::npos) << ran.output;
    EXPECT_TRUE(fs::exists(sandbox + "/Documents"));
  }
}

// A host that builds the SDK as part of itself (add_subdirectory) gets the
// library alone: the tools' own dependencies are never looked for (a
// REQUIRED find of a disabled package fails the configure), and neither the
// tools nor the tests are in its build.
TEST(InstallTest, AHostAddingTheSdkAsASubprojectNeedsNoneOfTheToolsDependencies) {
  murro::testing::ScratchDir scratch;
  const std::string host = scratch.file("host");
  fs::create_directories(host);
  {
    std::ofstream out(host + "/CMakeLists.txt");
    out << "cmake_minimum_required(VERSION 3.25)\n"
        << "project(SubprojectHost LANGUAGES C CXX)\n"
        << "add_subdirectory(" << MURRO_SOURCE_DIR << " murropellik)\n"
        << "add_executable(c-host " << MURRO_SOURCE_DIR << "/examples/c-host/main.c)\n"
        << "target_link_libraries(c-host PRIVATE MurroPellik::murropellik)\n"
        << "add_executable(c-host-static " << MURRO_SOURCE_DIR << "/examples/c-host/main.c)\n"
        << "target_link_libraries(c-host-static PRIVATE MurroPellik::murropellik_static)\n";
  }
  const std::string build = scratch.file("build");
  const std::string cmake = MURRO_CMAKE_COMMAND;
  const auto configured = runCommand(cmake + " -S " + host + " -B " + build +
                                     " -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON"
                                     " -DCMAKE_DISABLE_FIND_PACKAGE_nanoflann=ON"
                                     " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
                                     " -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON");
  ASSERT_EQ(configured.status, 0) << configured.output;
  EXPECT_EQ(configured.output.find("cpp-httplib"), std::string::npos) << configured.output;
  const std::string cache = fileText(build + "/CMakeCache.txt");
  EXPECT_NE(cache.find("MURRO_BUILD_TOOLS:BOOL=OFF"), std::string::npos);
  EXPECT_NE(cache.find("MURRO_BUILD_TESTS:BOOL=OFF"), std::string::npos);
  // The SDK's paths are its own, not the host's.
  EXPECT_TRUE(fs::exists(build + "/murropellik/generated/include/murropellik/Version.h"));
  for (const char* tool : {"pellik-sim", "murro-hostd", "devservices", "unit_tests"}) {
    const auto absent = runCommand(cmake + " --build " + build + " --target " + tool);
    EXPECT_NE(absent.status, 0) << tool << " is in the host's build: " << absent.output;
  }
}
