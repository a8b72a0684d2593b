#pragma once
// Where components run their work. They are handed a dispatcher rather than
// making queues themselves, so tests can run the same code inline or on the
// simulated platform, and the SDK keeps to a handful of known queues.
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/Dispatch.h"

namespace murro {

class IOperationDispatcher {
 public:
  virtual ~IOperationDispatcher() = default;

  // Runs the block later on the dispatcher's queue.
  virtual void dispatch(std::function<void()> block) = 0;
  // Runs the block on the dispatcher's queue and waits for it. Must not be
  // called from a block already running on that queue: it would wait for itself.
  virtual void dispatchSync(const std::function<void()>& block) = 0;
  // True while the calling thread runs a block of this dispatcher, so a caller
  // that must wait for the queue can tell when it already is the queue.
  virtual bool isCurrent() const = 0;

  // Runs the block on the dispatcher's queue, waits, and returns its result:
  // `int n = dispatcher.dispatch<int>([&] { return count; });`
  template <class T>
  T dispatch(std::function<T()> block) {
    if constexpr (std::is_void_v<T>) {
      dispatchSync(block);
    } else {
      std::optional<T> result;
      dispatchSync([&] { result.emplace(block()); });
      assert(result.has_value());
      return std::move(*result);
    }
  }
};

// A dispatcher over one platform serial queue.
class ProductionOperationDispatcher final : public IOperationDispatcher {
 public:
  explicit ProductionOperationDispatcher(std::shared_ptr<ISerialQueue> dispatchQueue)
      : dispatchQueue_(std::move(dispatchQueue)) {}

  using IOperationDispatcher::dispatch;
  void dispatch(std::function<void()> block) override;
  void dispatchSync(const std::function<void()>& block) override;
  // Runs the block on the queue once `deadline` (platform clock) has passed;
  // a deadline in the past runs as soon as the queue is free.
  void dispatch(Date deadline, std::function<void()> block);

  bool isCurrent() const override { return dispatchQueue_->isCurrent(); }
  const std::shared_ptr<ISerialQueue>& dispatchQueue() const { return dispatchQueue_; }

 private:
  const std::shared_ptr<ISerialQueue> dispatchQueue_;
};

// Runs everything at once on the caller's thread: for components under test
// and for work that needs no queue of its own.
class InlineOperationDispatcher final : public IOperationDispatcher {
 public:
  using IOperationDispatcher::dispatch;
  void dispatch(std::function<void()> block) override { block(); }
  void dispatchSync(const std::function<void()>& block) override { block(); }
  bool isCurrent() const override { return true; }
};

// The process-wide dispatchers, made on first use from the installed platform
// (install it before the first call; later installs do not reach them).
class DefaultOperationDispatcher {
 public:
  DefaultOperationDispatcher() = delete;
  // Queue "tavlo:DefaultDispatcher": the SDK's start, test hooks, alarm ticks.
  static std::shared_ptr<IOperationDispatcher> sdkDispatcher();
  // Queue "tavlo:EventDispatcher": event writing and the uploads.
  static std::shared_ptr<IOperationDispatcher> eventDispatcher();
  // The platform main queue: where platform timers are made and invalidated.
  static std::shared_ptr<IOperationDispatcher> mainQueueDispatcher();
};

}  // namespace murro
