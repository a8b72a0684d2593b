#pragma once
// A sandbox belongs to one process at a time. Two processes writing one
// sandbox would each count events and name visits from the same stored
// counters, so the bucket would receive the same event ids and visit ids for
// different things. The first process to choose a sandbox takes an exclusive
// flock(2) on a file inside it and keeps the descriptor open; the kernel lets
// the lock go when the process ends, however it ends (SIGKILL included), so a
// lock is never left stale.
#include <sys/types.h>

#include <memory>
#include <string>

#include "base/Result.h"

namespace murro {

// The lock file, relative to the sandbox. It holds the holder's pid as text,
// for the refusal a second process gives.
inline constexpr const char* kSandboxLockFile = "Library/.tavlo.lock";

// Held while the object lives. Thread-safe: it is never changed after it is made.
class SandboxLock {
 public:
  SandboxLock(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
  ~SandboxLock();
  SandboxLock(const SandboxLock&) = delete;
  SandboxLock& operator=(const SandboxLock&) = delete;

  bool isFile(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

 private:
  int fd_;
  dev_t device_;
  ino_t inode_;
};

// Takes the lock of `sandboxDirectory` (whose Library/ exists), or shares the
// one this process already holds on it: flock(2) locks belong to an open file,
// so a second descriptor of this process would be refused as if it were
// another process's. Fails, naming the holder's pid where the file names one,
// when another process holds it, and with the reason when the file cannot be
// made or locked.
Result<std::shared_ptr<SandboxLock>> lockSandbox(const std::string& sandboxDirectory);

// Takes group and other permissions off what older versions of the SDK left
// in the sandbox's Documents/ and Library/ (directories were 0755, event
// files 0660, property lists 0644). Symbolic links are not followed and what
// another user owns is left as it is. Returns how many entries changed.
std::size_t tightenSandboxModes(const std::string& sandboxDirectory);

}  // namespace murro
