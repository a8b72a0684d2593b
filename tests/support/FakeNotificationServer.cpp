/*
 * Runs a private dbus-daemon for a test, with a fake desktop notification service on it.
 * PrivateSessionBus writes a bus configuration into its own directory, starts the daemon, and sets
 * address_ only once the socket accepts connections. FakeNotificationServer connects there, takes
 * the notifications name and serves one object whose method calls land in handle, which records
 * Notify and CloseNotification under mutex_. Once its thread runs, only that thread touches the
 * bus: other threads post commands that it runs between rounds of processing.
 * invokeActionAsImpostor sends its signal from a separate connection.
 */
#include "support/FakeNotificationServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace murro::testing {
namespace {

constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Anyone may own any name and talk to anyone: the bus is the test's alone.
// Without a service directory asking for an absent service never starts one.
std::string busConfig(const std::string& socketPath, const std::string& serviceDir) {
  // The servicedir element is written only when serviceDir is not empty.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socketPath + R"(</listen>
  <auth>EXTERNAL</auth>)" +
         (serviceDir.empty() ? std::string() : "\n  <servicedir>" + serviceDir + "</servicedir>") + R"(
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

bool acceptsConnections(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed first and at most size minus one bytes are copied, so sun_path stays
  // terminated even when socketPath is too long.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Succeeds only once the daemon is listening; the socket is closed either way.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

sd_bus* connectTo(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Bus-client mode makes sd_bus_start perform the Hello handshake with the daemon; any failure
  // releases the half-built connection and returns null.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// Keeps only hints whose variant holds a string; other variants are skipped so reading stays
// positioned at the next entry.
std::map<std::string, std::string> readStringHints(sd_bus_message* m) {
  std::map<std::string, std::string> hints;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return hints;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (sd_bus_message_peek_type(m, nullptr, &contents) >= 0 && contents && std::strcmp(contents, "s") == 0) {
      const char* value = nullptr;
      sd_bus_message_read(m, "v", "s", &value);
      hints[key] = value;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return hints;
}

std::vector<std::string> readStrings(sd_bus_message* m) {
  char** list = nullptr;
  std::vector<std::string> out;
  // read_strv hands over a malloc'd array of malloc'd strings, and each one is freed here after
  // copying.
  if (sd_bus_message_read_strv(m, &list) < 0 || !list) return out;
  for (char** s = list; *s; ++s) {
    out.emplace_back(*s);
    std::free(*s);
  }
  std::free(list);
  return out;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::string& serviceDir) {
  const std::string socketPath = dir_.file("bus");
  dir_.write("bus.conf", busConfig(socketPath, serviceDir));
  try {
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork"});
  } catch (const std::system_error&) {
    ADD_FAILURE() << "dbus-daemon did not start (scripts/setup installs it)";
    return;
  }
  if (!eventually([&] { return acceptsConnections(socketPath); })) {
    ADD_FAILURE() << "dbus-daemon never listened on " << socketPath;
    // The daemon is stopped and address_ is not assigned, so no client gets an address to a dead
    // bus.
    stop();
    return;
  }
  address_ = "unix:path=" + socketPath;
}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

void PrivateSessionBus::stop() { daemon_.reset(); }

FakeNotificationServer::FakeNotificationServer(const std::string& busAddress) {
  sd_bus* bus = connectTo(busAddress);
  // The object callback receives this, so the server must outlive its bus; the destructor ensures
  // that by joining the thread before closing.
  if (!bus || sd_bus_add_object(bus, nullptr, kObject, &FakeNotificationServer::onMessage, this) < 0 ||
      sd_bus_request_name(bus, kNotificationsService, 0) < 0) {
    ADD_FAILURE() << "the notification service could not take its name on " << busAddress;
    if (bus) sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
  // The thread starts only after the name is owned; on any failure above, bus_ stays null and no
  // thread runs.
  thread_ = std::thread([this] { run(); });
}

FakeNotificationServer::~FakeNotificationServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // run reads the flag only between rounds, so shutdown can take up to one 20 ms wait.
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
}

std::vector<NotifyCall> FakeNotificationServer::notifyCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifies_;
}

std::vector<std::uint32_t> FakeNotificationServer::closeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

void FakeNotificationServer::setCapabilities(std::vector<std::string> capabilities) {
  std::lock_guard<std::mutex> lock(mutex_);
  capabilities_ = std::move(capabilities);
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
  post([id, actionKey](sd_bus* bus) {
    sd_bus_emit_signal(bus, kObject, kInterface, "ActionInvoked", "us", id, actionKey.c_str());
  });
}

void FakeNotificationServer::closeNotification(std::uint32_t id, std::uint32_t reason) {
  post([id, reason](sd_bus* bus) {
    sd_bus_emit_signal(bus, kObject, kInterface, "NotificationClosed", "uu", id, reason);
  });
}

// Commands queue under mutex_ and run later on the bus thread.
void FakeNotificationServer::post(std::function<void(sd_bus*)> command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(std::move(command));
}

// The bus is the thread's alone; commands wait at most one short sleep.
void FakeNotificationServer::run() {
  for (;;) {
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    std::deque<std::function<void(sd_bus*)>> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    // Commands run outside the lock, so a command may post again without deadlock, and the flush
    // sends their signals before the next wait.
    for (auto& command : commands) command(bus_);
    sd_bus_flush(bus_);
    // A bus that went away answers every wait at once.
    if (r < 0 || sd_bus_wait(bus_, 20'000) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FakeNotificationServer::onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<FakeNotificationServer*>(userdata)->handle(m);
}

int FakeNotificationServer::handle(sd_bus_message* m) {
  // Answers with the same four fixed strings every time.
  if (sd_bus_message_is_method_call(m, kInterface, "GetServerInformation"))
    return sd_bus_reply_method_return(m, "ssss", "fake", "murro tests", "1", "1.2");
  if (sd_bus_message_is_method_call(m, kInterface, "GetCapabilities")) {
    std::vector<std::string> capabilities;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      capabilities = capabilities_;
    }
    // The list points into the local copy taken under the lock, and ends with the null that
    // append_strv needs.
    std::vector<char*> list;
    for (auto& c : capabilities) list.push_back(c.data());
    list.push_back(nullptr);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_strv(reply, list.data());
    // A null bus sends the reply on the message's own connection.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  if (sd_bus_message_is_method_call(m, kInterface, "Notify")) {
    NotifyCall call;
    const char *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // The body is read in Notify's order: app name, replaces id, icon, summary and body, then the
    // actions array, the hints dictionary and the timeout.
    if (sd_bus_message_read(m, "susss", &appName, &call.replacesId, &icon, &summary, &body) < 0) return -EINVAL;
    call.appName = appName;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    call.actions = readStrings(m);
    call.hints = readStringHints(m);
    sd_bus_message_read(m, "i", &call.expireTimeout);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Like the desktops' services: a replaced notification keeps its id.
      call.id = call.replacesId != 0 ? call.replacesId : nextId_++;
      notifies_.push_back(call);
    }
    return sd_bus_reply_method_return(m, "u", call.id);
  }
  if (sd_bus_message_is_method_call(m, kInterface, "CloseNotification")) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0) return -EINVAL;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closes_.push_back(id);
    }
    // Closed by a call: the reason the desktops give for it.
    sd_bus_emit_signal(sd_bus_message_get_bus(m), kObject, kInterface, "NotificationClosed", "uu", id, 3u);
    return sd_bus_reply_method_return(m, "");
  }
  // Returning 0 leaves any other call to this object unhandled by this callback.
  return 0;
}

void invokeActionAsImpostor(const std::string& busAddress, std::uint32_t id, const std::string& actionKey) {
  // A connection of its own that does not own the notifications name, so the signal carries a
  // sender other than the service's.
  sd_bus* bus = connectTo(busAddress);
  // On failure ASSERT_NE returns from this function, so no signal is emitted.
  ASSERT_NE(bus, nullptr);
  EXPECT_GE(sd_bus_emit_signal(bus, kObject, kInterface, "ActionInvoked", "us", id, actionKey.c_str()), 0);
  // A round trip to the bus: its answer comes once the signal has been
  // routed, so whatever anyone sends from here on reaches a listener after it.
  EXPECT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                               "Ping", nullptr, nullptr, ""),
            0);
  sd_bus_flush_close_unref(bus);
}

}  // namespace murro::testing
