#include "events/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "platform/posix/PosixPlatform.h"

namespace murro {
namespace {

void systemLog(const std::string& text) {
  if (hasPlatform()) platform().console->writeConsole(text);
}

}  // namespace

bool createReadableAndWritableFileAtPathMurro(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  // The umask must not widen or narrow what the files promise: owner and group.
  const bool ok = ::fchmod(fd, 0660) == 0;
  ::close(fd);
  if (ok && hasPlatform()) platform().files->fileCreated(path);
  return ok;
}

std::unique_ptr<IFileHandle> createAndOpenFileMurro(const std::string& path) {
  if (!createReadableAndWritableFileAtPathMurro(path)) {
    systemLog("Unable to create file at path " + path);
    return nullptr;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    systemLog("Unable to create writable file at path " + path);
    return nullptr;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    systemLog("Unable to create readable file at path " + path);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    systemLog("Unable to create writable file at path " + path);
    return nullptr;
  }
  return std::make_unique<FileHandle>(fd);
}

std::optional<Bytes> readFileMurro(const std::string& path, const std::string& loggingSource) {
  if (::access(path.c_str(), F_OK) != 0) {
    systemLog(loggingSource + ": Could not read file, doesnt exist: '" + path + "'");
    return std::nullopt;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    systemLog(loggingSource + ": Could not read file, file exists but not readable: '" + path + "'");
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Bytes out;
  bool ok = fd >= 0;
  if (ok) {
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        out.insert(out.end(), buffer, buffer + n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
    ::close(fd);
  }
  if (!ok) {
    systemLog(loggingSource + ": Could not read file, unable to convert contents to NSData: '" + path + "'");
    return std::nullopt;
  }
  return out;
}

RemoveFileResult removeFileMurro(const std::string& path) {
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(path, ec);
  if (ec) return fail(ec);
  // remove_all counts a missing path as nothing to do; for a caller that
  // meant to remove a file it is a failed removal.
  if (removed == 0) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::monostate{};
}

void enumerateFilesInDirectoryMurro(const std::string& directory,
                                    const std::function<void(const std::string&)>& evaluator) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(directory, ec);
  if (ec) return;
  const std::filesystem::path base(directory);
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto relative = it->path().lexically_relative(base);
    evaluator(directory + "/" + relative.string());
  }
}

FileManager::FileManager(std::shared_ptr<IFileLocations> locations) : locations_(std::move(locations)) {}

std::optional<FileAttributes> FileManager::attributesOfFile(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    MURRO_TRACE("attributesOfFile(_:)", "Getting attributes of a file fails");
    return std::nullopt;
  }
  FileAttributes attributes;
  attributes.size = sx.stx_size;
  attributes.creationDate = locations_ ? locations_->creationDate(path) : fileSystemCreationDate(path);
  return attributes;
}

RemoveFileResult FileManager::removeFile(const std::string& path) { return removeFileMurro(path); }

std::optional<Bytes> FileManager::readFile(const std::string& path, const std::string& loggingSource) {
  return readFileMurro(path, loggingSource);
}

bool FileManager::moveFile(const std::string& path, const std::string& destPath) {
  // A plain rename(2) would silently replace an existing destination; a move
  // must never destroy another file's data.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destPath.c_str(), RENAME_NOREPLACE) != 0) {
    MURRO_TRACE("moveFile(_:destPath:)", "Fails to move file");
    return false;
  }
  return true;
}

std::unique_ptr<IFileHandle> FileManager::createAndOpenFile(const std::string& path) {
  return createAndOpenFileMurro(path);
}

std::unique_ptr<IFileHandle> FileManager::openFile(const std::string& path) {
  const int fd = ::access(path.c_str(), R_OK) == 0 ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    MURRO_TRACE("openFile(_:)", "Unable to open readable file at path " + path);
    return nullptr;
  }
  return std::make_unique<FileHandle>(fd);
}

bool FileManager::fileExistsAtPath(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string FileManager::documentsFilePath() { return locations_ ? locations_->documentsDirectory() : std::string(); }

bool FileManager::isFileOlder(const std::string& path, Date date) {
  auto attributes = attributesOfFile(path);
  return attributes && attributes->creationDate && *attributes->creationDate < date;
}

Bytes FileManager::concatenateFiles(const std::vector<std::string>& files) {
  Bytes out;
  for (const auto& file : files) {
    if (auto bytes = readFile(file, "FileManager")) out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

}  // namespace murro
