#pragma once
// What NetworkManager, where it runs, says of the machine's primary
// connection (the one holding the default route): its type, and on Wi-Fi the
// access point it is associated with now (the device's ActiveAccessPoint,
// which follows roaming).
//
// Asked on the system bus when a caller wants to know and the last answer is
// older than `cacheFor`; one caller asks while the others wait for its answer
// and share it. Each question opens a connection of its own on the asking
// thread and closes it before returning, so no bus object outlives a call or
// crosses a thread, and nothing runs between calls. A question gives up at
// `timeout` in all (connecting, NetworkManager's answers), so none takes
// much longer than that, whatever the bus or NetworkManager do.
//
// "Unknown" (no bus, no NetworkManager on it, no answer in time, an answer
// of the wrong type) is an error, told apart from any state NetworkManager
// reports. On Wi-Fi, an access point's SSID or BSSID that NetworkManager
// does not give well-formed is unknown on its own, without making the rest
// unknown:
// - the SSID is NetworkManager's bytes as they are (they may hold NULs and
//   need not be UTF-8). One longer than 802.11's 32 bytes is no SSID any
//   network can have: it is unknown rather than cut short, since the first
//   32 bytes would name some other network;
// - the BSSID must be six two-digit hexadecimal groups joined by colons, and
//   is given in capitals.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "base/Result.h"
#include "platform/posix/SdBusSupport.h"

namespace murro {

class NetworkManagerWifi {
 public:
  struct Options {
    // A bus of the test's own; the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard socket) when none.
    std::optional<std::string> busAddress;
    // NetworkManager answers a read in well under a millisecond; one that
    // has not within this is stuck, and an upload's decision must not wait
    // on it.
    std::chrono::milliseconds timeout{500};
    // The SDK asks before uploads and at every Wi-Fi sample, and a
    // connection rarely changes from one second to the next; a stuck
    // NetworkManager then costs one timeout a period rather than one a call.
    std::chrono::milliseconds cacheFor{5000};
  };

  static constexpr const char* kWifiType = "802-11-wireless";
  static constexpr std::size_t kMaxSsidBytes = 32;

  struct State {
    // The primary connection's type in NetworkManager's words
    // ("802-11-wireless", "802-3-ethernet", "gsm", ...); none when there is
    // no primary connection.
    std::optional<std::string> primaryType;
    // On Wi-Fi only, each when known.
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;

    bool onWifi() const { return primaryType == kWifiType; }
  };

  struct Unknown {
    sdbus::Trouble trouble;
    std::string why;
  };

  // NetworkManager on the system bus, with the options' defaults.
  NetworkManagerWifi();
  explicit NetworkManagerWifi(Options options);

  // Any thread. While `cacheFor` is at least `timeout`, a caller waits for
  // one question at most: its own, or the one in flight when it came.
  Result<State, Unknown> state();

 private:
  Result<State, Unknown> ask() const;

  const Options options_;
  std::mutex mutex_;
  std::optional<Result<State, Unknown>> answer_;      // GUARDED_BY(mutex_)
  std::chrono::steady_clock::time_point answeredAt_;  // GUARDED_BY(mutex_)
};

}  // namespace murro
