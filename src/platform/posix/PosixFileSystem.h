/*
 * Declares PosixFileSystem, the POSIX implementation of IFileSystem. Each override is defined on
 * top of system calls, and failures come back as errno-based error codes.
 */
#pragma once
// IFileSystem on POSIX calls. Every call retries EINTR and reports errno.
#include "platform/FileSystem.h"

namespace murro {

// Has no data members, so a single instance can serve any number of callers.
class PosixFileSystem final : public IFileSystem {
 public:
  FsResult<std::unique_ptr<IWritableFile>> openForWriting(const std::string& path, OpenForWriting how,
                                                          unsigned mode) override;
  FsResult<std::unique_ptr<IRandomAccessFile>> openRandomAccess(const std::string& path, bool create,
                                                                unsigned mode) override;
  FsResult<Bytes> readFile(const std::string& path, std::uint64_t maxBytes) override;
  FsResult<FileStatus> status(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool isReadable(const std::string& path) override;
  bool isWritable(const std::string& path) override;
  FsStatus rename(const std::string& from, const std::string& to, Rename how) override;
  FsStatus remove(const std::string& path) override;
  FsStatus createDirectories(const std::string& path) override;
  FsResult<std::vector<DirectoryEntry>> listDirectory(const std::string& directory) override;
  FsStatus syncDirectory(const std::string& directory) override;
  std::string absolutePath(const std::string& path) override;
};

}  // namespace murro
