#include "ObjectsDirectory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace pelliksim {

std::vector<murro::UploadedObject> readObjectsDirectory(const std::string& directory) {
  std::vector<murro::UploadedObject> objects;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string key = fs::relative(it->path(), directory).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) {
      murro::UploadedObject unreadable;
      unreadable.key = key;
      unreadable.error = "cannot read " + it->path().string();
      objects.push_back(std::move(unreadable));
      continue;
    }
    objects.push_back(murro::decodeUploadedObject(key, bytes.str()));
  }
  std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return objects;
}

}  // namespace pelliksim
