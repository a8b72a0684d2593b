#pragma once
// Where the tests find the source tree, the build tree and the programs they
// start. Read at run time from the file the build writes beside the test
// binaries (bin/murro-test-paths.txt), never compiled in: a path in a
// compile line made every test object of a fresh clone miss the compiler
// cache, since each clone lives at a path of its own.
//
// Included into every test translation unit by the build (-include), so the
// names below read as the constants they once were: MURRO_SOURCE_DIR is a
// `const char*` to the source tree, and so on. A name the build did not
// write (a program this build does not make) ends the process with a message.

namespace murro::testing {

// The value of `name` in the paths file. The text lives for the process.
const char* buildPath(const char* name);
// Whether the build wrote `name` (it writes a program's path only where it
// makes the program).
bool hasBuildPath(const char* name);

}  // namespace murro::testing

#define MURRO_SOURCE_DIR (::murro::testing::buildPath("MURRO_SOURCE_DIR"))
#define MURRO_BINARY_DIR (::murro::testing::buildPath("MURRO_BINARY_DIR"))
#define MURRO_ZIPCODES_JS (::murro::testing::buildPath("MURRO_ZIPCODES_JS"))
#define MURRO_US_ATLAS_DIR (::murro::testing::buildPath("MURRO_US_ATLAS_DIR"))
#define MURRO_TZ_LOOKUP_JS (::murro::testing::buildPath("MURRO_TZ_LOOKUP_JS"))
#define MURRO_CMAKE_COMMAND (::murro::testing::buildPath("MURRO_CMAKE_COMMAND"))
#define MURRO_INSTALL_LIBDIR (::murro::testing::buildPath("MURRO_INSTALL_LIBDIR"))
#define MURRO_SANITIZE (::murro::testing::buildPath("MURRO_SANITIZE"))
#define MURRO_DEFAULTS_CRASH_WRITER (::murro::testing::buildPath("MURRO_DEFAULTS_CRASH_WRITER"))
#define MURRO_NOTICE_KILL_HOST (::murro::testing::buildPath("MURRO_NOTICE_KILL_HOST"))
#define MURRO_GEOCLUE_AGENT (::murro::testing::buildPath("MURRO_GEOCLUE_AGENT"))
#define MURRO_HOST_APP (::murro::testing::buildPath("MURRO_HOST_APP"))
#define MURRO_HOSTD (::murro::testing::buildPath("MURRO_HOSTD"))
#define MURRO_GEOCODER_DATA_PROBE (::murro::testing::buildPath("MURRO_GEOCODER_DATA_PROBE"))
#define MURRO_S3_GATEWAY_DIR (::murro::testing::buildPath("MURRO_S3_GATEWAY_DIR"))
#define MURRO_S3_CLUSTER_DIR (::murro::testing::buildPath("MURRO_S3_CLUSTER_DIR"))
