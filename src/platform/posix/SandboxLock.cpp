#include "platform/posix/SandboxLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace murro {
namespace {

// The locks this process holds, by the lock file's identity, so that choosing
// a sandbox again (under another path to it, or with another app id) shares
// the lock instead of colliding with it. Weak: a lock lives as long as the
// platforms that use the sandbox, and its destructor removes its entry.
struct HeldLocks {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SandboxLock>> byFile;
};

HeldLocks& heldLocks() {
  static HeldLocks held;
  return held;
}

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The pid the holder wrote, when the file holds one (it may not yet: the
// holder writes it just after taking the lock).
std::string holderOf(int fd) {
  char text[24] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid;
  for (ssize_t i = 0; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) pid.push_back(text[i]);
  return pid.empty() || pid.size() > 10 ? std::string("another process") : "process " + pid;
}

}  // namespace

SandboxLock::~SandboxLock() {
  HeldLocks& held = heldLocks();
  std::lock_guard<std::mutex> guard(held.mutex);
  ::close(fd_);
  const auto it = held.byFile.find({device_, inode_});
  if (it != held.byFile.end() && it->second.expired()) held.byFile.erase(it);
}

Result<std::shared_ptr<SandboxLock>> lockSandbox(const std::string& sandboxDirectory) {
  const std::string path = sandboxDirectory + "/" + kSandboxLockFile;
  // Not through a symbolic link: whoever could plant one could make us lock
  // (and write our pid into) a file elsewhere.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("cannot open the sandbox's lock file " + path + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("the sandbox's lock file " + path + " is not a regular file");
  }

  HeldLocks& held = heldLocks();
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  std::unique_lock<std::mutex> guard(held.mutex);
  for (int wait = 0; wait < 1000; ++wait) {
    const auto it = held.byFile.find(key);
    if (it == held.byFile.end()) break;
    if (auto mine = it->second.lock()) {
      ::close(fd);
      return mine;
    }
    // Its last user has just let it go and its descriptor closes in a moment
    // (the destructor waits for this mutex); until then flock would say the
    // sandbox is in use by this very process.
    guard.unlock();
    std::this_thread::yield();
    guard.lock();
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    const std::string holder = error == EWOULDBLOCK ? holderOf(fd) : std::string();
    ::close(fd);
    if (error != EWOULDBLOCK) return fail("cannot lock the sandbox's lock file " + path + ": " + errnoText(error));
    return fail("the sandbox " + sandboxDirectory + " is in use by " + holder + " (it holds " + path +
                "); a sandbox serves one process at a time");
  }
  // A lock file an older run made with wider permissions is narrowed too.
  if (st.st_mode & 077) ::fchmod(fd, kPrivateFileMode);
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Only a note for whoever is refused: a failure here leaves the lock held.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  auto lock = std::make_shared<SandboxLock>(fd, st.st_dev, st.st_ino);
  held.byFile[key] = lock;
  return lock;
}

std::size_t tightenSandboxModes(const std::string& sandboxDirectory) {
  std::size_t changed = 0;
  const uid_t me = ::geteuid();
  for (const char* top : {"/Documents", "/Library"}) {
    const std::string root = sandboxDirectory + top;
    std::vector<std::string> paths = listRecursively(*posixFileSystem(), root);
    paths.push_back(root);
    for (const std::string& path : paths) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      if ((st.st_mode & 077) == 0) continue;
      changed += ::chmod(path.c_str(), st.st_mode & 07700) == 0;
    }
  }
  return changed;
}

}  // namespace murro
