#pragma once
// Files the simulator writes where its user said: a report page, objects
// saved from the bucket.
#include <optional>
#include <string>
#include <string_view>

namespace pelliksim {

// Writes `bytes` to `path`, making the directories it needs; none when it
// did, else why not. The file is replaced atomically.
std::optional<std::string> writeOutputFile(const std::string& path, std::string_view bytes);

}  // namespace pelliksim
