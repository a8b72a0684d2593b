// The Debian packages a device installs: made by cpack from this build,
// stripped, installed with dpkg on this machine, and used as a host would
// use them: a C host built with pkg-config and a C++ host with CMake against
// what /usr now holds, and the daemon run from /usr/bin. They are removed
// again at the end, whatever happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace fs = std::filesystem;
using murro::testing::runCommand;

namespace {

const std::vector<std::string> kPackages = {"libmurropellik4", "libmurropellik-dev", "murro-hostd"};

std::string packageList() {
  std::string list;
  for (const auto& p : kPackages) list += " " + p;
  return list;
}

// Removes the packages on the way out, so a failed check never leaves them
// installed on the machine that runs the tests.
struct Removal {
  ~Removal() { runCommand("dpkg --purge" + packageList()); }
};

std::uintmax_t sizeInPackage(const std::string& deb, const std::string& path) {
  const auto listed = runCommand("dpkg-deb -c " + deb);
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
    std::istringstream fields(line);
    std::string mode, owner;
    std::uintmax_t size = 0;
    fields >> mode >> owner >> size;
    return size;
  }
  return 0;
}

}  // namespace

TEST(DebianPackageTest, ThePackagesInstallAndAHostBuildsAndRunsAgainstThem) {
  if (!fs::exists(std::string(MURRO_BINARY_DIR) + "/lib/libmurropellik.so"))
    GTEST_SKIP() << "this build makes no shared library (sanitizer builds)";
  murro::testing::ScratchDir scratch;
  const std::string cpack = (fs::path(MURRO_CMAKE_COMMAND).parent_path() / "cpack").string();
  const auto packed =
      runCommand("cd " + std::string(MURRO_BINARY_DIR) + " && " + cpack + " -G DEB -B " + scratch.file("debs"));
  ASSERT_EQ(packed.status, 0) << packed.output;
  const std::string debs = scratch.file("debs") + "/";
  const std::string runtime = debs + "libmurropellik4_4.6.3_amd64.deb";
  const std::string dev = debs + "libmurropellik-dev_4.6.3_amd64.deb";
  const std::string hostd = debs + "murro-hostd_4.6.3_amd64.deb";
  for (const auto& deb : {runtime, dev, hostd}) ASSERT_TRUE(fs::exists(deb)) << deb << "\n" << packed.output;

  // Stripped: the build's library is some 70 MB with its debug information.
  EXPECT_GT(sizeInPackage(runtime, "/usr/lib/libmurropellik.so.4.6.3"), 0u);
  EXPECT_LT(sizeInPackage(runtime, "/usr/lib/libmurropellik.so.4.6.3"), 10u << 20);
  EXPECT_LT(sizeInPackage(dev, "/usr/lib/libmurropellik.a"), 30u << 20);
  EXPECT_LT(sizeInPackage(hostd, "/usr/bin/murro-hostd"), 10u << 20);
  EXPECT_GT(sizeInPackage(runtime, "/usr/share/murropellik/zipcodes.bin"), 0u);
  EXPECT_GT(sizeInPackage(hostd, "/usr/lib/systemd/user/murro-hostd.service"), 0u);

  if (::geteuid() != 0) GTEST_SKIP() << "installing with dpkg needs root";
  Removal removal;
  runCommand("dpkg --purge" + packageList());
  const auto installed = runCommand("dpkg -i " + runtime + " " + dev + " " + hostd);
  ASSERT_EQ(installed.status, 0) << installed.output;

  const auto help = runCommand("/usr/bin/murro-hostd --help");
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find("murro-hostd - run MurroPellikLib on a Linux device"), std::string::npos);
  std::ifstream unitFile("/usr/lib/systemd/user/murro-hostd.service");
  const std::string unit((std::istreambuf_iterator<char>(unitFile)), {});
  EXPECT_NE(unit.find("ExecStart=/usr/bin/murro-hostd "), std::string::npos) << unit;

  // A C host through pkg-config's own search path, warnings as errors: the
  // C package carries no C++ flag.
  const std::string source = std::string(MURRO_SOURCE_DIR) + "/examples/c-host/main.c";
  const auto compiled = runCommand("env -u PKG_CONFIG_PATH cc -Wall -Werror " + source + " -o " +
                                   scratch.file("c-host") + " $(pkg-config --cflags --libs murropellik-c)");
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  const auto ran = runCommand("env -u LD_LIBRARY_PATH " + scratch.file("c-host") + " " + scratch.file("sandbox-c"));
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("MurroPellik 4.6.3 started with code 0"), std::string::npos) << ran.output;

  // A C++ host through CMake's default search, which finds /usr.
  const std::string cppSource = std::string(MURRO_SOURCE_DIR) + "/examples/cpp-host";
  const std::string build = scratch.file("build-cpp");
  const auto configured = runCommand(std::string(MURRO_CMAKE_COMMAND) + " -S " + cppSource + " -B " + build);
  ASSERT_EQ(configured.status, 0) << configured.output;
  const auto built = runCommand(std::string(MURRO_CMAKE_COMMAND) + " --build " + build);
  ASSERT_EQ(built.status, 0) << built.output;
  const auto cppRan = runCommand("env -u LD_LIBRARY_PATH " + build + "/cpp-host " + scratch.file("sandbox-cpp"));
  EXPECT_EQ(cppRan.status, 0) << cppRan.output;
  EXPECT_NE(cppRan.output.find("MurroPellik 4.6.3 started with code 0"), std::string::npos) << cppRan.output;
}
