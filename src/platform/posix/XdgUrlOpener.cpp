#include "platform/posix/XdgUrlOpener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Platform.h"

extern char** environ;

namespace murro {
namespace {

// Waits for the child, so it never lingers as a zombie, and says whether it
// launched. Runs on a thread of its own: xdg-open may take as long as the
// browser it started.
void awaitChild(pid_t pid, std::chrono::milliseconds handOverAfter, const std::shared_ptr<ISerialQueue>& queue,
                const std::function<void(bool)>& completion) {
  bool answered = false;
  const auto answer = [&](bool launched) {
    answered = true;
    if (completion) queue->async([completion, launched] { completion(launched); });
  };
  // A pidfd lets the wait give up at the hand-over time without reaping.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(handOverAfter.count()));
    } while (r < 0 && errno == EINTR);
    ::close(pidfd);
    if (r == 0) answer(true);
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (answered) return;
  if (reaped == pid) {
    answer(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    // A host that ignores SIGCHLD has its children reaped by the kernel: the
    // program did start, and that is all that can be known.
    answer(errno == ECHILD);
  }
}

}  // namespace

XdgUrlOpener::XdgUrlOpener(std::shared_ptr<ISerialQueue> completionQueue, std::string program,
                           std::chrono::milliseconds handOverAfter)
    : queue_(std::move(completionQueue)), program_(std::move(program)), handOverAfter_(handOverAfter) {}

void XdgUrlOpener::open(const std::string& url, std::function<void(bool)> completion) {
  const auto refuse = [&] {
    if (completion) queue_->async([completion = std::move(completion)] { completion(false); });
  };
  if (!isWebPageUrl(url)) {
    refuse();
    return;
  }
  std::string program = program_;
  std::string argument = url;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser it may start must not read the host's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int r = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    reportPlatformError("cannot open a web page: " + program_ + " did not start (" + std::strerror(r) + ")");
    refuse();
    return;
  }
  try {
    // The completion is copied, not moved, so it is still here if no thread starts.
    std::thread([pid, handOverAfter = handOverAfter_, queue = queue_, completion] {
      awaitChild(pid, handOverAfter, queue, completion);
    }).detach();
  } catch (const std::system_error& e) {
    // Nothing can wait for it; it did start.
    reportPlatformError(std::string("cannot wait for the web page opener: ") + e.what());
    if (completion) queue_->async([completion] { completion(true); });
  }
}

}  // namespace murro
