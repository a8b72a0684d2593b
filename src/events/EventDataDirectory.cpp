/*
 * Resolves the event directory once, from the documents directory, and builds every file path from
 * it; without a documents directory, listings come back empty and getLogFilePath returns an empty
 * string. createNewFile first checks free space, then names a file <prefix>_<UUID>.<ext> and wraps
 * whatever stream the file system opened.
 */
#include "events/EventDataDirectory.h"

#include "base/Uuid.h"
#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "events/FilesystemManager.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace murro {

EventDataDirectory::EventDataDirectory(std::string eventDir, std::shared_ptr<IFileLocations> fileLocations,
                                       std::shared_ptr<IFilesystemManager> filesystemManager,
                                       std::shared_ptr<IFileSystem> fs)
    : eventDir_(std::move(eventDir)),
      fileLocations_(std::move(fileLocations)),
      filesystemManager_(std::move(filesystemManager)),
      fs_(fs ? std::move(fs) : platformFileSystem()),
      logFilePath_(pathIn(fileLocations_, eventDir_)) {}

std::optional<std::string> EventDataDirectory::pathIn(const std::shared_ptr<IFileLocations>& locations,
                                                      const std::string& eventDir) {
  // A null locations object is treated like an empty documents path, so the directory stays
  // unknown.
  const std::string documents = locations ? locations->documentsDirectory() : std::string();
  if (documents.empty()) return std::nullopt;
  return documents + "/" + eventDir;
}

void EventDataDirectory::createDirectory() {
  const auto path = logFilePath();
  if (!path) {
    Tracer::unRecordableError("EventDataDirectory: Unable to create directory. Invalid Path.");
    return;
  }
  if (auto made = fs_->createDirectories(*path); !made)
    Tracer::unRecordableError("EventDataDirectory: Unable to create directory " + made.error().message());
}

std::unique_ptr<IEventDataFile> EventDataDirectory::createNewFile(const EventFileType& type) {
  // Unknown free space, with no manager or no figure reported, lets creation go ahead; with a
  // threshold of N, exactly N MB free refuses and N+1 allows.
  const auto free = filesystemManager_ ? filesystemManager_->deviceRemainingFreeSpaceInMegaBytes() : std::nullopt;
  if (free && *free <= MIN_MB_LEFT_TO_WRITE) return nullptr;
  const std::string path =
      getLogFilePath(std::string(type.prefix) + "_" + makeUuidString() + "." + std::string(type.ext));
  // When the directory is unknown the path is empty, and the file object is still built with
  // whatever stream the open returned.
  return std::make_unique<EventDataFile>(path, createAndOpenFileMurro(*fs_, path));
}

std::vector<std::string> EventDataDirectory::getFiles(const EventFileType& type) {
  std::vector<std::string> out;
  const auto path = logFilePath();
  if (!path) return out;
  enumerateFilesInDirectoryMurro(*fs_, *path, [&](const std::string& file) {
    if (type.matches(file)) out.push_back(file);
  });
  return out;
}

std::vector<std::string> EventDataDirectory::getUncompressedFiles() { return getFiles(EventFileType::UNZIPPED); }
std::vector<std::string> EventDataDirectory::getCompressedFiles() { return getFiles(EventFileType::ZIPPED); }
std::vector<std::string> EventDataDirectory::getNonAnnotatedFiles() { return getFiles(EventFileType::NON_ANNOTATED); }
std::vector<std::string> EventDataDirectory::getSetAsideFiles() { return getFiles(EventFileType::SET_ASIDE); }

std::string EventDataDirectory::getLogFilePath(const std::string& fileName) {
  const auto path = logFilePath();
  return path ? *path + "/" + fileName : std::string();
}

}  // namespace murro
