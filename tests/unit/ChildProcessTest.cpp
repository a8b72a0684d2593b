// The child-process helper the tests, the benchmarks and the simulator start
// their programs with: where a child's output goes, what it finds in its
// environment, and that waiting and stopping end however the child behaves.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "support/ScratchDir.h"

namespace {

using murro::testing::ScratchDir;
using murro::tools::ChildProcess;
using murro::tools::SpawnOptions;
using namespace std::chrono_literals;

// Reads the whole file as bytes. A file that is missing or cannot be opened gives an empty string,
// which both `ended` and the pid-file poll below treat as "nothing there".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gone, or a zombie nobody has reaped yet (the container's first process
// need not reap what it inherits): either way it runs no more.
bool ended(pid_t pid) {
  // A pid with no /proc entry reads as empty. In that case `rfind` finds no ')', and the pid
  // counts as ended.
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the last ')' and one space. Searching from the end keeps a ')' inside
  // the command name from being taken for the closing one.
  const auto close = stat.rfind(')');
  // 'Z' (zombie) and 'X' (dead) both mean the process no longer runs. A stat text too short to
  // hold a state also counts as ended.
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// `withStderr` decides whether the child's standard error joins the captured output. The status is
// the command's exit code, or -1 when no exit code exists.
TEST(ChildProcess, CapturedOutputAndStatusAreTheCommandsOwn) {
  struct Case {
    std::string command;
    bool withStderr;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", false, 0, "out\n"},
      {"echo out; echo err >&2", true, 0, "out\nerr\n"},
      {"printf partial; exit 3", false, 3, "partial"},
      {"kill -9 $$", false, -1, ""},  // a signal is no exit code
  };
  // SCOPED_TRACE tags each failure with the command it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto result = murro::tools::captureShellOutput(c.command, c.withStderr);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }
  // A program that cannot start gives status -1 here rather than throwing, unlike the ChildProcess
  // constructor below.
  EXPECT_EQ(murro::tools::captureOutput({"/nonexistent/program"}).status, -1);
}

TEST(ChildProcess, AProgramThatCannotStartThrowsAndLeavesNothingBehind) {
  // An empty argument list is refused the same way as a missing program. The tests expect a
  // `std::system_error` in every case, with or without a pipe.
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::system_error);
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}, SpawnOptions().outputToPipe()), std::system_error);
  EXPECT_THROW(ChildProcess(std::vector<std::string>{}), std::system_error);
}

// Each child sits in its own block, so it is waited for and destroyed before its file is read. The
// first run truncates the file. The second appends and merges stderr into it, giving
// "one\nthree\nfour\n". The third, without `appending()`, empties the file again.
TEST(ChildProcess, OutputGoesToItsFileEmptiedOrAppendedTo) {
  ScratchDir dir;
  const std::string out = dir.file("out.log"), err = dir.file("err.log");
  {
    ChildProcess child({"/bin/sh", "-c", "echo one; echo two >&2"}, SpawnOptions().outputTo(out).errorsTo(err));
    EXPECT_EQ(murro::tools::exitCodeOf(child.wait()), 0);
  }
  EXPECT_EQ(slurp(out), "one\n");
  EXPECT_EQ(slurp(err), "two\n");
  {
    ChildProcess child({"/bin/sh", "-c", "echo three; echo four >&2"},
                       SpawnOptions().outputTo(out).appending().errorsToOutput());
    child.wait();
  }
  EXPECT_EQ(slurp(out), "one\nthree\nfour\n");
  {
    ChildProcess child({"/bin/sh", "-c", "echo five"}, SpawnOptions().outputTo(out));
    child.wait();
  }
  EXPECT_EQ(slurp(out), "five\n");
}

// The parent sets these variables before the spawn so the child inherits them. `withEnvironment`
// entries then override an inherited name or add a new one. MURRO_CHILD_NEW's value "a=b" shows
// that only the first '=' splits name from value.
TEST(ChildProcess, EnvironmentAdditionsOverrideAndKeepTheRest) {
  ::setenv("MURRO_CHILD_KEPT", "kept", 1);
  ::setenv("MURRO_CHILD_OVERRIDDEN", "parent", 1);
  ChildProcess child(
      {"/bin/sh", "-c", "printf '%s %s %s' \"$MURRO_CHILD_KEPT\" \"$MURRO_CHILD_OVERRIDDEN\" \"$MURRO_CHILD_NEW\""},
      SpawnOptions()
          .outputToPipe()
          .withEnvironment("MURRO_CHILD_OVERRIDDEN=child")
          .withEnvironment("MURRO_CHILD_NEW=a=b"));
  std::string text;
  char buffer[256];
  // The loop stops at end of file (0) or on a read error. End of file comes once the shell exits
  // and the pipe's write end is closed, so `wait` runs after all output is read.
  for (ssize_t n; (n = ::read(child.output(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(murro::tools::exitCodeOf(child.wait()), 0);
  EXPECT_EQ(text, "kept child a=b");
  ::unsetenv("MURRO_CHILD_KEPT");
  ::unsetenv("MURRO_CHILD_OVERRIDDEN");
}

TEST(ChildProcess, WaitingWithADeadlineLeavesARunningChildRunning) {
  // A bare program name here relies on the spawn searching PATH, while the other tests give
  // absolute paths.
  ChildProcess child({"sleep", "30"});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.waitWithin(100ms));
  // A deadline of 100ms must not turn into a wait for the child's 30 seconds. The 5s bound only
  // catches a wait that blocks.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(child.poll());
  // Signal 0 sends nothing. It only checks that the pid still exists.
  EXPECT_EQ(::kill(child.pid(), 0), 0) << "the child should still run";
  const int status = child.stop();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // `exitCodeOf` maps death by a signal to 128 plus its number, so SIGTERM gives 143.
  EXPECT_EQ(murro::tools::exitCodeOf(status), 128 + SIGTERM);
}

TEST(ChildProcess, StopEndsAChildThatIgnoresSigtermWithinTheGrace) {
  // The shell says it is ready only once SIGTERM is ignored.
  ChildProcess child({"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"},
                     SpawnOptions().outputToPipe());
  char c = 0;
  // Blocks until the shell writes "ready". From then on SIGTERM is already trapped, and `stop`
  // must fall back to SIGKILL after its 300ms grace.
  ASSERT_EQ(::read(child.output(), &c, 1), 1);
  const auto before = std::chrono::steady_clock::now();
  const int status = child.stop(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Once `stop` has reaped the child, `signal` reports false instead of signalling a pid that may
  // have been reused.
  EXPECT_FALSE(child.signal(SIGTERM)) << "a reaped child is signalled no more";
}

TEST(ChildProcess, StoppingAGroupAlsoEndsWhatItsLeaderStarted) {
  ScratchDir dir;
  const std::string pidFile = dir.file("grandchild.pid");
  // The shell writes the background sleep's pid to a file, then waits for it. The test reads the
  // pid from that file.
  ChildProcess child({"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidFile + "'; wait"},
                     SpawnOptions().ownProcessGroup());
  // The shell writes the pid file on its own schedule. The test polls for up to 10s and treats an
  // empty or missing file as "not yet written".
  for (auto until = std::chrono::steady_clock::now() + 10s;
       slurp(pidFile).empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  const pid_t grandchild = std::stoi(slurp(pidFile));
  // With `ownProcessGroup` the child leads a group whose id is its own pid. The grandchild
  // inherits that group, so a signal to the group reaches it.
  EXPECT_EQ(::getpgid(grandchild), child.pid());
  child.stop();
  bool gone = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < until;) {
    // The grandchild is not our child, so `waitpid` cannot observe it. `ended` also accepts a
    // zombie nobody reaps.
    gone = ended(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the leader's own child outlived the group's stop";
}

TEST(ChildProcess, DestroyingARunningChildStopsAndReapsIt) {
  pid_t pid = -1;
  {
    ChildProcess child({"sleep", "30"});
    pid = child.pid();
  }
  // Reaped: no zombie of ours is left under that pid.
  const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
  // errno is saved at once, before the EXPECT macros can overwrite it.
  const int error = errno;
  EXPECT_EQ(reaped, -1);
  EXPECT_EQ(error, ECHILD);
}

TEST(ChildProcess, AReleasedChildIsTheCallersToReap) {
  pid_t pid = -1;
  {
    ChildProcess child({"/bin/sh", "-c", "exit 7"});
    // `release` hands over the pid and leaves the object holding -1. Its destructor then neither
    // stops nor reaps the shell, and reaping falls to the caller below.
    pid = child.release();
    EXPECT_EQ(child.pid(), -1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(murro::tools::exitCodeOf(status), 7);
}

}  // namespace
