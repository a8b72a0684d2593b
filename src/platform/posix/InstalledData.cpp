#include "platform/posix/InstalledData.h"

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace murro {
namespace {

namespace fs = std::filesystem;

struct RunningObject {
  std::uintptr_t address = 0;
  std::string path;
  bool found = false;
};

int findObject(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* object = static_cast<RunningObject*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (object->address >= start && object->address < start + segment.p_memsz) {
      object->path = info->dlpi_name ? info->dlpi_name : "";
      object->found = true;
      return 1;
    }
  }
  return 0;
}

// The file of the shared library or executable this code was linked into.
// The loader names the main program by no name at all (dladdr would give its
// argv[0], which may be relative or bare), so that one comes from /proc.
std::optional<fs::path> runningObjectFile() {
  RunningObject object;
  object.address = reinterpret_cast<std::uintptr_t>(&installedDataFilePaths);
  ::dl_iterate_phdr(findObject, &object);
  if (!object.found) return std::nullopt;
  if (object.path.empty()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  }
  return fs::path(object.path);
}

}  // namespace

std::vector<std::string> installedDataFilePaths(const std::string& fileName) {
  std::vector<std::string> paths;
  auto add = [&paths](const fs::path& p) {
    const std::string text = p.lexically_normal().string();
    if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(text);
  };
  if (auto object = runningObjectFile()) {
    std::error_code ec;
    fs::path dir = fs::absolute(*object, ec).parent_path();
    if (!ec) {
      // The install tree's relation of bin/ and lib/ to share/, as CMake set it.
      add(dir / MURRO_DATA_DIR_FROM_BINDIR / fileName);
      add(dir / MURRO_DATA_DIR_FROM_LIBDIR / fileName);
    }
  }
  add(fs::path(MURRO_BUILD_DATA_DIR) / fileName);
  return paths;
}

}  // namespace murro
