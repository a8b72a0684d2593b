#pragma once
// What the clients of system services over sd-bus share: owning handles for
// sd-bus objects, the text of a failed call, and the bus thread's mailbox and
// wait. sd-bus objects are not thread-safe, so each client keeps all of its
// own on one thread, which sleeps on the bus socket and the mailbox at once.
#include <systemd/sd-bus.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murro::sdbus {

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Unreferencing a slot cancels its pending call or match: nothing of it is
// called back afterwards.
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Closing without flushing: a peer that takes nothing more must not hold up
// whoever lets the connection go.
struct BusCloseUnref {
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusCloseUnref>;

struct CallError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { sd_bus_error_free(&error); }
};

// What went wrong with a call, as far as a client branches on it.
enum class Trouble {
  noBus,      // the bus cannot be reached, or went away
  noService,  // the service is not on it (and nothing starts it)
  noAnswer,   // a call was not answered in time
  refused,    // the service refused the caller
  other,      // anything else the service said, or an answer not understood
};

// Of an error the service or the bus sent back.
Trouble troubleOf(const sd_bus_error& error);

std::string errnoText(int negativeErrno);
// The service's own words when it sent an error, else the errno's.
std::string callErrorText(const sd_bus_error& error, int r);

// Connects to `address`, a bus of a test's own, or without one to the system
// bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Only the connect
// happens here; the handshake goes on as the bus is processed.
int openBus(const std::optional<std::string>& address, sd_bus** out);

// Processes the bus until `done` holds or `deadline` has come, whichever is
// first, and says whether `done` holds. A bus that fails ends it early. The
// deadline holds however much the peer sends meanwhile.
bool processUntil(sd_bus* bus, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

// Work for a bus thread. Any thread posts; the thread sleeps in poll() on the
// bus socket and this eventfd at once.
class Mailbox {
 public:
  Mailbox();
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // False once the owner is going away; the job is dropped.
  bool post(std::function<void()> job);
  // Jobs still waiting are dropped here, on the closing thread, rather than
  // whenever the last holder of the mailbox lets go of it.
  void close();
  // The jobs posted so far; `closed` tells the thread to stop instead.
  std::deque<std::function<void()>> take(bool& closed);
  int fd() const { return fd_; }

 private:
  void wake();

  const int fd_;
  std::mutex mutex_;
  bool closed_ = false;                     // GUARDED_BY(mutex_)
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(mutex_)
};

// Sleeps until the mailbox is posted to, the bus (when there is one) has
// something to do, or `until` has come, whichever is first. An interrupted
// wait simply returns early.
void waitForWork(sd_bus* bus, const Mailbox& mailbox,
                 std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

}  // namespace murro::sdbus
