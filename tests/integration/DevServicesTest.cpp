// The local stand-in itself: what tests and the demo rely on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "support/DevServices.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::DevServices;
using murro::testing::TestSandbox;

TEST(DevServicesTest, TheConfigurationIsReadAfreshForEveryRequest) {
  TestSandbox sandbox;
  DevServices dev("{\"id\": 1}");
  DeploymentSettings loopback;
  loopback.allowPlainHttp = true;
  installDeployment(std::make_shared<const DeploymentSettings>(loopback));
  HttpRequestHelper helper("LogDeviceInfoScheduler");
  HttpRequest request;
  request.url = dev.baseUrl() + "/ios_configuration";

  std::vector<std::optional<std::string>> bodies;
  helper.sendRequest(request, std::nullopt, [&](std::optional<std::string> d) { bodies.push_back(d); });
  sandbox.drain();
  dev.setConfiguration("{\"id\": 2, \"isSdkActive\": false}");
  helper.sendRequest(request, std::nullopt, [&](std::optional<std::string> d) { bodies.push_back(d); });
  sandbox.drain();

  EXPECT_EQ(bodies, (std::vector<std::optional<std::string>>{"{\"id\": 1}", "{\"id\": 2, \"isSdkActive\": false}"}));
  const auto seen = dev.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/ios_configuration");
  installDeployment(nullptr);
}

TEST(DevServicesTest, ItStopsByItselfWhenItsParentDies) {
  murro::testing::ScratchDir dir;
  // A shell starts it in the background and exits at once.
  const auto started = murro::testing::runCommand(std::string("sh -c '") + MURRO_BINARY_DIR +
                                                  "/bin/devservices --port 0 > " + dir.file("out") +
                                                  " 2>&1 & echo $!'");
  ASSERT_EQ(started.status, 0) << started.output;
  const pid_t pid = std::stoi(started.output);
  auto running = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
  if (running()) ::kill(pid, SIGKILL);
}
