#pragma once
// The one flat directory of event files, "<documents>/logs": creates new
// files (only while the disk has room) and lists the files of each kind.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/EventDataFile.h"
#include "events/EventFileType.h"
#include "platform/FileSystem.h"
#include "platform/Files.h"

namespace murro {

class IFilesystemManager;

class IEventDataDirectory {
 public:
  virtual ~IEventDataDirectory() = default;
  // None when the disk is (nearly) full. A file whose creation failed is
  // still returned, without a stream.
  virtual std::unique_ptr<IEventDataFile> createNewFile(const EventFileType& type) = 0;
  virtual std::vector<std::string> getUncompressedFiles() = 0;
  virtual std::vector<std::string> getCompressedFiles() = 0;
  virtual std::vector<std::string> getNonAnnotatedFiles() = 0;
  virtual std::vector<std::string> getSetAsideFiles() = 0;
  // Directory path + "/" + name; empty when the directory is unknown.
  virtual std::string getLogFilePath(const std::string& fileName) = 0;
};

class EventDataDirectory final : public IEventDataDirectory {
 public:
  // `fs` null means the platform's file system.
  EventDataDirectory(std::string eventDir, std::shared_ptr<IFileLocations> fileLocations,
                     std::shared_ptr<IFilesystemManager> filesystemManager, std::shared_ptr<IFileSystem> fs = nullptr);

  std::unique_ptr<IEventDataFile> createNewFile(const EventFileType& type) override;
  std::vector<std::string> getUncompressedFiles() override;
  std::vector<std::string> getCompressedFiles() override;
  std::vector<std::string> getNonAnnotatedFiles() override;
  std::vector<std::string> getSetAsideFiles() override;
  std::string getLogFilePath(const std::string& fileName) override;

  // Creates the directory (and its parents); failures are reported once here,
  // and later show up as files that cannot be created.
  void createDirectory();
  const std::optional<std::string>& logFilePath() const { return logFilePath_; }

  // A new file needs more than this many megabytes free.
  static constexpr std::int64_t MIN_MB_LEFT_TO_WRITE = kMinFreeMegabytesToWrite;

 private:
  static std::optional<std::string> pathIn(const std::shared_ptr<IFileLocations>& locations,
                                           const std::string& eventDir);
  std::vector<std::string> getFiles(const EventFileType& type);

  const std::string eventDir_;
  const std::shared_ptr<IFileLocations> fileLocations_;
  const std::shared_ptr<IFilesystemManager> filesystemManager_;
  const std::shared_ptr<IFileSystem> fs_;
  // Fixed at construction: the uploader lists files from its own thread
  // while the event queue writes, so nothing here may change afterwards.
  const std::optional<std::string> logFilePath_;
};

}  // namespace murro
