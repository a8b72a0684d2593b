#include "diagnostics/FileLogger.h"

#include "app/DateFormatter.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/Tracer.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace murro {

std::shared_ptr<FileLogger> FileLogger::instance() {
  // Never destroyed: traces may arrive from other threads while the process exits.
  static auto* mutex = new std::mutex();
  static auto* logger = new std::shared_ptr<FileLogger>();
  static std::uint64_t madeFor = 0;
  std::lock_guard<std::mutex> lock(*mutex);
  const std::uint64_t generation = platformGeneration();
  if (!*logger || madeFor != generation) {
    *logger = std::make_shared<FileLogger>(platform().files->documentsDirectory(), platformFileSystem());
    madeFor = generation;
  }
  return *logger;
}

FileLogger::FileLogger(std::string documentsDirectory, std::shared_ptr<IFileSystem> fs)
    : fs_(std::move(fs)),
      path_(std::move(documentsDirectory) + "/log.txt"),
      queue_(platform().dispatch->makeSerialQueue("tavlo:FileLogger")) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openLog()) Tracer::unRecordableError("Could not create file handle");
}

FileLogger::~FileLogger() = default;

bool FileLogger::openLog() {
  fs_->createDirectories(directoryOf(path_));
  auto file = fs_->openForWriting(path_, OpenForWriting::kAppend, kPrivateFileMode);
  if (!file) return false;
  file_ = std::move(file).value();
  size_ = file_->position();
  return true;
}

bool FileLogger::hasHandle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void FileLogger::log(const std::string& message) {
  // Never destroyed: queue threads still log while a host's process exits.
  static const DateFormatter& formatter = *new DateFormatter("yyyy-MM-dd HH:mm:ss Z");
  std::string line = formatter.format(platform().clock->now()) + " ";
  const std::size_t kept = utf8PrefixLength(message, kMaxEntryBytes);
  line.append(message, 0, kept);
  if (kept < message.size()) line += "... (" + std::to_string(message.size()) + " bytes in all)";
  line += "\n";
  // A shared logger lives until its queued lines are written, even when a
  // new sandbox has replaced it meanwhile.
  queue_->async([this, self = weak_from_this().lock(), line = std::move(line)] { writeLine(line); });
}

bool FileLogger::hasRoom() {
  if (bytesSinceCheck_ < kSpaceCheckBytes && linesSinceCheck_ < kSpaceCheckLines) return room_;
  bytesSinceCheck_ = 0;
  linesSinceCheck_ = 0;
  const auto dir = directoryOf(path_);
  const auto free = hasPlatform() ? platform().files->freeSpaceBytes(dir) : std::nullopt;
  // Unknown free space does not stop the log: statvfs failing says nothing about room.
  room_ = !free || hasRoomToWrite(*free);
  return room_;
}

void FileLogger::writeLine(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A log that could not be opened (or reopened after its rotation) tries
  // again with each line rather than falling silent for the process's life.
  if (!file_ && !openLog()) return;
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
    file_.reset();
    (void)fs_->rename(path_, path_ + ".1", Rename::kReplace);
    if (!openLog()) return;
  }
  const std::uint64_t start = size_;
  const auto outcome = writeAll(*file_, line);
  if (!outcome.error) {
    size_ += outcome.written;
    bytesSinceCheck_ += outcome.written;
    return;
  }
  // Half a line would run into the next entry: cut it off, so that the log
  // stays a file of whole lines.
  if (outcome.written > 0 && !file_->truncate(start)) size_ = start + outcome.written;
}

}  // namespace murro
