#pragma once
// The file system as the SDK uses it: every open, read, write, rename, fsync
// and listing goes through IFileSystem, so a test can put a fault-injecting
// file system under the real components and prove what survives a failed
// write, a full disk or a crash. Errors come back as std::error_code (the
// failing call's errno), never as exceptions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/PlistValue.h"
#include "base/Result.h"

namespace murro {

template <class T>
using FsResult = Result<T, std::error_code>;
using FsStatus = Result<std::monostate, std::error_code>;

// A file open for writing. Not thread-safe: one owner writes it.
class IWritableFile {
 public:
  virtual ~IWritableFile() = default;
  // One write at the current position: all of `data`, or fewer bytes when
  // the file system takes only part of it (a signal, a nearly full disk).
  // REQUIRES: data is not empty.
  virtual FsResult<std::size_t> write(std::string_view data) = 0;
  // Cuts the file to `size` bytes and moves the position there.
  virtual FsStatus truncate(std::uint64_t size) = 0;
  // Moves the position to the end and returns it.
  virtual FsResult<std::uint64_t> seekToEnd() = 0;
  // The current position. In append mode it counts from the end found at
  // opening (or by seekToEnd), which holds while this handle is the file's
  // only writer.
  virtual std::uint64_t position() const = 0;
  // Makes what was written durable (fsync).
  virtual FsStatus sync() = 0;
  // Closing twice is harmless; the destructor closes too.
  virtual FsStatus close() = 0;
};

// A file open for reading and writing at given offsets (the object database's
// pages). Connections of one process share one such file, so calls may come
// from several threads at once.
class IRandomAccessFile {
 public:
  virtual ~IRandomAccessFile() = default;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  virtual FsResult<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  // Writes all of `data` at `offset`, or fails.
  virtual FsStatus writeAt(std::uint64_t offset, std::string_view data) = 0;
  virtual FsStatus truncate(std::uint64_t size) = 0;
  virtual FsResult<std::uint64_t> size() = 0;
  virtual FsStatus sync() = 0;
};

// What the SDK keeps in a sandbox (the user's places, the storage secret,
// the user's ids) is for the app's own user alone: every directory it makes
// is 0700 and every file it writes 0600.
inline constexpr unsigned kPrivateDirectoryMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

enum class OpenForWriting {
  kCreateOrTruncate,  // O_CREAT|O_TRUNC: a new, empty file
  kCreateNew,         // O_CREAT|O_EXCL: fails when the path exists
  kExisting,          // the file must exist; writes start at offset 0
  kAppend,            // O_CREAT|O_APPEND: every write goes to the end
};

enum class Rename {
  kReplace,    // rename(2): an existing destination is replaced
  kNoReplace,  // fails with EEXIST instead of destroying the destination
};

struct FileStatus {
  std::uint64_t size = 0;
  bool isDirectory = false;
};

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // a symbolic link is not followed (and is no directory)
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // `mode` is applied exactly (not narrowed by the umask) to a file the call
  // creates; an existing file keeps its mode.
  virtual FsResult<std::unique_ptr<IWritableFile>> openForWriting(const std::string& path, OpenForWriting how,
                                                                  unsigned mode) = 0;
  // Opens (creating when absent) a file for reading and writing at offsets.
  virtual FsResult<std::unique_ptr<IRandomAccessFile>> openRandomAccess(const std::string& path, bool create,
                                                                        unsigned mode) = 0;
  // The whole file; fails with EFBIG rather than read more than `maxBytes`.
  // Only a regular file is read: anything else (a FIFO, a device, a
  // directory) fails at once with EINVAL, since opening a FIFO nobody writes
  // would block for ever and a device may never end.
  virtual FsResult<Bytes> readFile(const std::string& path, std::uint64_t maxBytes) = 0;
  // Of the path itself: a symbolic link is not followed (and is no directory).
  virtual FsResult<FileStatus> status(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Whether this process may read, or write, the file (access(2)).
  virtual bool isReadable(const std::string& path) = 0;
  virtual bool isWritable(const std::string& path) = 0;
  virtual FsStatus rename(const std::string& from, const std::string& to, Rename how) = 0;
  // Removes a file, or a directory with everything below it. A missing path
  // fails with ENOENT.
  virtual FsStatus remove(const std::string& path) = 0;
  // Creates the directory and its missing parents, each made
  // kPrivateDirectoryMode; an existing one (or a symbolic link to one) is fine.
  virtual FsStatus createDirectories(const std::string& path) = 0;
  // The entries directly in `directory` (names, not paths), unsorted.
  virtual FsResult<std::vector<DirectoryEntry>> listDirectory(const std::string& directory) = 0;
  // Makes the directory's entries (creations, renames, removals) durable.
  virtual FsStatus syncDirectory(const std::string& directory) = 0;
  // `path` made absolute against the working directory, lexically normalised.
  virtual std::string absolutePath(const std::string& path) = 0;
};

// The real file system of this machine. One instance serves the process.
std::shared_ptr<IFileSystem> posixFileSystem();

// Path helpers (pure text; "/" is the only separator).
std::string directoryOf(const std::string& path);  // "." for a bare name
std::string fileNameOf(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);

// Writes the whole of `data` through `file`, taking short writes in turn.
// On failure returns the error and how much went down (for a caller that
// must cut the file back).
struct WriteAllOutcome {
  std::size_t written = 0;
  std::error_code error;  // empty on success
};
WriteAllOutcome writeAll(IWritableFile& file, std::string_view data);

// Writes `data` to `path` so that a crash at any moment leaves either the old
// or the new file, never a torn one: a temporary file beside it, fsync,
// rename over the old one, fsync of the directory. With `exactMode` the file
// gets exactly that mode; otherwise kPrivateFileMode. On failure the temporary file is
// removed and the old file is untouched; the error text names the step.
Result<std::monostate> writeFileAtomically(IFileSystem& fs, const std::string& path, const Bytes& data,
                                           std::optional<unsigned> exactMode = std::nullopt);

// Every file below `directory`, recursively, as full paths, in the order the
// directories yield them; directories themselves are listed too, before their
// contents. Nothing when the directory cannot be read.
std::vector<std::string> listRecursively(IFileSystem& fs, const std::string& directory);

// Removes the temporary copies of `path` that writeFileAtomically left when
// its process died mid-write ("<path>.tmp-<pid>-<n>" of a process that no
// longer runs); they may hold secrets and nothing reads them. Copies of live
// processes, this one included, stay. Returns how many went.
std::size_t removeAbandonedCopies(IFileSystem& fs, const std::string& path);

}  // namespace murro
