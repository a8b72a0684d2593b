#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pelliksim {

std::optional<std::string> writeOutputFile(const std::string& path, std::string_view bytes) {
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();
  errno = 0;
  std::ofstream out(target, std::ios::binary);
  if (!out) return errno ? std::strerror(errno) : "cannot be opened";
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return errno ? std::strerror(errno) : "cannot be written";
  return std::nullopt;
}

}  // namespace pelliksim
