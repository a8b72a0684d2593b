/*
 * Reports free space under the documents directory, found through the file locations, in whole
 * megabytes. It logs and returns none when the path or the size cannot be had.
 */
#include "events/FilesystemManager.h"

#include <limits>

#include "diagnostics/Tracer.h"
#include "platform/Files.h"

namespace murro {

FilesystemManager::FilesystemManager(std::shared_ptr<IFileLocations> fileManager)
    : fileManager_(std::move(fileManager)) {}

std::optional<std::int64_t> FilesystemManager::deviceRemainingFreeSpaceInMegaBytes() {
  const std::string path = fileManager_ ? fileManager_->documentsDirectory() : std::string();
  if (path.empty()) {
    MURRO_TRACE_ERROR("deviceRemainingFreeSpaceInMegaBytes()", "Unable to get path");
    return std::nullopt;
  }
  const auto bytes = fileManager_->freeSpaceBytes(path);
  if (!bytes) {
    MURRO_TRACE_ERROR("deviceRemainingFreeSpaceInMegaBytes()", "Unable to convert to size of " + path + " number.");
    return std::nullopt;
  }
  // Integer division floors: 3,500,000,000 bytes gives 3337, since 3338 MB would be 3,500,146,688
  // bytes.
  const std::uint64_t mb = *bytes / static_cast<std::uint64_t>(megaBytes);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(mb, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace murro
