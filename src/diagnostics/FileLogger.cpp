#include "diagnostics/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/DateFormatter.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/Tracer.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace murro {

FileLogger& FileLogger::instance() {
  // Never destroyed: traces may arrive from other threads while the process exits.
  static FileLogger* logger = new FileLogger(platform().files->documentsDirectory());
  return *logger;
}

FileLogger::FileLogger(std::string documentsDirectory)
    : path_(std::move(documentsDirectory) + "/log.txt"),
      queue_(platform().dispatch->makeSerialQueue("tavlo:FileLogger")) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open()) Tracer::unRecordableError("Could not create file handle");
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLogger::open() {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd_ < 0) return false;
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

bool FileLogger::hasHandle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

void FileLogger::log(const std::string& message) {
  // Never destroyed: queue threads still log while a host's process exits.
  static const DateFormatter& formatter = *new DateFormatter("yyyy-MM-dd HH:mm:ss Z");
  std::string line = formatter.format(platform().clock->now()) + " ";
  const std::size_t kept = utf8PrefixLength(message, kMaxEntryBytes);
  line.append(message, 0, kept);
  if (kept < message.size()) line += "... (" + std::to_string(message.size()) + " bytes in all)";
  line += "\n";
  queue_->async([this, line = std::move(line)] { writeLine(line); });
}

bool FileLogger::hasRoom() {
  if (bytesSinceCheck_ < kSpaceCheckBytes && linesSinceCheck_ < kSpaceCheckLines) return room_;
  bytesSinceCheck_ = 0;
  linesSinceCheck_ = 0;
  const auto dir = std::filesystem::path(path_).parent_path().string();
  const auto free = hasPlatform() ? platform().files->freeSpaceBytes(dir) : std::nullopt;
  // Unknown free space does not stop the log: statvfs failing says nothing about room.
  room_ = !free || hasRoomToWrite(*free);
  return room_;
}

void FileLogger::writeLine(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  ++linesSinceCheck_;
  if (!hasRoom()) {
    ++linesDropped_;
    return;
  }
  std::string line;
  if (linesDropped_ > 0) {
    line = std::to_string(linesDropped_) + " log lines were dropped while the disk was nearly full\n";
    linesDropped_ = 0;
  }
  line += entry;
  if (size_ + line.size() > kMaxBytes) {
    ::close(fd_);
    fd_ = -1;
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    if (!open()) return;
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
    bytesSinceCheck_ += static_cast<std::uint64_t>(n);
  }
}

}  // namespace murro
