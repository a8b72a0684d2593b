#pragma once
// Compresses annotated event files into new gzip files ("edz_<UUID>.gz") in
// the event directory. A source goes only once its compressed copy is safely
// on disk; a file that cannot be read or compressed stays as it is for the
// next pass, and the others go on.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scheduling/Locker.h"

namespace murro {

class IFileManager;
class IZipper;
class StorageBound;

class IDirectoryLogZipper {
 public:
  virtual ~IDirectoryLogZipper() = default;
  virtual void compressFiles(const std::vector<std::string>& files) = 0;
  // Removes the half-written compressed files that an earlier process left
  // when it died while compressing; they hold nothing the source does not.
  virtual void removeAbandonedFiles() {}
  // The compressed file being written, if any.
  virtual std::optional<std::string> activeFile() const = 0;
};

class DirectoryLogZipper final : public IDirectoryLogZipper {
 public:
  // `storageBound`, when given, is told of each file while it is compressed.
  DirectoryLogZipper(std::shared_ptr<IFileManager> fileManager, std::string directory, std::shared_ptr<IZipper> zipper,
                     std::shared_ptr<StorageBound> storageBound = nullptr);

  void compressFiles(const std::vector<std::string>& files) override;
  // Only the first call of this zipper looks: whatever temporary file lies
  // there then was made before this process started, since every
  // compression of this process runs under the same lock and cleans up
  // after itself.
  void removeAbandonedFiles() override;
  std::optional<std::string> activeFile() const override;

 private:
  void compressFile(const std::string& file);
  void setActiveFile(std::optional<std::string> file);

  const std::shared_ptr<IFileManager> fileManager_;
  const std::string directory_;
  const std::shared_ptr<IZipper> zipper_;
  const std::shared_ptr<StorageBound> storageBound_;
  // Passes overlap (one may wait for the geocoder while the next starts):
  // one compression at a time, so two never take the same file.
  Locker locker_;
  bool abandonedFilesRemoved_ = false;  // under locker_
  mutable std::mutex activeMutex_;
  std::optional<std::string> activeFile_;
};

}  // namespace murro
