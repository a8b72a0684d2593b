#pragma once
// The SDK's file-system wrapper for event files: the few operations the event
// components need, each with the failure behaviour they rely on (an absent
// result or false, with the failure logged), never an exception.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/Date.h"
#include "base/PlistValue.h"
#include "base/Result.h"
#include "events/FileHandle.h"

namespace murro {

class IFileLocations;

struct FileAttributes {
  // From the platform's file locations: on a real device the file system's
  // birth time, else its last modification (files aged by creation date are
  // never written again once finished, and without a fallback they would
  // never expire on file systems that keep no birth time); in a simulation
  // the virtual time the file was made.
  std::optional<Date> creationDate;
  std::uint64_t size = 0;
};

// A removal either happened or failed with the failing call's own error
// (errno is no guide after std::filesystem calls).
using RemoveFileResult = Result<std::monostate, std::error_code>;

class IFileManager {
 public:
  virtual ~IFileManager() = default;
  virtual std::optional<FileAttributes> attributesOfFile(const std::string& path) = 0;
  // A missing file fails with "no such file or directory".
  virtual RemoveFileResult removeFile(const std::string& path) = 0;
  virtual std::optional<Bytes> readFile(const std::string& path, const std::string& loggingSource) = 0;
  virtual bool moveFile(const std::string& path, const std::string& destPath) = 0;
  virtual std::unique_ptr<IFileHandle> createAndOpenFile(const std::string& path) = 0;
  virtual std::unique_ptr<IFileHandle> openFile(const std::string& path) = 0;
  virtual bool fileExistsAtPath(const std::string& path) = 0;
  virtual std::string documentsFilePath() = 0;
  // True when the file's creation date is known and earlier than `date`.
  virtual bool isFileOlder(const std::string& path, Date date) = 0;
  // The bytes of `files` appended in order; an unreadable file adds no bytes.
  // Callers sending many files read them a payload at a time, so that no
  // more than one payload's files are in memory at once.
  virtual Bytes concatenateFiles(const std::vector<std::string>& files) = 0;
  // Full paths of every entry below `directory`, recursively; none when it
  // cannot be read.
  virtual std::vector<std::string> filesBelow(const std::string& directory) = 0;
};

class FileManager final : public IFileManager {
 public:
  // `fs` null means the platform's file system.
  explicit FileManager(std::shared_ptr<IFileLocations> locations, std::shared_ptr<IFileSystem> fs = nullptr);

  std::optional<FileAttributes> attributesOfFile(const std::string& path) override;
  RemoveFileResult removeFile(const std::string& path) override;
  std::optional<Bytes> readFile(const std::string& path, const std::string& loggingSource) override;
  bool moveFile(const std::string& path, const std::string& destPath) override;
  std::unique_ptr<IFileHandle> createAndOpenFile(const std::string& path) override;
  std::unique_ptr<IFileHandle> openFile(const std::string& path) override;
  bool fileExistsAtPath(const std::string& path) override;
  std::string documentsFilePath() override;
  bool isFileOlder(const std::string& path, Date date) override;
  Bytes concatenateFiles(const std::vector<std::string>& files) override;
  std::vector<std::string> filesBelow(const std::string& directory) override;

 private:
  const std::shared_ptr<IFileLocations> locations_;
  const std::shared_ptr<IFileSystem> fs_;
};

// The primitive file operations under the wrapper. Their failures go to the
// platform console (the system log), not the tracer, as the tracer's own
// file log is built on the same primitives.

// Creates (or empties) a file readable and writable by its owner only
// and opens it for writing; none on failure.
std::unique_ptr<IFileHandle> createAndOpenFileMurro(IFileSystem& fs, const std::string& path);
std::optional<Bytes> readFileMurro(IFileSystem& fs, const std::string& path, const std::string& loggingSource);
RemoveFileResult removeFileMurro(IFileSystem& fs, const std::string& path);
// Calls `evaluator` with the full path of every entry below `directory`,
// recursively, in the order the directory yields them; nothing when it
// cannot be read.
void enumerateFilesInDirectoryMurro(IFileSystem& fs, const std::string& directory,
                                    const std::function<void(const std::string&)>& evaluator);

}  // namespace murro
