/*
 * Wraps another file system, and once seal() is called it refuses writes whose target lies in the
 * sealed directory, failing them with read_only_file_system. Listed writable paths and the
 * atomic-write temporaries beside them are still allowed. Reads, listing, status, removal and
 * syncing pass straight through. Paths are compared only after the inner system makes them
 * absolute.
 */
#include "platform/SealableFileSystem.h"

namespace murro {
namespace {

std::error_code readOnly() { return std::make_error_code(std::errc::read_only_file_system); }

}  // namespace

SealableFileSystem::SealableFileSystem(std::shared_ptr<IFileSystem> inner) : inner_(std::move(inner)) {}

void SealableFileSystem::seal(const std::string& directory, std::set<std::string> writable) {
  std::string root = inner_->absolutePath(directory);
  // The trailing slash keeps a sealed /data/app from also covering /data/apple.
  if (root.empty() || root.back() != '/') root += '/';
  std::set<std::string> absolute;
  for (const auto& path : writable) absolute.insert(inner_->absolutePath(path));
  std::lock_guard lock(mutex_);
  sealed_ = std::move(root);
  writable_ = std::move(absolute);
}

bool SealableFileSystem::refused(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!sealed_) return false;
  const std::string absolute = inner_->absolutePath(path);
  // Paths outside the root are allowed, but the root directory itself, given without its slash,
  // counts as inside.
  if (absolute.compare(0, sealed_->size(), *sealed_) != 0 && absolute + "/" != *sealed_) return false;
  // Example: with /d/state.plist writable, /d/state.plist.tmp-42 passes, while /d/state.plist.bak
  // is refused.
  for (const auto& open : writable_) {
    if (absolute == open) return false;
    // The temporary copy an atomic write renames onto the path.
    if (absolute.compare(0, open.size() + 5, open + ".tmp-") == 0) return false;
  }
  return true;
}

FsResult<std::unique_ptr<IWritableFile>> SealableFileSystem::openForWriting(const std::string& path, OpenForWriting how,
                                                                            unsigned mode) {
  if (refused(path)) return fail(readOnly());
  return inner_->openForWriting(path, how, mode);
}

FsResult<std::unique_ptr<IRandomAccessFile>> SealableFileSystem::openRandomAccess(const std::string& path, bool create,
                                                                                  unsigned mode) {
  if (refused(path)) return fail(readOnly());
  return inner_->openRandomAccess(path, create, mode);
}

FsResult<Bytes> SealableFileSystem::readFile(const std::string& path, std::uint64_t maxBytes) {
  return inner_->readFile(path, maxBytes);
}
FsResult<FileStatus> SealableFileSystem::status(const std::string& path) { return inner_->status(path); }
bool SealableFileSystem::exists(const std::string& path) { return inner_->exists(path); }
bool SealableFileSystem::isReadable(const std::string& path) { return inner_->isReadable(path); }
// Reports refused paths as not writable without asking the inner system.
bool SealableFileSystem::isWritable(const std::string& path) { return !refused(path) && inner_->isWritable(path); }

FsStatus SealableFileSystem::rename(const std::string& from, const std::string& to, Rename how) {
  // Only the destination is checked, so a temporary may be renamed onto a writable path but
  // nothing may be renamed onto a sealed one.
  if (refused(to)) return fail(readOnly());
  return inner_->rename(from, to, how);
}

FsStatus SealableFileSystem::remove(const std::string& path) { return inner_->remove(path); }

FsStatus SealableFileSystem::createDirectories(const std::string& path) {
  // Directories that already exist are let through, so recreating an existing tree in the sealed
  // area succeeds.
  if (refused(path) && !inner_->exists(path)) return fail(readOnly());
  return inner_->createDirectories(path);
}

FsResult<std::vector<DirectoryEntry>> SealableFileSystem::listDirectory(const std::string& directory) {
  return inner_->listDirectory(directory);
}
FsStatus SealableFileSystem::syncDirectory(const std::string& directory) { return inner_->syncDirectory(directory); }
std::string SealableFileSystem::absolutePath(const std::string& path) { return inner_->absolutePath(path); }

}  // namespace murro
