/*
 * Runs a block holding the recursive lock, released even when the block throws.
 */
#include "scheduling/Locker.h"

namespace murro {

void Locker::run(const std::function<void()>& block) {
  std::lock_guard<std::recursive_mutex> guard(recursiveLock);
  block();
}

}  // namespace murro
