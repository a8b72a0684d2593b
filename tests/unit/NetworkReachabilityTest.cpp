#include <gtest/gtest.h>

#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/NetworkHelper.h"
#include "platform/posix/ProcRouteReachability.h"
#include "platform/sim/SimNetwork.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

using namespace murro;
using murro::testing::ScratchDir;
using murro::testing::TestSandbox;

namespace {

// Destinations and masks as the kernel prints them: the address's bytes in
// network order read as a little-endian number.
constexpr const char* kRouteTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t0101A8C0\t0003\t0\t0\t900\t00000000\t0\t0\t0\n"
    "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n"
    "wwan0\t0010A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "down0\t0020A8C0\t00000000\t0000\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wifi1\t0030A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";

void describeMachine(const ScratchDir& root, const std::string& routes) {
  root.write("proc/net/route", routes);
  root.write("sys/class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n");
  root.write("sys/class/net/wlan0/wireless/.keep", "");
  root.write("sys/class/net/eth0/uevent", "INTERFACE=eth0\n");
  root.write("sys/class/net/eth1/uevent", "INTERFACE=eth1\n");
  root.write("sys/class/net/wwan0/uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
  root.write("sys/class/net/wifi1/uevent", "DEVTYPE=wlan\n");  // no wireless directory
}

}  // namespace

TEST(NetworkReachabilityTest, ThePathIsTheInterfaceOfTheMostSpecificRouteUp) {
  ScratchDir root;
  describeMachine(root, kRouteTable);
  ProcRouteReachability reachability(root.path());
  const std::pair<std::string, NetworkPathKind> cases[] = {
      {"8.8.8.8", NetworkPathKind::wifi},    // default route, lowest metric: wlan0
      {"10.1.2.3", NetworkPathKind::wired},  // 10/8 beats the default
      {"192.168.16.5", NetworkPathKind::cellular},
      {"192.168.32.5", NetworkPathKind::wifi},  // a route that is down does not count
      {"192.168.48.7", NetworkPathKind::wifi},  // DEVTYPE=wlan alone is enough
      {"127.0.0.1", NetworkPathKind::loopback},
      {"127.9.9.9", NetworkPathKind::loopback},
  };
  for (const auto& [host, kind] : cases) EXPECT_EQ(reachability.pathTo(host), kind) << host;
}

TEST(NetworkReachabilityTest, NoRouteOrNoTableMeansUnreachable) {
  ScratchDir onlyLan;
  describeMachine(onlyLan,
                  "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                  "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n"
                  "garbage line\n");
  EXPECT_EQ(ProcRouteReachability(onlyLan.path()).pathTo("8.8.8.8"), NetworkPathKind::unreachable);
  ScratchDir empty;
  EXPECT_EQ(ProcRouteReachability(empty.path()).pathTo("8.8.8.8"), NetworkPathKind::unreachable);
}

TEST(NetworkReachabilityTest, WifiIsAnyReachableNonCellularPathToTheDeploymentsProbeHost) {
  TestSandbox sandbox;
  Tracer::consoleLogger().setConsoleLoggingEnabled(true);
  auto reachability = std::static_pointer_cast<SimNetworkReachability>(sandbox.sim().platform->reachability);
  NetworkHelper helper;

  // Without a deployment there is no probe host to ask about.
  EXPECT_FALSE(helper.isConnectedToWifi());

  auto settings = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  ASSERT_TRUE(settings.ok()) << settings.error();
  installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
  const std::pair<NetworkPathKind, bool> cases[] = {
      {NetworkPathKind::wifi, true},      {NetworkPathKind::wired, true},        {NetworkPathKind::loopback, true},
      {NetworkPathKind::cellular, false}, {NetworkPathKind::unreachable, false},
  };
  for (const auto& [kind, expected] : cases) {
    reachability->setPathKind(kind);
    EXPECT_EQ(helper.isConnectedToWifi(), expected) << static_cast<int>(kind);
  }
  const auto lines = sandbox.console().consoleLines();
  ASSERT_EQ(lines.size(), 1u + std::size(cases));
  EXPECT_EQ(lines[0], "NetworkHelper.isConnectedToWifi():Wifi OFF");
  EXPECT_EQ(lines[1], "NetworkHelper.isConnectedToWifi():Wifi ON");
  EXPECT_EQ(lines[4], "NetworkHelper.isConnectedToWifi():Wifi OFF");
  installDeployment(nullptr);
}
