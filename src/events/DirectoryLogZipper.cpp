/*
 * Compresses each listed event file into a new UUID-named zipped file under one lock, counting
 * each outcome as a rollover step and removing the source only after the compressed copy was
 * written. While it writes, the target's name can be read through activeFile. removeAbandonedFiles
 * scans once per zipper, under the same lock, for temporary files of interrupted compressions.
 */
#include "events/DirectoryLogZipper.h"

#include "base/Uuid.h"
#include "diagnostics/Tracer.h"
#include "events/EventFileType.h"
#include "events/FileManager.h"
#include "events/RolloverCounts.h"
#include "events/StorageBound.h"
#include "events/Zipper.h"

namespace murro {

DirectoryLogZipper::DirectoryLogZipper(std::shared_ptr<IFileManager> fileManager, std::string directory,
                                       std::shared_ptr<IZipper> zipper, std::shared_ptr<StorageBound> storageBound)
    : fileManager_(std::move(fileManager)),
      directory_(std::move(directory)),
      zipper_(std::move(zipper)),
      storageBound_(std::move(storageBound)) {}

void DirectoryLogZipper::compressFiles(const std::vector<std::string>& files) {
  std::lock_guard<Locker> lock(locker_);
  for (const auto& file : files) {
    // Held before it is looked at: the storage bound may have deleted it
    // already, but cannot delete it under the compression.
    if (storageBound_) storageBound_->hold({file});
    compressFile(file);
    // Released after every outcome, so a file kept for the next pass can again be reclaimed by the
    // storage bound.
    if (storageBound_) storageBound_->release({file});
  }
}

void DirectoryLogZipper::compressFile(const std::string& file) {
  // An earlier, overlapping pass may have compressed it already.
  if (!fileManager_->fileExistsAtPath(file)) return;
  const std::string documents = fileManager_->documentsFilePath();
  // For example, documents "/d" and directory_ "logs" give "/d/logs/<prefix>_<UUID>.<ext>"; an
  // empty documents path leaves the name relative, "logs/...".
  const std::string name = (documents.empty() ? std::string() : documents + "/") + directory_ + "/" +
                           std::string(EventFileType::ZIPPED.prefix) + "_" + makeUuidString() + "." +
                           std::string(EventFileType::ZIPPED.ext);
  // Set before reading so activeFile names the target for the whole write; every branch below
  // falls through to the reset at the end.
  setActiveFile(name);
  const auto bytes = fileManager_->readFile(file, "DirectoryLogZipper");
  if (!bytes) {
    countRolloverStep(RolloverStep::compressionFailed);
    MURRO_TRACE_ERROR("compressFiles(_:)", "Unable to read " + file + " for compression; kept for the next pass");
  } else if (!zipper_->compress(*bytes, "DirectoryLogZipper", name)) {
    countRolloverStep(RolloverStep::compressionFailed);
    MURRO_TRACE_ERROR("compressFiles(_:)", "Unable to compress " + file + "; kept for the next pass");
  } else {
    countRolloverStep(RolloverStep::fileCompressed);
    // Both copies stay if this fails: the same events may be sent twice, but none is lost.
    if (!fileManager_->removeFile(file))
      MURRO_TRACE_ERROR("compressFiles(_:)", "Unable to remove " + file + " after compression");
  }
  setActiveFile(std::nullopt);
}

void DirectoryLogZipper::removeAbandonedFiles() {
  std::lock_guard<Locker> lock(locker_);
  // Set before the scan, so even a call that finds no documents path is never repeated.
  if (abandonedFilesRemoved_) return;
  abandonedFilesRemoved_ = true;
  const std::string documents = fileManager_->documentsFilePath();
  if (documents.empty()) return;
  // The atomic write names its temporary file after the target: edz_<UUID>.gz.tmp-<pid>-<n>.
  const std::string prefix = std::string(EventFileType::ZIPPED.prefix) + "_";
  const std::string marker = "." + std::string(EventFileType::ZIPPED.ext) + ".tmp-";
  std::vector<std::string> abandoned;
  for (const auto& path : fileManager_->filesBelow(documents + "/" + directory_)) {
    // Only the last path component is matched: "/d/logs/<prefix>_X.<ext>.tmp-12-3" gives
    // "<prefix>_X.<ext>.tmp-12-3", which starts with the prefix and contains the marker.
    const auto slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.substr(0, prefix.size()) == prefix && name.find(marker) != std::string_view::npos)
      abandoned.push_back(path);
  }
  // A failed removal is only reported; since this zipper never scans again, that file stays until
  // another zipper looks.
  for (const auto& path : abandoned) {
    if (fileManager_->removeFile(path)) {
      MURRO_TRACE("removeAbandonedFiles()", "Removed " + path + ", left by an interrupted compression");
    } else {
      MURRO_TRACE_ERROR("removeAbandonedFiles()", "Unable to remove " + path + ", left by an interrupted compression");
    }
  }
}

std::optional<std::string> DirectoryLogZipper::activeFile() const {
  // Guarded by its own mutex rather than locker_, so it can be read while a compression holds
  // locker_.
  std::lock_guard<std::mutex> lock(activeMutex_);
  return activeFile_;
}

void DirectoryLogZipper::setActiveFile(std::optional<std::string> file) {
  std::lock_guard<std::mutex> lock(activeMutex_);
  activeFile_ = std::move(file);
}

}  // namespace murro
