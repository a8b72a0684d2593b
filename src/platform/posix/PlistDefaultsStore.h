#pragma once
// The defaults store as a binary property list file. Reads come from memory;
// writes mark the store dirty and a writer thread persists it shortly after
// (or at once on synchronize), always atomically, so a process killed at any
// moment leaves the old or the new file and never a torn one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/DefaultsStore.h"
#include "platform/FileSystem.h"

namespace murro {

class PlistDefaultsStore final : public IDefaultsStore {
 public:
  explicit PlistDefaultsStore(std::string path, std::chrono::milliseconds flushDelay = std::chrono::milliseconds(100),
                              std::shared_ptr<IFileSystem> fs = posixFileSystem());
  ~PlistDefaultsStore() override;  // persists pending writes

  std::optional<PlistValue> objectForKey(const std::string& key) const override;
  void setObject(const std::string& key, PlistValue value) override;
  void removeObject(const std::string& key) override;
  bool synchronize() override;
  bool eraseAllBut(const std::set<std::string>& kept) override;
  std::uint64_t generation() const override { return changeGeneration_.load(std::memory_order_acquire); }

  const std::string& path() const { return path_; }

 private:
  void writerLoop();
  bool persistLocked(std::unique_lock<std::mutex>& lock);

  const std::shared_ptr<IFileSystem> fs_;
  std::string path_;
  std::chrono::milliseconds flushDelay_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  PlistDict values_;
  std::optional<std::set<std::string>> writable_;  // after eraseAllBut: the only keys still written
  std::uint64_t generation_ = 0;                   // bumped by every write
  // What generation() reports: unlike generation_, unique across stores. Set
  // under the lock after the value changes, so a reader who sees it unchanged
  // has not missed a completed write.
  std::atomic<std::uint64_t> changeGeneration_{nextGeneration()};
  std::uint64_t persisted_ = 0;  // generation last written to disk
  bool stopping_ = false;
  bool failing_ = false;  // the last write failed; reported once per streak
  std::mutex fileMutex_;  // one file write at a time
  std::thread writer_;
};

}  // namespace murro
