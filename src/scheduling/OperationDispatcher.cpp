/*
 * Forwards the production dispatcher to its platform serial queue and makes the process-wide
 * dispatchers. Each is a function-local static, so it is built once, thread-safely, on its first
 * call, from the platform installed at that moment.
 */
#include "scheduling/OperationDispatcher.h"

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"

namespace murro {

void ProductionOperationDispatcher::dispatch(std::function<void()> block) { dispatchQueue_->async(std::move(block)); }

void ProductionOperationDispatcher::dispatchSync(const std::function<void()>& block) { dispatchQueue_->sync(block); }

void ProductionOperationDispatcher::dispatch(Date deadline, std::function<void()> block) {
  MURRO_TRACE("dispatch(at:_:)", "Dispatch asych after " + Tracer::convertToString(deadline));
  dispatchQueue_->asyncAfter(deadline, std::move(block));
}

namespace {

std::shared_ptr<IOperationDispatcher> onSerialQueue(const char* label) {
  // Each call makes a new serial queue, so only the statics below give the shared queues.
  return std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue(label));
}

}  // namespace

std::shared_ptr<IOperationDispatcher> DefaultOperationDispatcher::sdkDispatcher() {
  static const auto dispatcher = onSerialQueue("tavlo:DefaultDispatcher");
  return dispatcher;
}

std::shared_ptr<IOperationDispatcher> DefaultOperationDispatcher::eventDispatcher() {
  static const auto dispatcher = onSerialQueue("tavlo:EventDispatcher");
  return dispatcher;
}

std::shared_ptr<IOperationDispatcher> DefaultOperationDispatcher::mainQueueDispatcher() {
  // Wraps the platform's existing main queue instead of making a queue of its own.
  static const auto dispatcher = std::make_shared<ProductionOperationDispatcher>(platform().dispatch->mainQueue());
  return dispatcher;
}

}  // namespace murro
