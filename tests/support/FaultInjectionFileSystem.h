#pragma once
// A file system for tests that forwards to a real one and breaks it on
// purpose: the Nth write, sync, rename or open fails, a write is cut short,
// the disk is full, or the machine "crashes" and every file loses what was
// written since its last sync. Durable components are run on it to prove
// they lose nothing that was durable and never leave a half-written file in
// place.
//
// The crash model: a file's content at its last sync (or, for a file that
// existed before this file system first saw it, its content then) is what
// survives; a file created here and never synced disappears. Directory
// entries (creations, renames, removals) are taken as durable at once.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FileSystem.h"

namespace murro::testing {

enum class FsOp { kOpen, kWrite, kSync, kTruncate, kRename, kRemove, kCreateDirectories, kSyncDirectory, kStatus };

// Must outlive the files it hands out.
class FaultInjectionFileSystem final : public IFileSystem {
 public:
  explicit FaultInjectionFileSystem(std::shared_ptr<IFileSystem> target = posixFileSystem());

  // The `n`th call of `op` from now on (1 = the next one) whose path contains
  // `pathPart` fails with `error`; only that one.
  void failNth(FsOp op, int n, std::errc error = std::errc::io_error, std::string pathPart = {});
  // The `n`th write from now on whose path contains `pathPart` takes only its
  // first `bytes` bytes, and the write after it fails with `then`: a disk
  // that filled up in the middle of a buffer.
  void shortWrite(int n, std::size_t bytes, std::errc then = std::errc::no_space_on_device, std::string pathPart = {});
  // While full, every write and every open that creates a file fails with ENOSPC.
  void setDiskFull(bool full);
  // The crash: every file this file system has written loses what was not
  // synced (see above).
  void dropUnsyncedData();
  // Calls of `op` seen so far whose path contains `pathPart`.
  int calls(FsOp op, const std::string& pathPart = {}) const;
  // No more faults pending.
  void clearFaults();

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

  // Used by the files this file system hands out.
  std::optional<std::error_code> injectedFailure(FsOp op, const std::string& path);
  // How many bytes of a write of `size` bytes to let through, when a short
  // write is due; none otherwise.
  std::optional<std::size_t> injectedShortWrite(const std::string& path, std::size_t size);
  void noteWritten(const std::string& path);
  void noteSynced(const std::string& path);

 private:
  struct Fault {
    FsOp op;
    int remaining;  // calls to let pass before the one that fails
    std::error_code error;
    std::string pathPart;
    std::optional<std::size_t> shortBytes;  // a short write, then `error` on the next write
  };
  struct Tracked {
    std::optional<Bytes> durable;  // none: created here and never synced
    bool dirty = false;
  };
  void trackBeforeWriting(const std::string& path, bool creates);  // REQUIRES: mutex_ held

  const std::shared_ptr<IFileSystem> target_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::pair<FsOp, std::string>> history_;
  std::map<std::string, Tracked> tracked_;
  bool diskFull_ = false;
};

}  // namespace murro::testing
