/*
 * Holds at most one observer behind a mutex and runs it each time a pass reports that it has
 * finished.
 */
#include "events/AnnotationPasses.h"

#include <mutex>

namespace murro {
namespace {

std::mutex& observerMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::function<void()>& observerSlot() {
  static auto* slot = new std::function<void()>();
  return *slot;
}

}  // namespace

void setAnnotationPassObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observerSlot() = std::move(observer);
}

void annotationPassFinished() {
  std::function<void()> observer;
  {
    std::lock_guard<std::mutex> lock(observerMutex());
    // Copied under the lock and called outside it, so the observer may replace itself without
    // deadlocking.
    observer = observerSlot();
  }
  if (observer) observer();
}

}  // namespace murro
