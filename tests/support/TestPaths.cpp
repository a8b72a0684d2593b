/*
 * The tab-separated name/value file beside the running executable is loaded once per process, and
 * lookups are answered from that copy. A missing file or an unknown name ends the process with a
 * message on stderr instead of returning a fallback.
 */
#include "support/TestPaths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace murro::testing {
namespace {

const std::map<std::string, std::string>& paths() {
  static std::map<std::string, std::string> read;
  static std::once_flag once;
  // call_once makes the first caller on any thread do the read. The map never changes afterwards,
  // so the pointers buildPath returns stay valid.
  std::call_once(once, [] {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto file = self.parent_path() / "murro-test-paths.txt";
    std::ifstream in(file);
    if (error || !in) {
      std::fprintf(stderr, "test paths: cannot read %s (the build writes it beside the test binaries)\n", file.c_str());
      std::abort();
    }
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      // Only the first tab splits a line. Lines without one are ignored, and a repeated name keeps
      // its last value.
      if (tab != std::string::npos) read[line.substr(0, tab)] = line.substr(tab + 1);
    }
  });
  return read;
}

}  // namespace

bool hasBuildPath(const char* name) { return paths().count(name) != 0; }

const char* buildPath(const char* name) {
  const auto& all = paths();
  const auto found = all.find(name);
  if (found == all.end()) {
    std::fprintf(stderr, "test paths: this build wrote no %s\n", name);
    std::abort();
  }
  return found->second.c_str();
}

}  // namespace murro::testing
