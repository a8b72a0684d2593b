/*
 * Implements the file system interface with POSIX system calls, turning each failure into a
 * std::error_code built from errno in the generic category. Opening a file returns an owned
 * wrapper around its descriptor: a writable file that counts its own position, or a random-access
 * file that reads and writes at explicit offsets. Each wrapper closes its descriptor when
 * destroyed. The remaining operations on PosixFileSystem keep no state between calls, and
 * posixFileSystem hands every caller one shared instance.
 */
#include "platform/posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace murro {
namespace {

// Reads errno at the moment of the call, so callers capture it before ::close or any other call
// that could overwrite it.
std::error_code lastError() { return {errno, std::generic_category()}; }

// O_CLOEXEC is added to every open so that descriptors do not pass into programs started by exec;
// mode matters only when flags include O_CREAT.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// position_ is kept by this class from the bytes written, truncations and seeks, not asked of the
// kernel, so it starts at 0 even for a file opened on existing data.
class PosixWritableFile final : public IWritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { close(); }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  // Makes one write attempt and may return fewer bytes than data holds; the caller must write the
  // rest. Only EINTR is retried.
  FsResult<std::size_t> write(std::string_view data) override {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    for (;;) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) {
        position_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return fail(lastError());
    }
  }

  // Also moves the offset to the new end so the next write follows it: truncating a 100-byte file
  // to 10 leaves position() at 10.
  FsStatus truncate(std::uint64_t size) override {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(lastError());
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fail(lastError());
    position_ = size;
    return std::monostate{};
  }

  FsResult<std::uint64_t> seekToEnd() override {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return fail(lastError());
    position_ = static_cast<std::uint64_t>(end);
    return position_;
  }

  std::uint64_t position() const override { return position_; }

  FsStatus sync() override {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (::fsync(fd_) != 0) return fail(lastError());
    return std::monostate{};
  }

  // Can be called more than once: fd_ is set to -1 before the result is checked, so a second call
  // and the destructor do nothing. EINTR counts as success.
  FsStatus close() override {
    if (fd_ < 0) return std::monostate{};
    // close(2) is not retried on EINTR: on Linux the descriptor is gone either way.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return fail(lastError());
    return std::monostate{};
  }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

// Reads and writes take explicit offsets through pread and pwrite, so they never move the
// descriptor's shared offset.
class PosixRandomAccessFile final : public IRandomAccessFile {
 public:
  explicit PosixRandomAccessFile(int fd) : fd_(fd) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  // Loops until size bytes are read or end of file; a short count means only end of file. For
  // example, a 10-byte file read at offset 8 for 5 bytes returns 2.
  FsResult<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return fail(lastError());
      }
    }
    return done;
  }

  FsStatus writeAt(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        return fail(std::make_error_code(std::errc::io_error));
      } else if (errno != EINTR) {
        return fail(lastError());
      }
    }
    return std::monostate{};
  }

  FsStatus truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(lastError());
    return std::monostate{};
  }

  FsResult<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(lastError());
    return static_cast<std::uint64_t>(st.st_size);
  }

  FsStatus sync() override {
    if (::fsync(fd_) != 0) return fail(lastError());
    return std::monostate{};
  }

 private:
  int fd_;
};

}  // namespace

FsResult<std::unique_ptr<IWritableFile>> PosixFileSystem::openForWriting(const std::string& path, OpenForWriting how,
                                                                         unsigned mode) {
  int flags = O_WRONLY;
  switch (how) {
    case OpenForWriting::kCreateOrTruncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OpenForWriting::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case OpenForWriting::kExisting:
      break;
    case OpenForWriting::kAppend:
      flags |= O_CREAT | O_APPEND;
      break;
  }
  // True when this call may make the file, so that only a new file gets its mode forced by fchmod;
  // for kAppend it checks existence before opening.
  const bool creates = how != OpenForWriting::kExisting && !(how == OpenForWriting::kAppend && exists(path));
  const int fd = openRetrying(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return fail(lastError());
  // The umask must neither widen nor narrow what a new file promises.
  if (creates && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const auto error = lastError();
    ::close(fd);
    return fail(error);
  }
  // From here the wrapper owns fd, so an early return below closes it through the destructor.
  auto file = std::make_unique<PosixWritableFile>(fd);
  // O_APPEND sends writes to the end anyway; the seek makes position() start at the current
  // length.
  if (how == OpenForWriting::kAppend) {
    auto end = file->seekToEnd();
    if (!end) return fail(end.error());
  }
  return std::unique_ptr<IWritableFile>(std::move(file));
}

FsResult<std::unique_ptr<IRandomAccessFile>> PosixFileSystem::openRandomAccess(const std::string& path, bool create,
                                                                               unsigned mode) {
  const int fd = openRetrying(path.c_str(), O_RDWR | (create ? O_CREAT : 0), static_cast<mode_t>(mode));
  if (fd < 0) return fail(lastError());
  return std::unique_ptr<IRandomAccessFile>(std::make_unique<PosixRandomAccessFile>(fd));
}

FsResult<Bytes> PosixFileSystem::readFile(const std::string& path, std::uint64_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO that nobody writes blocks for ever.
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(lastError());
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // Directories, FIFOs and devices are refused with invalid_argument once the descriptor shows
  // what the path is.
  if (!known || !S_ISREG(st.st_mode)) {
    const auto error = known ? std::make_error_code(std::errc::invalid_argument) : lastError();
    ::close(fd);
    return fail(error);
  }
  Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Checked before appending, so a file of exactly maxBytes succeeds; with maxBytes 100, a
      // 101-byte file fails with file_too_large.
      if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
        ::close(fd);
        return fail(std::make_error_code(std::errc::file_too_large));
      }
      out.insert(out.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const auto error = lastError();
      ::close(fd);
      return fail(error);
    }
  }
  ::close(fd);
  return out;
}

FsResult<FileStatus> PosixFileSystem::status(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symbolic link: the link's own size is given, and a link to a
  // directory is not reported as one.
  if (::lstat(path.c_str(), &st) != 0) return fail(lastError());
  return FileStatus{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

bool PosixFileSystem::exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
bool PosixFileSystem::isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }
bool PosixFileSystem::isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

FsStatus PosixFileSystem::rename(const std::string& from, const std::string& to, Rename how) {
  if (how == Rename::kReplace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(lastError());
    return std::monostate{};
  }
  // With RENAME_NOREPLACE an existing target fails with EEXIST. EINVAL or ENOSYS means the call or
  // flag is not supported, which leads to the link fallback.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::monostate{};
  if (errno != EINVAL && errno != ENOSYS) return fail(lastError());
  // The file system cannot refuse to replace; a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(lastError());
  ::unlink(from.c_str());
  return std::monostate{};
}

FsStatus PosixFileSystem::remove(const std::string& path) {
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(path, ec);
  if (ec) return fail(ec);
  // remove_all returns how many entries it removed, so zero means nothing existed at path.
  if (removed == 0) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::monostate{};
}

FsStatus PosixFileSystem::createDirectories(const std::string& path) {
  if (path.empty()) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  // Each missing level is made here, rather than by std::filesystem, so that
  // it is born private instead of with the umask's usual 0755.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string level = path.substr(0, end);
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), kPrivateDirectoryMode) != 0) {
      const int made = errno;
      struct stat st {};
      // An existing level may be a symbolic link to a directory: followed.
      if (made != EEXIST || ::stat(level.c_str(), &st) != 0)
        return fail(std::error_code(made == EEXIST ? errno : made, std::generic_category()));
      if (!S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory));
    }
    if (end == std::string::npos) return std::monostate{};
  }
}

FsResult<std::vector<DirectoryEntry>> PosixFileSystem::listDirectory(const std::string& directory) {
  DIR* d = ::opendir(directory.c_str());
  if (!d) return fail(lastError());
  std::vector<DirectoryEntry> entries;
  // Entries come in readdir's order with no sorting.
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The kind comes with the entry on most file systems; ask only where it does not.
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      // lstat does not follow links, so a link to a directory, or an entry that cannot be stat'd,
      // counts as not a directory.
      isDirectory = ::lstat((directory + "/" + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDirectory});
  }
  ::closedir(d);
  return entries;
}

FsStatus PosixFileSystem::syncDirectory(const std::string& directory) {
  const int fd = openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail(lastError());
  // fsync on a directory descriptor makes the entries created or renamed in it durable; errno is
  // saved before ::close can change it.
  const int rc = ::fsync(fd);
  const auto error = lastError();
  ::close(fd);
  if (rc != 0) return fail(error);
  return std::monostate{};
}

std::string PosixFileSystem::absolutePath(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // Relative paths resolve against the current working directory, and lexical_normal removes "."
  // and ".." without touching the disk: "a/../b" from /x becomes "/x/b". If resolution fails, the
  // path comes back unchanged.
  return absolute.lexically_normal().string();
}

std::shared_ptr<IFileSystem> posixFileSystem() {
  // A function-local static is built once, with thread-safe initialization, and every caller
  // shares that same object.
  static const auto fs = std::make_shared<PosixFileSystem>();
  return fs;
}

}  // namespace murro
