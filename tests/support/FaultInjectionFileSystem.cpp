/*
 * Decorates a real file system so tests can fail chosen operations and simulate a crash. Each
 * handed-out file calls back before writing, truncating or syncing: injectedFailure logs the call
 * in history_ and matches pending faults by op and path substring, injectedShortWrite trims
 * writes, and noteWritten and noteSynced keep the tracked_ record that dropUnsyncedData rolls back
 * to. Reads, listings and existence checks pass straight through, unlogged and never failed.
 */
#include "support/FaultInjectionFileSystem.h"

#include <algorithm>

namespace murro::testing {
namespace {

std::string_view textOf(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// path_ is the name the file was opened under and stays so after a rename; faults and tracking go
// by it.
class FaultyWritableFile final : public IWritableFile {
 public:
  FaultyWritableFile(FaultInjectionFileSystem& fs, std::string path, std::unique_ptr<IWritableFile> target)
      : fs_(fs), path_(std::move(path)), target_(std::move(target)) {}

  FsResult<std::size_t> write(std::string_view data) override {
    // Checked first, so a short-write fault that has already fired fails this write with its error
    // and is consumed.
    if (auto error = fs_.injectedFailure(FsOp::kWrite, path_)) return fail(*error);
    // Example: shortWrite(1, 3) then a 10-byte write hands only 3 bytes to the target and returns
    // the target's count; the next write on this path fails.
    if (auto bytes = fs_.injectedShortWrite(path_, data.size())) data = data.substr(0, *bytes);
    // A write cut to zero bytes reaches neither the target nor the dirty flag.
    if (data.empty()) return std::size_t{0};
    fs_.noteWritten(path_);
    return target_->write(data);
  }
  FsStatus truncate(std::uint64_t size) override {
    if (auto error = fs_.injectedFailure(FsOp::kTruncate, path_)) return fail(*error);
    fs_.noteWritten(path_);
    return target_->truncate(size);
  }
  FsResult<std::uint64_t> seekToEnd() override { return target_->seekToEnd(); }
  std::uint64_t position() const override { return target_->position(); }
  FsStatus sync() override {
    if (auto error = fs_.injectedFailure(FsOp::kSync, path_)) return fail(*error);
    auto synced = target_->sync();
    // Only a successful sync makes the content durable; a failed one leaves the file dirty.
    if (synced) fs_.noteSynced(path_);
    return synced;
  }
  FsStatus close() override { return target_->close(); }

 private:
  FaultInjectionFileSystem& fs_;
  const std::string path_;
  const std::unique_ptr<IWritableFile> target_;
};

class FaultyRandomAccessFile final : public IRandomAccessFile {
 public:
  FaultyRandomAccessFile(FaultInjectionFileSystem& fs, std::string path, std::unique_ptr<IRandomAccessFile> target)
      : fs_(fs), path_(std::move(path)), target_(std::move(target)) {}

  FsResult<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return target_->readAt(offset, buffer, size);
  }
  FsStatus writeAt(std::uint64_t offset, std::string_view data) override {
    if (auto error = fs_.injectedFailure(FsOp::kWrite, path_)) return fail(*error);
    // Unlike FaultyWritableFile, the short write fails at once with ENOSPC instead of reporting a
    // partial count; the fault stays armed, so the next write on this path also fails, with the
    // error given to shortWrite.
    if (auto bytes = fs_.injectedShortWrite(path_, data.size())) {
      // A page written in part, then the failure the caller sees.
      fs_.noteWritten(path_);
      (void)target_->writeAt(offset, data.substr(0, *bytes));
      return fail(std::make_error_code(std::errc::no_space_on_device));
    }
    fs_.noteWritten(path_);
    return target_->writeAt(offset, data);
  }
  FsStatus truncate(std::uint64_t size) override {
    if (auto error = fs_.injectedFailure(FsOp::kTruncate, path_)) return fail(*error);
    fs_.noteWritten(path_);
    return target_->truncate(size);
  }
  FsResult<std::uint64_t> size() override { return target_->size(); }
  FsStatus sync() override {
    if (auto error = fs_.injectedFailure(FsOp::kSync, path_)) return fail(*error);
    auto synced = target_->sync();
    if (synced) fs_.noteSynced(path_);
    return synced;
  }

 private:
  FaultInjectionFileSystem& fs_;
  const std::string path_;
  const std::unique_ptr<IRandomAccessFile> target_;
};

}  // namespace

FaultInjectionFileSystem::FaultInjectionFileSystem(std::shared_ptr<IFileSystem> target) : target_(std::move(target)) {}

void FaultInjectionFileSystem::failNth(FsOp op, int n, std::errc error, std::string pathPart) {
  std::lock_guard<std::mutex> lock(mutex_);
  // remaining holds n - 1: n = 1 stores 0 and the next matching call fails; n = 2 stores 1, lets
  // one call pass, then fails the second.
  faults_.push_back({op, n - 1, std::make_error_code(error), std::move(pathPart), std::nullopt});
}

void FaultInjectionFileSystem::shortWrite(int n, std::size_t bytes, std::errc then, std::string pathPart) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({FsOp::kWrite, n - 1, std::make_error_code(then), std::move(pathPart), bytes});
}

void FaultInjectionFileSystem::setDiskFull(bool full) {
  std::lock_guard<std::mutex> lock(mutex_);
  diskFull_ = full;
}

void FaultInjectionFileSystem::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  diskFull_ = false;
}

// An empty pathPart matches every path, since finding an empty string returns 0. Calls that failed
// by injection count too, and a rename is recorded as "from -> to".
int FaultInjectionFileSystem::calls(FsOp op, const std::string& pathPart) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(history_.begin(), history_.end(), [&](const auto& call) {
    return call.first == op && call.second.find(pathPart) != std::string::npos;
  }));
}

std::optional<std::error_code> FaultInjectionFileSystem::injectedFailure(FsOp op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_.emplace_back(op, path);
  // Disk full comes first: while it is set, writes fail before any pending fault is looked at, so
  // no fault counts down.
  if (diskFull_ && op == FsOp::kWrite) return std::make_error_code(std::errc::no_space_on_device);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Every matching counting fault looked at loses one from its count; the loop returns at the
    // first that reaches zero, so faults after it are untouched on this call.
    if (it->op != op || path.find(it->pathPart) == std::string::npos) continue;
    if (it->shortBytes) {
      // Armed by a short write that has happened: this write fails.
      if (it->remaining >= 0) continue;
      const auto error = it->error;
      faults_.erase(it);
      return error;
    }
    if (it->remaining-- > 0) continue;
    const auto error = it->error;
    faults_.erase(it);
    return error;
  }
  return std::nullopt;
}

std::optional<std::size_t> FaultInjectionFileSystem::injectedShortWrite(const std::string& path, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& fault : faults_) {
    if (!fault.shortBytes || fault.remaining < 0 || path.find(fault.pathPart) == std::string::npos) continue;
    // Only the first pending short write on the path counts down per call; at remaining 0 it fires
    // and drops to -1, which arms injectedFailure for the next write.
    if (fault.remaining-- > 0) return std::nullopt;
    return std::min(*fault.shortBytes, size);
  }
  return std::nullopt;
}

void FaultInjectionFileSystem::trackBeforeWriting(const std::string& path, bool creates) {
  if (tracked_.count(path)) return;
  Tracked tracked;
  // A create-mode open of a path that does not yet exist leaves durable empty, so a crash removes
  // the file unless it is synced; a read that fails leaves it empty as well.
  if (!creates || target_->exists(path)) {
    // What was there before this file system saw it counts as durable.
    if (auto bytes = target_->readFile(path, std::uint64_t{1} << 30)) tracked.durable = std::move(bytes).value();
  }
  tracked_.emplace(path, std::move(tracked));
}

void FaultInjectionFileSystem::noteWritten(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  tracked_[path].dirty = true;
}

void FaultInjectionFileSystem::noteSynced(const std::string& path) {
  // Reads the just-synced content before taking the lock; if that read fails, dirty is still
  // cleared and the older durable copy stays.
  auto bytes = target_->readFile(path, std::uint64_t{1} << 30);
  std::lock_guard<std::mutex> lock(mutex_);
  auto& tracked = tracked_[path];
  if (bytes) tracked.durable = std::move(bytes).value();
  tracked.dirty = false;
}

void FaultInjectionFileSystem::dropUnsyncedData() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, tracked] : tracked_) {
    if (!tracked.dirty || !target_->exists(path)) continue;
    // Restoration goes through target_ directly, so it is not logged and no armed fault or
    // disk-full state can fail it; it is synced before dirty is cleared.
    if (!tracked.durable) {
      (void)target_->remove(path);
    } else if (auto file = target_->openForWriting(path, OpenForWriting::kCreateOrTruncate, 0600)) {
      (void)writeAll(*file.value(), textOf(*tracked.durable));
      (void)file.value()->sync();
    }
    tracked.dirty = false;
  }
}

FsResult<std::unique_ptr<IWritableFile>> FaultInjectionFileSystem::openForWriting(const std::string& path,
                                                                                  OpenForWriting how, unsigned mode) {
  if (auto error = injectedFailure(FsOp::kOpen, path)) return fail(*error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Disk full refuses only opens that would create a file; opening or truncating an existing one
    // still succeeds.
    if (diskFull_ && how != OpenForWriting::kExisting && !target_->exists(path))
      return fail(std::make_error_code(std::errc::no_space_on_device));
    trackBeforeWriting(path, how != OpenForWriting::kExisting);
  }
  // mutex_ is released by now: noteWritten below locks it again, and std::mutex is not recursive.
  auto file = target_->openForWriting(path, how, mode);
  if (!file) return fail(file.error());
  // Creating or truncating changes content at open time, so the file is dirty before any write; a
  // kExisting open stays clean until written.
  if (how == OpenForWriting::kCreateOrTruncate || how == OpenForWriting::kCreateNew) noteWritten(path);
  return std::unique_ptr<IWritableFile>(std::make_unique<FaultyWritableFile>(*this, path, std::move(file).value()));
}

FsResult<std::unique_ptr<IRandomAccessFile>> FaultInjectionFileSystem::openRandomAccess(const std::string& path,
                                                                                        bool create, unsigned mode) {
  if (auto error = injectedFailure(FsOp::kOpen, path)) return fail(*error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trackBeforeWriting(path, create);
  }
  auto file = target_->openRandomAccess(path, create, mode);
  if (!file) return fail(file.error());
  return std::unique_ptr<IRandomAccessFile>(
      std::make_unique<FaultyRandomAccessFile>(*this, path, std::move(file).value()));
}

FsResult<Bytes> FaultInjectionFileSystem::readFile(const std::string& path, std::uint64_t maxBytes) {
  return target_->readFile(path, maxBytes);
}
FsResult<FileStatus> FaultInjectionFileSystem::status(const std::string& path) {
  if (auto error = injectedFailure(FsOp::kStatus, path)) return fail(*error);
  return target_->status(path);
}
bool FaultInjectionFileSystem::exists(const std::string& path) { return target_->exists(path); }
bool FaultInjectionFileSystem::isReadable(const std::string& path) { return target_->isReadable(path); }
bool FaultInjectionFileSystem::isWritable(const std::string& path) { return target_->isWritable(path); }

FsStatus FaultInjectionFileSystem::rename(const std::string& from, const std::string& to, Rename how) {
  if (auto error = injectedFailure(FsOp::kRename, from + " -> " + to)) return fail(*error);
  auto renamed = target_->rename(from, to, how);
  if (renamed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The source's record replaces the destination's: a synced a.tmp renamed over a makes a crash
    // restore a.tmp's synced bytes at a; an untracked source leaves a untracked, so a crash does
    // not touch it.
    auto node = tracked_.extract(from);
    tracked_.erase(to);
    if (!node.empty()) {
      node.key() = to;
      tracked_.insert(std::move(node));
    }
  }
  return renamed;
}

FsStatus FaultInjectionFileSystem::remove(const std::string& path) {
  if (auto error = injectedFailure(FsOp::kRemove, path)) return fail(*error);
  auto removed = target_->remove(path);
  if (removed) {
    std::lock_guard<std::mutex> lock(mutex_);
    tracked_.erase(path);
  }
  return removed;
}

FsStatus FaultInjectionFileSystem::createDirectories(const std::string& path) {
  if (auto error = injectedFailure(FsOp::kCreateDirectories, path)) return fail(*error);
  return target_->createDirectories(path);
}

FsResult<std::vector<DirectoryEntry>> FaultInjectionFileSystem::listDirectory(const std::string& directory) {
  return target_->listDirectory(directory);
}

FsStatus FaultInjectionFileSystem::syncDirectory(const std::string& directory) {
  if (auto error = injectedFailure(FsOp::kSyncDirectory, directory)) return fail(*error);
  return target_->syncDirectory(directory);
}

std::string FaultInjectionFileSystem::absolutePath(const std::string& path) { return target_->absolutePath(path); }

}  // namespace murro::testing
