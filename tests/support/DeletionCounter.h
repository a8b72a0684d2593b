#pragma once
// Hears the SDK's two reports of events deleted unsent: files past their
// seven days, and files deleted to keep within the storage bound. Each call
// is kept as (files, events), in order; safe from any SDK thread.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/SdkActivity.h"

namespace murro::testing {

class DeletionCounter final : public ISdkActivityObserver {
 public:
  using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

  void expiredFilesDeleted(std::size_t files, std::size_t events) override {
    std::lock_guard<std::mutex> lock(mutex_);
    expired_.emplace_back(files, events);
  }
  void storageBoundFilesDeleted(std::size_t files, std::size_t events) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bounded_.emplace_back(files, events);
  }
  Calls expired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }
  Calls bounded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bounded_;
  }

 private:
  mutable std::mutex mutex_;
  Calls expired_;
  Calls bounded_;
};

}  // namespace murro::testing
