/*
 * Reads NetworkManager's primary connection through D-Bus property Gets. It reads
 * PrimaryConnection, then PrimaryConnectionType, and on Wi-Fi the connection's first device, that
 * device's ActiveAccessPoint, and the access point's Ssid and HwAddress. state() serialises
 * callers on a mutex and reuses the last answer, success or error, for cacheFor. ask() opens a bus
 * of its own, and an Asking runs every call against one deadline fixed before connecting. A failed
 * read of either primary property becomes an Unknown error, while a failed access-point read only
 * leaves ssid or bssid unset.
 */
#include "platform/posix/NetworkManagerWifi.h"

#include <cctype>
#include <cerrno>
#include <utility>

namespace murro {
namespace {

using Clock = std::chrono::steady_clock;
using sdbus::Trouble;
using Unknown = NetworkManagerWifi::Unknown;

constexpr const char* kNetworkManagerService = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNetworkManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kActiveConnectionInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
// NetworkManager's path for "none".
constexpr const char* kNoObject = "/";

// One question's connection, under one deadline for all its calls.
class Asking {
 public:
  // bus_ wraps the bus that ask() opened. The deadline bounds every wait, and timeout is used only
  // in the error text.
  Asking(sd_bus* bus, Clock::time_point deadline, std::chrono::milliseconds timeout)
      : bus_(bus), deadline_(deadline), timeout_(timeout) {}

  // The answer to reading one property, positioned at its variant.
  Result<sdbus::Message, Unknown> get(const std::string& path, const char* interface, const char* property) {
    sdbus::Message reply;
    sd_bus_slot* raw = nullptr;
    // Sent asynchronously so the wait below can stop at the shared deadline. onReply fills `reply`
    // through the userdata pointer.
    const int r = sd_bus_call_method_async(bus_.get(), &raw, kNetworkManagerService, path.c_str(),
                                           "org.freedesktop.DBus.Properties", "Get", &Asking::onReply, &reply, "ss",
                                           interface, property);
    if (r < 0) return fail(Unknown{Trouble::noBus, "no system bus (" + sdbus::errnoText(r) + ")"});
    // Going out of scope before the answer cancels the call.
    const sdbus::Slot call(raw);
    // Pumps the bus until onReply has stored a reply or the deadline passes. A closed bus is told
    // apart from a slow NetworkManager.
    if (!sdbus::processUntil(bus_.get(), deadline_, [&] { return reply != nullptr; })) {
      if (sd_bus_is_open(bus_.get()) <= 0) return fail(Unknown{Trouble::noBus, "the system bus went away"});
      return fail(Unknown{Trouble::noAnswer, "no answer within " + std::to_string(timeout_.count()) + " ms"});
    }
    // A D-Bus error reply arrives like any reply and is turned into Unknown here, with its Trouble
    // taken from the error.
    if (const sd_bus_error* e = sd_bus_message_get_error(reply.get())) {
      return fail(Unknown{sdbus::troubleOf(*e), sdbus::callErrorText(*e, -EIO)});
    }
    return reply;
  }

 private:
  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Takes its own reference so the reply outlives the callback. Returning 0 reports the message
    // as handled.
    static_cast<sdbus::Message*>(userdata)->reset(sd_bus_message_ref(m));
    return 0;
  }

  const sdbus::Bus bus_;
  const Clock::time_point deadline_;
  const std::chrono::milliseconds timeout_;
};

// A variant's text when it holds `type` ("s" or "o").
std::optional<std::string> readText(sd_bus_message* m, const char* type) {
  const char* text = nullptr;
  // A variant holding any type other than `type` makes the read fail, which gives nullopt.
  if (sd_bus_message_read(m, "v", type, &text) < 0 || !text) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> readFirstPath(sd_bus_message* m) {
  // Only the first path in the array is read. An empty array makes the read return 0, which gives
  // nullopt.
  if (sd_bus_message_enter_container(m, 'v', "ao") <= 0 || sd_bus_message_enter_container(m, 'a', "o") <= 0) {
    return std::nullopt;
  }
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) <= 0 || !path) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> readSsid(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'v', "ay") <= 0) return std::nullopt;
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) return std::nullopt;
  // An SSID over 32 bytes is unknown rather than truncated.
  if (size > NetworkManagerWifi::kMaxSsidBytes) return std::nullopt;
  // An empty array may leave `bytes` null, so the empty string is built without it.
  return size == 0 ? std::string() : std::string(static_cast<const char*>(bytes), size);
}

std::optional<std::string> macAddress(std::string text) {
  // Accepts exactly 17 characters. For example, "aa:bb:cc:dd:ee:0f" has colons at 2, 5, 8, 11 and
  // 14 (i % 3 == 2) and hex digits elsewhere, which are uppercased in place to give
  // "AA:BB:CC:DD:EE:0F".
  if (text.size() != 17) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto& c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// The access point the connection's device is associated with now. What
// cannot be read stays unknown: the connection is on Wi-Fi all the same.
void readAccessPoint(Asking& asking, const std::string& connection, NetworkManagerWifi::State& state) {
  auto devices = asking.get(connection, kActiveConnectionInterface, "Devices");
  const auto device = devices ? readFirstPath(devices.value().get()) : std::nullopt;
  if (!device) return;
  auto active = asking.get(*device, kWirelessInterface, "ActiveAccessPoint");
  const auto accessPoint = active ? readText(active.value().get(), "o") : std::nullopt;
  // "/" means the device has no access point now, so nothing more is asked.
  if (!accessPoint || *accessPoint == kNoObject) return;
  // Ssid and HwAddress are read independently: a failure of one leaves only that field unset.
  if (auto ssid = asking.get(*accessPoint, kAccessPointInterface, "Ssid")) state.ssid = readSsid(ssid.value().get());
  if (auto hw = asking.get(*accessPoint, kAccessPointInterface, "HwAddress")) {
    if (auto text = readText(hw.value().get(), "s")) state.bssid = macAddress(std::move(*text));
  }
}

}  // namespace

NetworkManagerWifi::NetworkManagerWifi() : NetworkManagerWifi(Options()) {}

NetworkManagerWifi::NetworkManagerWifi(Options options) : options_(std::move(options)) {}

Result<NetworkManagerWifi::State, Unknown> NetworkManagerWifi::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Errors are cached too, so a stuck NetworkManager costs one timeout per cacheFor. Because the
  // mutex is held across ask(), concurrent callers wait and then share that answer.
  if (answer_ && Clock::now() - answeredAt_ < options_.cacheFor) return *answer_;
  answer_ = ask();
  answeredAt_ = Clock::now();
  return *answer_;
}

Result<NetworkManagerWifi::State, Unknown> NetworkManagerWifi::ask() const {
  // The deadline is fixed before the bus is opened, so connecting counts against the same timeout.
  const auto deadline = Clock::now() + options_.timeout;
  sd_bus* bus = nullptr;
  const int r = sdbus::openBus(options_.busAddress, &bus);
  if (r < 0) return fail(Unknown{Trouble::noBus, "no system bus (" + sdbus::errnoText(r) + ")"});
  Asking asking(bus, deadline, options_.timeout);

  auto primary = asking.get(kNetworkManagerPath, kNetworkManagerInterface, "PrimaryConnection");
  if (!primary) return fail(primary.error());
  const auto connection = readText(primary.value().get(), "o");
  if (!connection) return fail(Unknown{Trouble::other, "its PrimaryConnection is not an object path"});
  State state;
  // With no primary connection, primaryType stays empty, which NetworkManagerReachability reads as
  // unreachable.
  if (*connection == kNoObject) return state;

  auto type = asking.get(kNetworkManagerPath, kNetworkManagerInterface, "PrimaryConnectionType");
  if (!type) return fail(type.error());
  state.primaryType = readText(type.value().get(), "s");
  if (!state.primaryType) return fail(Unknown{Trouble::other, "its PrimaryConnectionType is not a string"});
  // The access-point reads share the deadline already partly spent by the two reads above.
  if (state.onWifi()) readAccessPoint(asking, *connection, state);
  return state;
}

}  // namespace murro
