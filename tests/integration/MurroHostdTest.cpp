// murro-hostd as a service manager and a shell treat it: two daemons pointed
// at one sandbox, the signals that end it, its progress reader going away,
// and deployment files that are no settings at all. Every case runs the real
// daemon as a separate process, with no location source and services on a
// port where nothing listens, so nothing here waits on the network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "murropellik/murropellik.h"
#include "support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;
using murro::testing::ScratchDir;
using murro::tools::ChildProcess;
using murro::tools::SpawnOptions;
using nlohmann::json;

std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MurroHostdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    json deployment = json::parse(slurpFile(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    // Port 9 (discard) on loopback: refused at once, never answered.
    for (const char* service : {"configuration", "places", "survey", "metrics"})
      deployment["services"][service] = "http://127.0.0.1:9";
    deployment["object_storage"]["endpoint"] = "http://127.0.0.1:9";
    deployment["location_source"] = "none";
    std::ofstream(deploymentPath()) << deployment.dump(2);
  }

  std::string sandbox() const { return scratch.file("sandbox"); }
  std::string deploymentPath() const { return scratch.file("deployment.json"); }

  std::vector<std::string> command(const std::string& sandboxDir, const std::string& deploymentFile) const {
    return {MURRO_HOSTD, "--sandbox", sandboxDir, "--deployment", deploymentFile, "--app-id", "com.example.hostd-test"};
  }

  // A daemon on the test's sandbox, its stdout in `name`.out and its stderr
  // in `name`.err.
  ChildProcess start(const std::string& name) const {
    return ChildProcess(
        command(sandbox(), deploymentPath()),
        SpawnOptions().outputTo(scratch.file(name + ".out")).errorsTo(scratch.file(name + ".err")).noInput());
  }

  // Waits (bounded) until the daemon says it has started; false if it ended
  // or never said so.
  bool started(ChildProcess& daemon, const std::string& name) const {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (slurpFile(scratch.file(name + ".out")).find(" MurroPellik ") != std::string::npos) return true;
      if (daemon.poll()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Stops it with `signal` and returns its wait status (none if it hung).
  static std::optional<int> stopWith(ChildProcess& daemon, int signal) {
    daemon.signal(signal);
    auto status = daemon.waitWithin(60s);
    if (!status) daemon.stop(0ms);
    return status;
  }

  ScratchDir scratch;
};

bool exitedWith(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST_F(MurroHostdTest, ASecondDaemonOnTheSandboxIsRefusedNamingTheFirstUntilTheFirstEnds) {
  ChildProcess first = start("first");
  ASSERT_TRUE(started(first, "first")) << slurpFile(scratch.file("first.err"));
  const std::string holder = "in use by process " + std::to_string(first.pid());

  // Two daemons on one sandbox would count events and name visits from the
  // same stored counters: the second must not run at all.
  auto second = murro::tools::captureOutput(command(sandbox(), deploymentPath()), true);
  EXPECT_EQ(second.status, 2) << second.output;
  EXPECT_NE(second.output.find("murro-hostd: the sandbox " + sandbox() + " is " + holder), std::string::npos)
      << second.output;
  // Another path to the same directory is the same sandbox.
  std::filesystem::create_directory_symlink(sandbox(), scratch.file("alias"));
  auto aliased = murro::tools::captureOutput(command(scratch.file("alias"), deploymentPath()), true);
  EXPECT_EQ(aliased.status, 2) << aliased.output;
  EXPECT_NE(aliased.output.find(holder), std::string::npos) << aliased.output;

  // A C host hears the same, with the holder in the reason.
  char* why = nullptr;
  EXPECT_EQ(murro_use_sandbox_for_app(sandbox().c_str(), "com.example.c-host", "1.0", &why), MURRO_ERR_REFUSED);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find(holder), std::string::npos) << why;
  murro_free_string(why);

  EXPECT_TRUE(exitedWith(stopWith(first, SIGTERM), 0)) << slurpFile(scratch.file("first.out"));
  ChildProcess next = start("next");
  EXPECT_TRUE(started(next, "next")) << slurpFile(scratch.file("next.err"));
  EXPECT_TRUE(exitedWith(stopWith(next, SIGTERM), 0)) << slurpFile(scratch.file("next.out"));
}

TEST_F(MurroHostdTest, EachStopSignalStopsTheSdkAndExitsZero) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    ChildProcess daemon = start(name);
    ASSERT_TRUE(started(daemon, name)) << slurpFile(scratch.file(std::string(name) + ".err"));
    const auto status = stopWith(daemon, signal);
    const std::string out = slurpFile(scratch.file(std::string(name) + ".out"));
    EXPECT_TRUE(exitedWith(status, 0)) << (status ? *status : -1) << "\n" << out;
    EXPECT_NE(out.find(std::string("shutting down on ") + name), std::string::npos) << out;
    EXPECT_NE(out.find(" shut down\n"), std::string::npos) << out;
  }
}

TEST_F(MurroHostdTest, AProgressReaderThatGoesAwayDoesNotEndTheDaemon) {
  ChildProcess daemon(command(sandbox(), deploymentPath()),
                      SpawnOptions().outputToPipe().errorsTo(scratch.file("daemon.err")).noInput());
  std::string seen;
  char buffer[512];
  for (auto until = std::chrono::steady_clock::now() + 60s;
       seen.find(" MurroPellik ") == std::string::npos && std::chrono::steady_clock::now() < until;) {
    const ssize_t n = ::read(daemon.output(), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(seen.find(" MurroPellik "), std::string::npos) << seen << slurpFile(scratch.file("daemon.err"));
  daemon.closeOutput();
  // Its next line ("shutting down on SIGTERM") meets a pipe without a reader.
  const auto status = stopWith(daemon, SIGTERM);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status << "\n" << slurpFile(scratch.file("daemon.err"));
}

TEST_F(MurroHostdTest, ADeploymentThatIsNoSettingsFileIsRefusedAtOnceAndCheaply) {
  ASSERT_EQ(::mkfifo(scratch.file("fifo.json").c_str(), 0600), 0);
  std::ofstream(scratch.file("brackets.json")) << std::string(1000000, '[');
  const std::pair<std::string, std::string> cases[] = {
      {scratch.file("fifo.json"), "is not a regular file"},
      {scratch.file("brackets.json"), "nests more than 16 levels deep"},
  };
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path);
    ChildProcess daemon(command(sandbox(), path),
                        SpawnOptions().outputTo(scratch.file("refused.out")).errorsToOutput().noInput());
    // A daemon stuck in open() would never end by itself; SIGTERM could not
    // reach it either, so the test ends it for good after a while.
    std::optional<int> status = daemon.waitWithin(60s);
    if (!status) daemon.stop(0ms);
    ASSERT_TRUE(status.has_value()) << "murro-hostd hung on " << path;
    EXPECT_TRUE(exitedWith(status, 2)) << *status;
    const std::string out = slurpFile(scratch.file("refused.out"));
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
  }
  // Refused before it was parsed: what a megabyte of "[" cost in memory
  // (about ninety megabytes when it was parsed first).
  // A sanitizer's shadow memory alone passes the bound, so only the plain
  // build measures it.
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  if (std::string(MURRO_SANITIZE).empty()) {
    EXPECT_LT(usage.ru_maxrss, 60 * 1024) << "peak resident kilobytes of the largest child";
  }
}

}  // namespace
