// Error notices across kills: an app process that records errors and sends
// them as notices to devservices is SIGKILLed at random moments and launched
// again on the same sandbox. No recorded error may be lost, and a kill may
// at worst make the notice it interrupted go twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "support/DevServices.h"
#include "support/ScratchDir.h"

namespace {

using murro::testing::DevServices;
using murro::testing::ScratchDir;
using nlohmann::json;

// The host with its standard output on a pipe.
murro::tools::ChildProcess launch(const std::vector<std::string>& args) {
  return murro::tools::ChildProcess(args, murro::tools::SpawnOptions().outputToPipe());
}

// Everything the child wrote, once it has gone.
std::string collect(murro::tools::ChildProcess& child, int* status) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child.output(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  child.closeOutput();
  *status = child.wait();
  return out;
}

std::set<int> recordedIn(const std::string& output) {
  std::set<int> recorded;
  std::size_t at = 0;
  while ((at = output.find("recorded ", at)) != std::string::npos) {
    at += 9;
    recorded.insert(std::stoi(output.substr(at)));
  }
  return recorded;
}

}  // namespace

TEST(NoticeKillTest, NoRecordedErrorIsLostAndOnlyTheNoticeInFlightGoesTwice) {
  DevServices dev;
  ScratchDir dir;
  dir.write("deployment.json", dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
  const std::string sandbox = dir.path() + "/sandbox";
  const std::string url = dev.baseUrl() + "/v1/notices";
  constexpr int kRounds = 16;
  constexpr int kPerRound = 40;

  std::mt19937 random(20261214);
  std::map<std::string, bool> recorded;  // every error a process said it recorded
  int kills = 0;
  for (int round = 0; round <= kRounds; ++round) {
    const bool last = round == kRounds;
    const std::string label = std::to_string(round);
    murro::tools::ChildProcess child = launch({MURRO_NOTICE_KILL_HOST, sandbox, dir.file("deployment.json"), url, label,
                                               std::to_string(last ? 1 : kPerRound)});
    ASSERT_GT(child.pid(), 0);
    if (!last) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
      if (child.signal(SIGKILL)) ++kills;
    }
    int status = 0;
    const std::string output = collect(child, &status);
    if (last) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
      ASSERT_NE(output.find("done"), std::string::npos) << output;
    }
    for (int n : recordedIn(output)) recorded["kill-notice-" + label + "-" + std::to_string(n)] = true;
  }
  ASSERT_GT(recorded.size(), static_cast<std::size_t>(kRounds)) << "too few errors were recorded to tell";

  std::map<std::string, int> sent;
  for (const auto& kept : json::parse(dev.notices())) {
    const std::string message = kept["notice"]["error"]["message"].get<std::string>();
    const auto at = message.find("kill-notice-");
    if (at != std::string::npos) ++sent[message.substr(at)];
  }
  int lost = 0;
  for (const auto& [message, _] : recorded) {
    if (sent.count(message) == 0) {
      ++lost;
      ADD_FAILURE() << message << " was recorded but never reached the service";
    }
  }
  int twice = 0;
  for (const auto& [message, count] : sent) twice += count - 1;
  std::cout << recorded.size() << " errors recorded over " << kills << " kills; " << lost << " lost, " << twice
            << " sent twice\n";
  EXPECT_EQ(lost, 0);
  EXPECT_LE(twice, kills);
}
