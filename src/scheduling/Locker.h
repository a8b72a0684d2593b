#pragma once
// The recursive lock components guard their shared state with. A thread that
// holds it may take it again (the alarm system calls back into itself while
// locked); between threads it gives mutual exclusion and nothing more.
// Besides run(), it is BasicLockable, so std::lock_guard and
// std::unique_lock work on it for critical sections that need early exits.
#include <functional>
#include <mutex>

namespace murro {

class Locker {
 public:
  void run(const std::function<void()>& block);
  void lock() { recursiveLock.lock(); }
  void unlock() { recursiveLock.unlock(); }

 private:
  std::recursive_mutex recursiveLock;
};

}  // namespace murro
