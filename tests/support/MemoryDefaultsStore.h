/*
 * Keeps every value in one map behind mutex_, so nothing reaches the disk and synchronize only
 * counts calls. eraseAllBut both prunes the map and, from then on, limits which keys setObject and
 * removeObject may change; generation_ is atomic so it can be read without the lock.
 */
#pragma once
// A defaults store that lives in memory only, for tests that write the store
// far more often than they care to wait for a file to reach the disk.
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "platform/DefaultsStore.h"

namespace murro::testing {

class MemoryDefaultsStore final : public IDefaultsStore {
 public:
  std::optional<PlistValue> objectForKey(const std::string& key) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void setObject(const std::string& key, PlistValue value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropped without error once eraseAllBut has limited writes; a later eraseAllBut replaces the
    // allowed set.
    if (writable_ && !writable_->count(key)) return;
    values_[key] = std::move(value);
    // Each accepted change stores a fresh nextGeneration() value, which generation() reads without
    // taking the lock.
    generation_.store(nextGeneration(), std::memory_order_release);
  }
  void removeObject(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writable_ && !writable_->count(key)) return;
    values_.erase(key);
    generation_.store(nextGeneration(), std::memory_order_release);
  }
  // Always succeeds; the count lets tests check how often the store was flushed.
  bool synchronize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++synchronizations_;
    return true;
  }
  bool eraseAllBut(const std::set<std::string>& kept) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writable_ = kept;
    std::erase_if(values_, [&](const auto& entry) { return !kept.count(entry.first); });
    generation_.store(nextGeneration(), std::memory_order_release);
    return true;
  }
  std::uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }
  int synchronizations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return synchronizations_;
  }

 private:
  mutable std::mutex mutex_;
  PlistDict values_;
  std::optional<std::set<std::string>> writable_;
  int synchronizations_ = 0;
  std::atomic<std::uint64_t> generation_{nextGeneration()};
};

}  // namespace murro::testing
