#pragma once
// The event ids written in the files below a directory, read as any reader
// of the sandbox or the bucket would: plain event files line by line, gzip
// files (one member or a payload of many) inflated first.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "events/Zipper.h"

namespace murro::testing {

inline std::multiset<std::string> eventIdsBelow(const std::string& directory, const std::string& pathContaining = "") {
  std::multiset<std::string> ids;
  if (!std::filesystem::exists(directory)) return ids;
  const std::string marker = "\"event_id\":\"";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_directory()) continue;
    const std::string path = entry.path().string();
    if (!pathContaining.empty() && path.find(pathContaining) == std::string::npos) continue;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    if (text.size() >= 2 && text[0] == '\x1f' && text[1] == '\x8b') {
      auto inflated = Zipper::gunzipMembers(text);
      text = inflated ? inflated.value() : std::string();
    }
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      at += marker.size();
      const auto end = text.find('"', at);
      if (end == std::string::npos) break;
      ids.insert(text.substr(at, end - at));
    }
  }
  return ids;
}

}  // namespace murro::testing
