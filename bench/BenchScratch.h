#pragma once
// A fresh directory for one benchmark program, removed when the program
// exits: benchmarks write real files (a run of the event benchmark leaves
// hundreds of megabytes), and a directory per run left in /tmp filled it.
//
// Make it before installing a platform on it: the directory is then removed
// after the platform's own exit-time flush of the defaults store, which
// would otherwise write into it again.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace murro::bench {

inline std::string makeScratchDir(const std::string& name) {
  static std::mutex mutex;
  static auto* dirs = new std::vector<std::string>();
  std::string pattern = (std::filesystem::temp_directory_path() / ("murro-bench-" + name + "-XXXXXX")).string();
  const std::string dir = mkdtemp(pattern.data());
  std::lock_guard<std::mutex> lock(mutex);
  if (dirs->empty())
    std::atexit([] {
      for (const auto& d : *dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    });
  dirs->push_back(dir);
  return dir;
}

}  // namespace murro::bench
