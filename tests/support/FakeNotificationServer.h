#pragma once
// A desktop session in miniature for the notification tests: a session bus of
// the test's own (dbus-daemon, a child process stopped by its PID) and a
// notification service on it that records what it is asked and, on command,
// says what a user did, as the desktop's service would.
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "support/Eventually.h"
#include "support/ScratchDir.h"

namespace murro::testing {

class PrivateSessionBus {
 public:
  // Starts the daemon and waits until it takes connections; fails the test
  // (and leaves address() empty) when it cannot. With `serviceDir` the bus
  // starts services on demand from the .service files there.
  explicit PrivateSessionBus(const std::string& serviceDir = "");
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  // Stops the daemon now, as a session ending would.
  void stop();

 private:
  ScratchDir dir_;
  std::optional<murro::tools::ChildProcess> daemon_;
  std::string address_;
};

struct NotifyCall {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // those holding a string
  std::int32_t expireTimeout = 0;
  std::uint32_t id = 0;  // what the service answered
};

class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(const std::string& busAddress);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool running() const { return bus_ != nullptr; }
  std::vector<NotifyCall> notifyCalls() const;
  std::vector<std::uint32_t> closeCalls() const;
  // What GetCapabilities answers; body markup and actions unless told.
  void setCapabilities(std::vector<std::string> capabilities);

  // The signals a click or a dismissal makes, sent from the service's name.
  void invokeAction(std::uint32_t id, const std::string& actionKey);
  void closeNotification(std::uint32_t id, std::uint32_t reason);

 private:
  static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
  int handle(sd_bus_message* m);
  void post(std::function<void(sd_bus*)> command);
  void run();

  sd_bus* bus_ = nullptr;
  mutable std::mutex mutex_;
  bool stopping_ = false;                                                    // GUARDED_BY(mutex_)
  std::deque<std::function<void(sd_bus*)>> commands_;                        // GUARDED_BY(mutex_)
  std::vector<NotifyCall> notifies_;                                         // GUARDED_BY(mutex_)
  std::vector<std::uint32_t> closes_;                                        // GUARDED_BY(mutex_)
  std::vector<std::string> capabilities_{"actions", "body", "body-markup"};  // GUARDED_BY(mutex_)
  std::uint32_t nextId_ = 1;                                                 // GUARDED_BY(mutex_)
  std::thread thread_;
};

// Sends the service's click signal from a connection that does not own the
// service's name, as any other program on the session bus could.
void invokeActionAsImpostor(const std::string& busAddress, std::uint32_t id, const std::string& actionKey);

}  // namespace murro::testing
