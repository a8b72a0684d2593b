#include "OutputFile.h"

#include "platform/FileSystem.h"

namespace pelliksim {

std::optional<std::string> writeOutputFile(const std::string& path, std::string_view bytes) {
  auto& fs = *murro::posixFileSystem();
  if (auto made = fs.createDirectories(murro::directoryOf(path)); !made) return made.error().message();
  // Replaced whole: a reader never finds half a page, and a failed write
  // leaves what was there.
  auto written = murro::writeFileAtomically(fs, path, murro::Bytes(bytes.begin(), bytes.end()));
  if (!written) return written.error();
  return std::nullopt;
}

}  // namespace pelliksim
