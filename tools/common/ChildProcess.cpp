/*
 * Starts a child with posix_spawnp, turning each SpawnOptions setting into a file action or spawn
 * attribute, and owns the resulting pid, the optional read end of its stdout pipe, and its wait
 * status once reaped. Every call that waits, polls, signals or stops first checks the cached
 * status_, so a child is reaped only once and a pid that may have been reused is never signalled.
 * The destructor and move assignment stop any child not yet reaped, and release() hands reaping to
 * the caller. captureOutput reads the pipe to its end before waiting.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace murro::tools {
namespace {

// This process's environment with `additions` set over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
  // An inherited entry is dropped when any addition has the same name (the text before the first
  // '='): with PATH=/bin inherited and PATH=/x added, only PATH=/x remains, at the end.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& addition : additions) replaced = replaced || addition.substr(0, addition.find('=')) == name;
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), additions.begin(), additions.end());
  return entries;
}

// The pointers point into `texts`, so they hold only while it lives unchanged; the trailing null
// ends the array, as exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions and attributes of one spawn, released however it ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

// A child killed by signal 9 gives 137; a status that is neither an exit nor a signal gives 128.
int exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options)
    : group_(options.newProcessGroup) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to start");
  SpawnSetup setup;
  if (options.noStdin) posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both output files share these flags, so appending() covers stdout and stderr alike.
  const int fileFlags = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
  int pipeEnds[2] = {-1, -1};
  if (options.stdoutPipe) {
    // Close-on-exec, so that no other child started meanwhile holds the
    // write end open and keeps the reader from ever seeing the end.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Only the duplicate on fd 1 survives exec; both original pipe ends are close-on-exec.
    posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDOUT_FILENO);
  } else if (!options.stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.stdoutFile.c_str(), fileFlags, 0644);
  }
  if (options.stderrToStdout) {
    // File actions run in order, so stderr follows whatever stdout was just redirected to: the
    // pipe, the file, or this process's stdout.
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  } else if (!options.stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, options.stderrFile.c_str(), fileFlags, 0644);
  }
  if (group_) {
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which signal() and stop() rely on when they
    // target -pid_.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  std::vector<std::string> args = argv;
  std::vector<char*> argPointers = pointersTo(args);
  std::vector<std::string> env = environmentWith(options.environment);
  std::vector<char*> envPointers = pointersTo(env);
  const int rc = ::posix_spawnp(&pid_, argPointers[0], &setup.actions, &setup.attributes, argPointers.data(),
                                options.environment.empty() ? environ : envPointers.data());
  // The parent drops its write end whether or not the spawn worked; otherwise the reader would
  // never see end of file.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (rc != 0) {
    pid_ = -1;
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
  }
  output_ = pipeEnds[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      output_(std::exchange(other.output_, -1)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object holds is stopped before the other's is taken over, so it is not left
    // unreaped.
    if (pid_ > 0 && !status_) stop();
    closeOutput();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    output_ = std::exchange(other.output_, -1);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) stop();
  closeOutput();
}

void ChildProcess::closeOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

int ChildProcess::wait(struct rusage* usage) {
  // Without a child of its own (moved from), a wait for pid -1 would reap
  // any child of this process.
  if (pid_ <= 0) return status_.value_or(0);
  if (status_) return *status_;
  int status = 0;
  // A child someone else reaped counts as ended, with status 0: there is
  // nothing better to say of it, and nothing left to wait for.
  while (::wait4(pid_, &status, 0, usage) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

std::optional<int> ChildProcess::poll() {
  if (pid_ <= 0) return status_.value_or(0);
  if (status_) return status_;
  int status = 0;
  // waitpid returns 0 while the child still runs; only a return equal to pid_ records a status.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_;
}

std::optional<int> ChildProcess::waitWithin(std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;;) {
    if (poll()) return status_;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Checks every 20 ms, so an exit is noticed up to that late; a zero limit still polls once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::signal(int signal) const {
  if (pid_ <= 0 || status_) return false;  // a reaped pid may already name another process
  return ::kill(group_ ? -pid_ : pid_, signal) == 0;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_.value_or(0);
  if (status_) return *status_;
  signal(SIGTERM);
  // Whichever branch runs, status_ is set by the time it is read below.
  if (!waitWithin(grace)) {
    signal(SIGKILL);
    wait();
  }
  // Whatever the leader started and left behind; the group's id stays
  // reserved while any of it lives, so this reaches no stranger.
  if (group_) ::kill(-pid_, SIGKILL);
  return *status_;
}

pid_t ChildProcess::release() {
  closeOutput();
  // With a status set and pid_ at -1, stop(), signal() and the destructor all do nothing.
  status_ = 0;  // no longer ours to stop or reap
  return std::exchange(pid_, -1);
}

CommandOutput captureOutput(const std::vector<std::string>& argv, bool withStderr) {
  std::optional<ChildProcess> child;
  try {
    child.emplace(argv, SpawnOptions().outputToPipe().errorsToOutput(withStderr));
  } catch (const std::system_error&) {
    // A default CommandOutput: status -1, no output.
    return {};
  }
  CommandOutput result;
  char buffer[4096];
  for (;;) {
    // The pipe is read to its end before waiting; a child blocked on a full pipe would otherwise
    // never exit.
    const ssize_t n = ::read(child->output(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const int status = child->wait();
  // Unlike exitCodeOf, a signal-ended child gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandOutput captureShellOutput(const std::string& command, bool withStderr) {
  return captureOutput({"/bin/sh", "-c", command}, withStderr);
}

}  // namespace murro::tools
