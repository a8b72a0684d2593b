/*
 * Serves a fake NetworkManager object tree on a bus. Each FakeProperty pairs a D-Bus signature
 * with a closure that appends its value, and networkManagerObjects lays these properties out by
 * path and interface. The constructor registers one property table per path and interface, all
 * answered by get. With `answering` set, a thread pumps the bus. The destructor closes the
 * mailbox, joins that thread and then closes the bus, in that order.
 */
#include "support/FakeNetworkManager.h"

#include <gtest/gtest.h>

namespace murro::testing {
namespace {

constexpr const char* kNetworkManagerService = "org.freedesktop.NetworkManager";

}  // namespace

FakeProperty objectPathProperty(const std::string& path) {
  return {"o", [path](sd_bus_message* m) { return sd_bus_message_append(m, "o", path.c_str()); }};
}

FakeProperty stringProperty(const std::string& text) {
  return {"s", [text](sd_bus_message* m) { return sd_bus_message_append(m, "s", text.c_str()); }};
}

FakeProperty bytesProperty(const std::string& bytes) {
  return {"ay", [bytes](sd_bus_message* m) { return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size()); }};
}

FakeProperty objectPathsProperty(const std::vector<std::string>& paths) {
  // Opens an array of object paths and appends each one while no call has failed. The array is
  // closed only after success, and the first negative sd-bus result is returned.
  return {"ao", [paths](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "o");
            for (const auto& p : paths) {
              if (r >= 0) r = sd_bus_message_append(m, "o", p.c_str());
            }
            return r < 0 ? r : sd_bus_message_close_container(m);
          }};
}

FakeProperty numberProperty(std::uint32_t number) {
  return {"u", [number](sd_bus_message* m) { return sd_bus_message_append(m, "u", number); }};
}

FakeObjects networkManagerObjects(const std::string& connection, const std::string& type, const std::string& ssid,
                                  const std::string& bssid) {
  FakeObjects objects;
  objects[kFakeManager][kNmInterface] = {{"PrimaryConnection", objectPathProperty(connection)},
                                         {"PrimaryConnectionType", stringProperty(type)},
                                         {"State", numberProperty(70)}};
  // With no primary connection, only the manager object is served.
  if (connection == "/") return objects;
  objects[connection]["org.freedesktop.NetworkManager.Connection.Active"] = {
      {"Type", stringProperty(type)},
      {"Devices", objectPathsProperty({kFakeDevice})},
      {"SpecificObject", objectPathProperty(type == "802-11-wireless" ? kFakeFirstAccessPoint : "/")}};
  // Other connection types get no device or access point objects.
  if (type != "802-11-wireless") return objects;
  objects[kFakeDevice]["org.freedesktop.NetworkManager.Device.Wireless"] = {
      {"ActiveAccessPoint", objectPathProperty(kFakeAccessPoint)}};
  objects[kFakeAccessPoint][kNmAccessPointInterface] = {
      {"Ssid", bytesProperty(ssid)}, {"HwAddress", stringProperty(bssid)}, {"Strength", numberProperty(61)}};
  objects[kFakeFirstAccessPoint][kNmAccessPointInterface] = {{"Ssid", bytesProperty("first-network")},
                                                             {"HwAddress", stringProperty("02:00:00:00:00:07")}};
  return objects;
}

FakeNetworkManager::FakeNetworkManager(const std::string& busAddress, FakeObjects objects, bool answering)
    : objects_(std::move(objects)) {
  // On failure bus_ stays null and no thread starts, so the destructor skips closing the bus.
  if (sdbus::openBus(busAddress, &bus_) < 0) {
    ADD_FAILURE() << "no bus at " << busAddress;
    bus_ = nullptr;
    return;
  }
  for (const auto& [path, interfaces] : objects_) {
    for (const auto& [interface, properties] : interfaces) {
      // Each table gets its own inner vector. sd-bus keeps pointers to its entries and to the
      // names in the const objects_, and moving an inner vector when the outer one grows keeps its
      // storage.
      auto& vtable = vtables_.emplace_back();
      vtable.push_back(SD_BUS_VTABLE_START(0));
      for (const auto& [name, property] : properties) {
        vtable.push_back(SD_BUS_PROPERTY(name.c_str(), property.type.c_str(), &FakeNetworkManager::get, 0, 0));
      }
      vtable.push_back(SD_BUS_VTABLE_END);
      if (sd_bus_add_object_vtable(bus_, nullptr, path.c_str(), interface.c_str(), vtable.data(), this) < 0) {
        ADD_FAILURE() << "cannot serve " << interface << " at " << path;
      }
    }
  }
  if (sd_bus_request_name(bus_, kNetworkManagerService, 0) < 0)
    ADD_FAILURE() << "cannot own " << kNetworkManagerService;
  // Without the thread nothing calls sd_bus_process, so calls to the name go unanswered.
  if (answering) thread_ = std::thread([this] { run(); });
}

FakeNetworkManager::~FakeNetworkManager() {
  mailbox_.close();
  if (thread_.joinable()) thread_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
}

int FakeNetworkManager::get(sd_bus*, const char* path, const char* interface, const char* property,
                            sd_bus_message* reply, void* userdata, sd_bus_error*) {
  // The tables were built from objects_, so each lookup finds the property that was registered.
  return static_cast<FakeNetworkManager*>(userdata)->objects_.at(path).at(interface).at(property).append(reply);
}

void FakeNetworkManager::run() {
  for (;;) {
    bool closed = false;
    mailbox_.take(closed);
    if (closed) return;
    int r;
    // sd_bus_process returns a positive value while it handled something, so this drains all
    // pending work before waiting again.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;  // the bus went away: nothing more will come
    sdbus::waitForWork(bus_, mailbox_);
  }
}

}  // namespace murro::testing
