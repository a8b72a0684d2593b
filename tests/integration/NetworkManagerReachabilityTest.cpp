// NetworkManager's word on the machine's connection, from a stand-in on a bus
// of the test's own (NetworkManager itself must not run here: it would take
// the machine's networking over): what the client reads of it, garbage
// included, how that decides the path to a host, and the routing table's
// answer wherever NetworkManager gives none, without the caller hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/posix/NetworkManagerReachability.h"
#include "platform/posix/NetworkManagerWifi.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/sim/SimNetwork.h"
#include "support/FakeNetworkManager.h"
#include "support/FakeNotificationServer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using namespace std::chrono_literals;
using sdbus::Trouble;
using testing::FakeNetworkManager;
using testing::FakeObjects;
using testing::FakeProperty;
using testing::kFakeAccessPoint;
using testing::kFakeActiveConnection;
using testing::kFakeDevice;
using testing::kFakeManager;
using testing::kNmAccessPointInterface;
using testing::kNmInterface;
using testing::networkManagerObjects;
using testing::PrivateSessionBus;
using testing::ScratchDir;

constexpr const char* kWifi = "802-11-wireless";
constexpr const char* kHost = "192.0.2.10";
constexpr const char* kBssid = "0A:1B:2C:3D:4E:5F";

std::shared_ptr<NetworkManagerWifi> networkManagerOn(const std::optional<std::string>& address,
                                                     std::chrono::milliseconds cacheFor = 0ms) {
  NetworkManagerWifi::Options options;
  options.busAddress = address;
  options.cacheFor = cacheFor;
  return std::make_shared<NetworkManagerWifi>(options);
}

std::shared_ptr<SimNetworkReachability> routesSay(NetworkPathKind kind) {
  auto routes = std::make_shared<SimNetworkReachability>();
  routes->setPathKind(kind);
  return routes;
}

// A Wi-Fi primary connection whose device is on an access point with this SSID and BSSID; the
// cases below spoil parts of it.
FakeObjects onWifi(const std::string& ssid = "home", const std::string& bssid = kBssid) {
  return networkManagerObjects(kFakeActiveConnection, kWifi, ssid, bssid);
}

// `ask`'s answer when it came within `bound`. The thread is left to finish on
// its own otherwise, so a hang fails the test rather than holding it up.
template <class F>
std::optional<std::invoke_result_t<F>> answerWithin(std::chrono::milliseconds bound, F ask) {
  // `packaged_task` is move-only, so it is moved into the thread. The future stays here to be
  // waited on.
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(ask));
  auto answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  // Reached only once the future is ready, so `get()` does not block.
  return answer.get();
}

// A property that counts how often it is read.
FakeProperty counted(FakeProperty property, std::shared_ptr<std::atomic<int>> reads) {
  return {property.type, [property, reads](sd_bus_message* m) {
            ++*reads;
            return property.append(m);
          }};
}

TEST(NetworkManagerWifiTest, OnWifiTheSsidBytesAndBssidAreThoseOfTheAccessPointTheDeviceIsOnNow) {
  PrivateSessionBus bus;
  // A NUL, UTF-8's é, and a byte UTF-8 never has.
  const char raw[] = "caf\0\xc3\xa9 \xff";
  // `sizeof raw - 1` keeps the embedded NUL and the bytes after it (8 bytes in all). Building the
  // string from `raw` alone would stop at "caf".
  const std::string ssid(raw, sizeof raw - 1);
  FakeNetworkManager nm(bus.address(), onWifi(ssid, "0a:1b:2c:3d:4e:5f"));
  auto wifi = networkManagerOn(bus.address());
  const auto state = wifi->state();
  ASSERT_TRUE(state) << state.error().why;
  EXPECT_TRUE(state.value().onWifi());
  EXPECT_EQ(state.value().ssid, ssid);  // not the first access point's, which SpecificObject still names
  EXPECT_EQ(state.value().bssid, std::optional<std::string>(kBssid));
  // The routes say wired, but NetworkManager's Wi-Fi primary connection decides, so the path is
  // wifi.
  NetworkManagerReachability reachability(routesSay(NetworkPathKind::wired), wifi);
  EXPECT_EQ(reachability.pathTo(kHost), NetworkPathKind::wifi);
}

TEST(NetworkManagerWifiTest, AnAccessPointsSsidOrBssidNotWellFormedIsUnknownWhileTheMachineStaysOnWifi) {
  struct Case {
    const char* what;
    std::function<void(FakeObjects&)> spoil;
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
  };
  // Returns a reference into `o`, so each `spoil` edits the access point's properties in place.
  const auto accessPoint = [](FakeObjects & o) -> auto& { return o[kFakeAccessPoint][kNmAccessPointInterface]; };
  // The SSID cases straddle the 32-byte limit: 32 bytes are kept and 33 are unknown. The BSSID
  // cases check the group count, the hex digits, the separator and the D-Bus type. Each bad field
  // leaves only that field unknown.
  const std::vector<Case> cases{
      {"an SSID of 32 bytes, the most 802.11 allows",
       [&](FakeObjects& o) { accessPoint(o)["Ssid"] = testing::bytesProperty(std::string(32, 'x')); },
       std::string(32, 'x'), kBssid},
      {"an SSID of 33 bytes",
       [&](FakeObjects& o) { accessPoint(o)["Ssid"] = testing::bytesProperty(std::string(33, 'x')); }, std::nullopt,
       kBssid},
      {"an SSID of 1000 bytes",
       [&](FakeObjects& o) { accessPoint(o)["Ssid"] = testing::bytesProperty(std::string(1000, 'x')); }, std::nullopt,
       kBssid},
      {"an SSID as a string", [&](FakeObjects& o) { accessPoint(o)["Ssid"] = testing::stringProperty("home"); },
       std::nullopt, kBssid},
      {"a BSSID of five groups",
       [&](FakeObjects& o) { accessPoint(o)["HwAddress"] = testing::stringProperty("0A:1B:2C:3D:4E"); }, "home",
       std::nullopt},
      {"a BSSID with a letter beyond F",
       [&](FakeObjects& o) { accessPoint(o)["HwAddress"] = testing::stringProperty("0A:1B:2C:3D:4E:5G"); }, "home",
       std::nullopt},
      {"a BSSID joined by dashes",
       [&](FakeObjects& o) { accessPoint(o)["HwAddress"] = testing::stringProperty("0A-1B-2C-3D-4E-5F"); }, "home",
       std::nullopt},
      {"a BSSID as bytes", [&](FakeObjects& o) { accessPoint(o)["HwAddress"] = testing::bytesProperty("\x0a\x1b"); },
       "home", std::nullopt},
      {"no access point",
       [](FakeObjects& o) {
         // "/" is the object path NetworkManager uses for "none", so the device has no current
         // access point.
         o[kFakeDevice]["org.freedesktop.NetworkManager.Device.Wireless"]["ActiveAccessPoint"] =
             testing::objectPathProperty("/");
       },
       std::nullopt, std::nullopt},
      {"a device that is no Wi-Fi device", [](FakeObjects& o) { o.erase(kFakeDevice); }, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateSessionBus bus;
    auto objects = onWifi();
    c.spoil(objects);
    FakeNetworkManager nm(bus.address(), objects);
    auto wifi = networkManagerOn(bus.address());
    const auto state = wifi->state();
    ASSERT_TRUE(state) << state.error().why;
    EXPECT_TRUE(state.value().onWifi());
    EXPECT_EQ(state.value().ssid, c.ssid);
    EXPECT_EQ(state.value().bssid, c.bssid);
    // Even without an SSID, BSSID or Wi-Fi device, the primary connection's type still makes the
    // path wifi over the routes' wired.
    EXPECT_EQ(NetworkManagerReachability(routesSay(NetworkPathKind::wired), wifi).pathTo(kHost), NetworkPathKind::wifi);
  }
}

TEST(NetworkManagerReachabilityTest, ThePrimaryConnectionsTypeDecidesThePathExceptToLoopbackOrOverNoMedium) {
  struct Case {
    const char* connection;
    const char* type;
    NetworkPathKind routes;
    NetworkPathKind expected;
  };
  // Mapped types override the routes: gsm, cdma and bluetooth count as cellular. Unmapped types
  // such as wireguard and bridge leave the routes' answer. No primary connection ("/") gives
  // unreachable even when the routes say wifi. Loopback routes win over every connection.
  const std::vector<Case> cases{
      {kFakeActiveConnection, kWifi, NetworkPathKind::wired, NetworkPathKind::wifi},
      {kFakeActiveConnection, "802-3-ethernet", NetworkPathKind::wifi, NetworkPathKind::wired},
      {kFakeActiveConnection, "gsm", NetworkPathKind::wired, NetworkPathKind::cellular},
      {kFakeActiveConnection, "cdma", NetworkPathKind::wired, NetworkPathKind::cellular},
      {kFakeActiveConnection, "bluetooth", NetworkPathKind::wired, NetworkPathKind::cellular},
      {"/", "", NetworkPathKind::wifi, NetworkPathKind::unreachable},
      {kFakeActiveConnection, "wireguard", NetworkPathKind::cellular, NetworkPathKind::cellular},
      {kFakeActiveConnection, "bridge", NetworkPathKind::wifi, NetworkPathKind::wifi},
      {kFakeActiveConnection, "gsm", NetworkPathKind::loopback, NetworkPathKind::loopback},
      {"/", "", NetworkPathKind::loopback, NetworkPathKind::loopback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.connection) + " of type '" + c.type + "'");
    PrivateSessionBus bus;
    FakeNetworkManager nm(bus.address(), networkManagerObjects(c.connection, c.type, "home", kBssid));
    auto wifi = networkManagerOn(bus.address());
    const auto state = wifi->state();
    ASSERT_TRUE(state) << state.error().why;
    // A primary type is reported only when a primary connection exists.
    EXPECT_EQ(state.value().primaryType.has_value(), std::string(c.connection) != "/");
    EXPECT_EQ(NetworkManagerReachability(routesSay(c.routes), wifi).pathTo(kHost), c.expected);
  }
}

TEST(NetworkManagerReachabilityTest, WhereNetworkManagerGivesNoAnswerItIsUnknownAndTheRoutesDecideWithoutAHang) {
  ScratchDir scratch;
  struct Case {
    const char* what;
    enum class Bus { none, noneAsTheSystemBus, withoutNetworkManager, withStandIn } bus;
    FakeObjects objects;
    bool answering;
    Trouble trouble;
  };
  auto primaryAsText = onWifi();
  // A property of the wrong D-Bus type fails the whole answer as `Trouble::other`, rather than
  // just that field.
  primaryAsText[kFakeManager][kNmInterface]["PrimaryConnection"] = testing::stringProperty(kFakeActiveConnection);
  auto typeAsNumber = onWifi();
  typeAsNumber[kFakeManager][kNmInterface]["PrimaryConnectionType"] = testing::numberProperty(2);
  const std::vector<Case> cases{
      {"no bus at the address", Case::Bus::none, {}, true, Trouble::noBus},
      {"DBUS_SYSTEM_BUS_ADDRESS naming no bus", Case::Bus::noneAsTheSystemBus, {}, true, Trouble::noBus},
      {"a bus without NetworkManager", Case::Bus::withoutNetworkManager, {}, true, Trouble::noService},
      {"its PrimaryConnection as a string", Case::Bus::withStandIn, primaryAsText, true, Trouble::other},
      {"its PrimaryConnectionType as a number", Case::Bus::withStandIn, typeAsNumber, true, Trouble::other},
      {"a NetworkManager that never answers", Case::Bus::withStandIn, onWifi(), false, Trouble::noAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateSessionBus bus;
    std::optional<std::string> address = bus.address();
    std::optional<FakeNetworkManager> nm;
    if (c.bus == Case::Bus::withStandIn) nm.emplace(bus.address(), c.objects, c.answering);
    // A socket path inside the scratch directory where nothing was created, so connecting fails.
    if (c.bus == Case::Bus::none) address = "unix:path=" + scratch.file("no-bus");
    // No address makes the client take DBUS_SYSTEM_BUS_ADDRESS, which the next line points at a
    // missing socket.
    if (c.bus == Case::Bus::noneAsTheSystemBus) address.reset();
    // Set for every case so no case can reach the machine's real system bus.
    testing::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + scratch.file("no-system-bus"));

    auto reachability =
        std::make_shared<NetworkManagerReachability>(routesSay(NetworkPathKind::cellular), networkManagerOn(address));
    // Within 5s the client must give up on a silent NetworkManager and fall back to the routes.
    // Otherwise `path` is empty and the case fails instead of hanging.
    const auto path = answerWithin(5s, [reachability] { return reachability->pathTo(kHost); });
    ASSERT_TRUE(path.has_value()) << "still waiting";
    EXPECT_EQ(*path, NetworkPathKind::cellular);
    // A second client with no cache reports why it failed; the reachability above only shows the
    // fallback.
    const auto state = networkManagerOn(address)->state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().trouble, c.trouble) << state.error().why;
  }
}

TEST(NetworkManagerWifiTest, AnAnswerServesUntilItIsOlderThanCacheForAndCallersAtOnceShareOneQuestion) {
  PrivateSessionBus bus;
  auto objects = onWifi();
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto ethernet = std::make_shared<std::atomic<bool>>(false);
  auto& manager = objects[kFakeManager][kNmInterface];
  manager["PrimaryConnection"] = counted(manager["PrimaryConnection"], reads);
  manager["PrimaryConnectionType"] = {"s", [ethernet](sd_bus_message* m) {
                                        return sd_bus_message_append(m, "s", *ethernet ? "802-3-ethernet" : kWifi);
                                      }};
  FakeNetworkManager nm(bus.address(), objects);

  // With an hour's cache, every question in this test after the first is served from the stored
  // answer.
  auto kept = networkManagerOn(bus.address(), 1h);
  std::vector<std::thread> callers;
  std::atomic<int> onWifi{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      const auto state = kept->state();
      if (state && state.value().onWifi()) ++onWifi;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(onWifi, 8);
  EXPECT_EQ(*reads, 1);

  *ethernet = true;
  EXPECT_TRUE(kept->state().value().onWifi());
  EXPECT_EQ(*reads, 1);
  // A separate client with 0ms cache asks afresh and sees the change.
  const auto fresh = networkManagerOn(bus.address(), 0ms)->state();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh.value().primaryType, std::optional<std::string>("802-3-ethernet"));
}

TEST(NetworkManagerReachabilityTest, TheLinuxPlatformAsksNetworkManagerOnTheSystemBus) {
  ScratchDir sandbox;
  PrivateSessionBus bus;
  FakeNetworkManager nm(bus.address(), networkManagerObjects(kFakeActiveConnection, "gsm"));
  testing::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  auto platform = makePosixPlatform(sandbox.path(), HostApp{"com.example.nm", "1.0"});
  EXPECT_EQ(platform->reachability->pathTo(kHost), NetworkPathKind::cellular);
  EXPECT_EQ(platform->reachability->pathTo("127.0.0.1"), NetworkPathKind::loopback);
}

}  // namespace
}  // namespace murro
