#pragma once
// The plain-text log "log.txt" in the documents directory. Each line is
// written whole on the logger's own queue; the file is kept bounded by moving
// it to "log.txt.1" once it passes kMaxBytes, so a long-running install never
// fills the disk with its own diagnostics. No single entry comes near that
// size: a longer message is cut to kMaxEntryBytes, so one entry can neither
// overshoot the rotation nor push everything else out of the file at once.
// Like the event files, the log stops growing while the disk is nearly full
// (see hasRoomToWrite); it says how many lines it dropped once there is
// room again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"

namespace murro {

class ISerialQueue;

class FileLogger : public std::enable_shared_from_this<FileLogger> {
 public:
  static constexpr std::uint64_t kMaxBytes = 1024 * 1024;
  static constexpr std::size_t kMaxEntryBytes = 64 * 1024;
  static_assert(kMaxEntryBytes * 4 <= kMaxBytes, "an entry must stay far below the rotation size");
  // Asking the file system about free space for every line would cost a
  // system call per trace: the answer holds for this many bytes written, or
  // this many lines dropped.
  static constexpr std::uint64_t kSpaceCheckBytes = 64 * 1024;
  static constexpr std::uint64_t kSpaceCheckLines = 100;

  // The log of the installed platform's sandbox; a new one when a host
  // chose another sandbox before starting.
  static std::shared_ptr<FileLogger> instance();
  FileLogger(std::string documentsDirectory, std::shared_ptr<IFileSystem> fs);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  void log(const std::string& message);
  const std::string& path() const { return path_; }
  bool hasHandle() const;

 private:
  void writeLine(const std::string& line);
  bool openLog();
  bool hasRoom();  // REQUIRES: mutex_ held

  const std::shared_ptr<IFileSystem> fs_;
  std::string path_;
  std::shared_ptr<ISerialQueue> queue_;
  mutable std::mutex mutex_;
  std::unique_ptr<IWritableFile> file_;
  std::uint64_t size_ = 0;
  bool room_ = true;
  std::uint64_t bytesSinceCheck_ = 0;
  std::uint64_t linesSinceCheck_ = kSpaceCheckLines;  // so that the first line asks
  std::uint64_t linesDropped_ = 0;
};

}  // namespace murro
