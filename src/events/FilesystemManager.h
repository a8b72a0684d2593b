#pragma once
// Free space on the file system that holds the documents directory, in whole
// megabytes: the guard that stops the SDK filling the user's disk.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace murro {

class IFileLocations;

class IFilesystemManager {
 public:
  virtual ~IFilesystemManager() = default;
  // None when it cannot be told; callers then carry on.
  virtual std::optional<std::int64_t> deviceRemainingFreeSpaceInMegaBytes() = 0;
};

class FilesystemManager final : public IFilesystemManager {
 public:
  explicit FilesystemManager(std::shared_ptr<IFileLocations> fileManager);

  std::optional<std::int64_t> deviceRemainingFreeSpaceInMegaBytes() override;
  std::string description() const { return "FilesystemManager"; }

  static constexpr std::int64_t megaBytes = 1048576;

 private:
  const std::shared_ptr<IFileLocations> fileManager_;
};

}  // namespace murro
