#pragma once
// Child processes for the tests, the benchmarks and the simulator: started
// with posix_spawn, optionally with their output in a file or on a pipe, in
// a process group of their own, with a few more environment variables; waited
// for with a deadline; stopped politely, then for good. Never for the SDK
// itself, which spawns nothing of its own but the URL opener.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murro::tools {

// Set in a chain: SpawnOptions().outputTo(log).errorsToOutput().ownProcessGroup().
struct SpawnOptions {
  SpawnOptions& outputTo(std::string file) {
    stdoutFile = std::move(file);
    return *this;
  }
  SpawnOptions& appending() {
    appendOutput = true;
    return *this;
  }
  SpawnOptions& outputToPipe() {
    stdoutPipe = true;
    return *this;
  }
  SpawnOptions& errorsToOutput(bool to = true) {
    stderrToStdout = to;
    return *this;
  }
  SpawnOptions& errorsTo(std::string file) {
    stderrFile = std::move(file);
    return *this;
  }
  SpawnOptions& noInput() {
    noStdin = true;
    return *this;
  }
  SpawnOptions& ownProcessGroup(bool own = true) {
    newProcessGroup = own;
    return *this;
  }
  SpawnOptions& withEnvironment(std::string nameEqualsValue) {
    environment.push_back(std::move(nameEqualsValue));
    return *this;
  }

  // The file stdout goes to (created, or emptied); empty: this process's.
  std::string stdoutFile;
  // Output files are appended to rather than emptied.
  bool appendOutput = false;
  // stdout on a pipe whose read end the parent holds (ChildProcess::output()).
  // Not together with stdoutFile.
  bool stdoutPipe = false;
  // stderr goes wherever stdout goes.
  bool stderrToStdout = false;
  // The file stderr goes to (created, or emptied), when not to stdout.
  std::string stderrFile;
  // stdin from /dev/null rather than this process's.
  bool noStdin = false;
  // The child leads a process group of its own, so that stop() also ends
  // whatever it starts, and a terminal's interrupt reaches it only through us.
  bool newProcessGroup = false;
  // "NAME=value" entries set in the child's environment, over this process's.
  std::vector<std::string> environment;
};

// A child's wait status (as waitpid reports it) as an exit code: the code it
// exited with, 128 + the signal that ended it.
int exitCodeOf(int waitStatus);

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it holds no slash). Throws
  // std::system_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is stopped (stop()): a failed test must not leave
  // one behind, nor hang waiting for it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read end of the stdout pipe (SpawnOptions::stdoutPipe), else -1.
  // Closed with the object.
  int output() const { return output_; }
  // Closes that read end once the parent has read what it wanted: whatever
  // the child writes after that fails instead of filling the pipe.
  void closeOutput();

  // Blocks until the child ends; its wait status. Retries on EINTR. With
  // `usage`, what the child used of the machine.
  int wait(struct rusage* usage = nullptr);
  // The wait status once the child ends within `limit`; none while it runs
  // on (it is left running).
  std::optional<int> waitWithin(std::chrono::milliseconds limit);
  // The wait status when the child has ended, without waiting.
  std::optional<int> poll();
  // Sends `signal` to the child (to its group when it leads one); false when
  // it could not be sent, or the child has been reaped already.
  bool signal(int signal) const;
  // SIGTERM, up to `grace` for the child to end, then SIGKILL (and, for a
  // group, SIGKILL to whatever of it is left); its wait status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // The caller reaps the child from now on (for waiting on any of several
  // children at once); its pid.
  pid_t release();

 private:
  pid_t pid_ = -1;
  bool group_ = false;
  int output_ = -1;
  std::optional<int> status_;  // once reaped
};

// Runs a short command to its end; its exit code (-1 when it could not be
// started or a signal ended it) and what it wrote to stdout (and, with
// `withStderr`, stderr).
struct CommandOutput {
  int status = -1;
  std::string output;
};
CommandOutput captureOutput(const std::vector<std::string>& argv, bool withStderr = false);

// The same for a shell command line (/bin/sh -c).
CommandOutput captureShellOutput(const std::string& command, bool withStderr = false);

}  // namespace murro::tools
