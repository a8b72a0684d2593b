/*
 * Gathers every regular file under a directory tree, sorts the paths so objects come in key order,
 * then reads each file whole and decodes it into an uploaded object for the visitor.
 * readObjectsDirectory collects what the visitor receives into a vector. A file whose read fails
 * is still visited, with only its key and error set.
 */
#include "ObjectsDirectory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace pelliksim {

void forEachObjectIn(const std::string& directory, const std::function<void(const murro::UploadedObject&)>& visit) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Iteration stops quietly at the first error, a missing directory included, so only the files
  // gathered until then are visited.
  for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  // In key order: the path relative to the directory is the key.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    // generic_string separates the key's parts with '/' whatever the platform.
    const std::string key = fs::relative(path, directory).generic_string();
    // Only one file's bytes are held at a time.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves the stream failed without reaching eof.
    if (!in.good() && !in.eof()) {
      murro::UploadedObject unreadable;
      unreadable.key = key;
      unreadable.error = "cannot read " + path.string();
      visit(unreadable);
      continue;
    }
    visit(murro::decodeUploadedObject(key, bytes.str()));
  }
}

std::vector<murro::UploadedObject> readObjectsDirectory(const std::string& directory) {
  std::vector<murro::UploadedObject> objects;
  forEachObjectIn(directory, [&](const murro::UploadedObject& object) { objects.push_back(object); });
  return objects;
}

}  // namespace pelliksim
