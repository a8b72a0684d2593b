#pragma once
// A file system that can be sealed over one directory: from then on nothing
// new can be written there (no file made, opened for writing, renamed into
// it, no directory made), except at the few paths named when it was sealed.
// Reading and removing stay possible.
//
// Erasing the user's data seals the sandbox first: the component graph, the
// recorder's open file, a download completing on a network thread all live
// on in the process, and must not bring back what was erased.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/FileSystem.h"

namespace murro {

class SealableFileSystem final : public IFileSystem {
 public:
  explicit SealableFileSystem(std::shared_ptr<IFileSystem> inner);

  // Refuses, with EROFS, every write below `directory` for the life of this
  // object, but to the paths in `writable` and their atomic-write copies
  // ("<path>.tmp-..."). Sealing again replaces the previous seal.
  void seal(const std::string& directory, std::set<std::string> writable);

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

 private:
  bool refused(const std::string& path);

  const std::shared_ptr<IFileSystem> inner_;
  std::mutex mutex_;
  std::optional<std::string> sealed_;  // absolute, ends with '/'
  std::set<std::string> writable_;     // absolute
};

}  // namespace murro
