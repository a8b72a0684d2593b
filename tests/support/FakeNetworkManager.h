#pragma once
// A stand-in for NetworkManager on a test's own bus: it owns NetworkManager's
// name and serves the properties it is given, by object path and interface,
// with whatever D-Bus type each is given, so a test can hand the client
// NetworkManager's answers as they are and as a faulty one might give them.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SdBusSupport.h"

namespace murro::testing {

// One property's D-Bus type and how its value is written.
struct FakeProperty {
  std::string type;
  std::function<int(sd_bus_message*)> append;
};

FakeProperty objectPathProperty(const std::string& path);
FakeProperty stringProperty(const std::string& text);
FakeProperty bytesProperty(const std::string& bytes);
FakeProperty objectPathsProperty(const std::vector<std::string>& paths);
FakeProperty numberProperty(std::uint32_t number);

// Object path -> interface -> property name -> property.
using FakeObjects = std::map<std::string, std::map<std::string, std::map<std::string, FakeProperty>>>;

// Where the stand-in's objects live, as NetworkManager names its own.
inline constexpr const char* kFakeManager = "/org/freedesktop/NetworkManager";
inline constexpr const char* kFakeActiveConnection = "/org/freedesktop/NetworkManager/ActiveConnection/4";
inline constexpr const char* kFakeDevice = "/org/freedesktop/NetworkManager/Devices/3";
inline constexpr const char* kFakeAccessPoint = "/org/freedesktop/NetworkManager/AccessPoint/12";
// The access point the connection was made with, which it goes on naming
// after the device has roamed to kFakeAccessPoint.
inline constexpr const char* kFakeFirstAccessPoint = "/org/freedesktop/NetworkManager/AccessPoint/7";
inline constexpr const char* kNmInterface = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";

// NetworkManager's objects for a machine whose primary connection is of
// `type` ("/" for `connection`: none). On Wi-Fi, the device is associated
// with kFakeAccessPoint, of `ssid` and `bssid`.
FakeObjects networkManagerObjects(const std::string& connection, const std::string& type, const std::string& ssid = "",
                                  const std::string& bssid = "");

class FakeNetworkManager {
 public:
  // Serves `objects` on the bus at `busAddress`. Not `answering`: takes the
  // name and never reads a call, like a NetworkManager that hangs.
  FakeNetworkManager(const std::string& busAddress, FakeObjects objects, bool answering = true);
  // Gives the name up.
  ~FakeNetworkManager();
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

 private:
  static int get(sd_bus* bus, const char* path, const char* interface, const char* property, sd_bus_message* reply,
                 void* userdata, sd_bus_error* error);
  void run();

  const FakeObjects objects_;  // read by the bus thread: never changed
  std::vector<std::vector<sd_bus_vtable>> vtables_;
  sd_bus* bus_ = nullptr;
  sdbus::Mailbox mailbox_;
  std::thread thread_;
};

}  // namespace murro::testing
