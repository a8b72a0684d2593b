#pragma once
// The simulated device's browser: it only remembers what it was asked to open.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/UrlOpener.h"

namespace murro {

class SimUrlOpener final : public IUrlOpener {
 public:
  explicit SimUrlOpener(std::shared_ptr<ISerialQueue> completionQueue);
  void open(const std::string& url, std::function<void(bool)> completion) override;

  // Every URL asked for, in order.
  std::vector<std::string> opened() const;

 private:
  const std::shared_ptr<ISerialQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;  // GUARDED_BY(mutex_)
};

}  // namespace murro
