#include "platform/posix/PlistDefaultsStore.h"

#include <system_error>

#include "platform/InfoPlist.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {
namespace {

// After a failed write the writer waits at least this long before trying
// again, so a full disk does not turn into a busy loop of failing writes.
constexpr std::chrono::milliseconds kRetryDelay(1000);

}  // namespace

PlistDefaultsStore::PlistDefaultsStore(std::string path, std::chrono::milliseconds flushDelay,
                                       std::shared_ptr<IFileSystem> fs)
    : fs_(std::move(fs)),
      path_(std::move(path)),
      flushDelay_(flushDelay),
      values_(loadDictionaryFile(*fs_, path_, "defaults store")) {
  // Copies an earlier process was writing when it died hold the user's ids
  // and flags; nothing will ever read them.
  removeAbandonedCopies(*fs_, path_);
  writer_ = std::thread([this] { writerLoop(); });
}

PlistDefaultsStore::~PlistDefaultsStore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  writer_.join();
}

std::optional<PlistValue> PlistDefaultsStore::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void PlistDefaultsStore::setObject(const std::string& key, PlistValue value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writable_ && !writable_->count(key)) return;
    values_.insert_or_assign(key, std::move(value));
    ++generation_;
    changeGeneration_.store(nextGeneration(), std::memory_order_release);
  }
  cv_.notify_all();
}

void PlistDefaultsStore::removeObject(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writable_ && !writable_->count(key)) return;
    if (values_.erase(key) == 0) return;
    ++generation_;
    changeGeneration_.store(nextGeneration(), std::memory_order_release);
  }
  cv_.notify_all();
}

bool PlistDefaultsStore::synchronize() {
  std::unique_lock<std::mutex> lock(mutex_);
  return persistLocked(lock);
}

bool PlistDefaultsStore::eraseAllBut(const std::set<std::string>& kept) {
  std::unique_lock<std::mutex> lock(mutex_);
  writable_ = kept;
  for (auto it = values_.begin(); it != values_.end();) {
    if (kept.count(it->first))
      ++it;
    else
      it = values_.erase(it);
  }
  ++generation_;
  changeGeneration_.store(nextGeneration(), std::memory_order_release);
  return persistLocked(lock);
}

void PlistDefaultsStore::writerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || generation_ != persisted_; });
    if (!stopping_) {
      // Let a burst of writes settle so it costs one file write, not many.
      cv_.wait_for(lock, flushDelay_, [this] { return stopping_; });
    }
    const bool ok = persistLocked(lock);
    // Writes that raced the shutdown get one more pass; a failure is final.
    if (stopping_ && (!ok || generation_ == persisted_)) return;
    if (!ok) cv_.wait_for(lock, std::max(flushDelay_, kRetryDelay), [this] { return stopping_; });
  }
}

bool PlistDefaultsStore::persistLocked(std::unique_lock<std::mutex>& lock) {
  std::string error;
  {
    // The file lock is taken before the snapshot so that writes reach the
    // disk in snapshot order: an older snapshot never replaces a newer file.
    lock.unlock();
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    lock.lock();
    if (generation_ == persisted_) return true;
    const PlistDict snapshot = values_;
    const std::uint64_t generation = generation_;
    lock.unlock();

    const Bytes bytes = plist::encodeBinary(PlistValue(snapshot));
    fs_->createDirectories(directoryOf(path_));
    auto written = writeFileAtomically(*fs_, path_, bytes);

    lock.lock();
    if (written) {
      persisted_ = generation;
      failing_ = false;
      return true;
    }
    if (failing_) return false;
    failing_ = true;
    error = written.error();
  }
  // Reported without our locks held: the reporter may well use this store.
  lock.unlock();
  reportPlatformError("defaults store could not be saved: " + error);
  lock.lock();
  return false;
}

}  // namespace murro
