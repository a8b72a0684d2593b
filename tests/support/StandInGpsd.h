#pragma once
// A gpsd of the tests' own on loopback. It takes connections one at a time
// and counts them; in gpsd's manner it greets with VERSION, records every
// ?WATCH a client sends (enable true or false, and when) and, while the
// connection watches, sends a TPV report every `period`: one fix time a
// second apart, at `north` metres north of its origin, moving on by `step`
// metres each fix. Or it misbehaves as
// told: accepting and closing at once, or trickling a byte of garbage every
// `period` and never a report.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murro::testing {

// A socket listening on 127.0.0.1:`port` (0: a free one), its port in
// `bound`; -1 when it cannot be had.
inline int listenOnLoopback(int port, int& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  bound = ntohs(a.sin_port);
  return fd;
}

class StandInGpsd {
 public:
  enum class Manner { gpsd, acceptAndClose, trickleGarbage };
  struct Watch {
    bool enable = false;
    std::chrono::steady_clock::time_point at;
  };

  explicit StandInGpsd(Manner manner = Manner::gpsd, std::chrono::milliseconds period = std::chrono::milliseconds(100))
      : manner_(manner), period_(period), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    listener_ = listenOnLoopback(0, port_);
    // Fixes dated from an hour ago, so that ten a second stay behind the
    // device clock for as long as a test runs.
    nextFixTime_ = std::time(nullptr) - 3600;
    thread_ = std::thread([this] { serve(); });
  }

  ~StandInGpsd() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
  }
  StandInGpsd(const StandInGpsd&) = delete;
  StandInGpsd& operator=(const StandInGpsd&) = delete;

  int port() const { return port_; }
  void setNorth(double metres, double step = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    north_ = metres;
    step_ = step;
  }
  std::vector<Watch> watches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return watches_;
  }
  // Whether the last ?WATCH asked to watch; false before any.
  bool watched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !watches_.empty() && watches_.back().enable;
  }
  int connections() const { return connections_; }
  int fixesSent() const { return fixesSent_; }

 private:
  // 1: the client is readable; 0: `timeout` passed; -1: the stand-in stops.
  int waitFor(int fd, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0 || (fds[0].revents & POLLIN)) return -1;
    return n == 0 ? 0 : 1;
  }

  void serve() {
    for (;;) {
      if (waitFor(listener_, std::chrono::milliseconds(-1)) < 0) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      const bool stopping = manner_ == Manner::acceptAndClose ? false : talk(client);
      ::close(client);
      if (stopping) return;
    }
  }

  // Serves one client until it closes; true when the stand-in stops.
  bool talk(int client) {
    if (manner_ == Manner::gpsd)
      send(client, R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
                   "\n");
    bool watching = false;
    std::string commands;
    for (;;) {
      const int ready = waitFor(client, period_);
      if (ready < 0) return true;
      if (ready > 0) {
        char buffer[512];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        commands.append(buffer, static_cast<std::size_t>(n));
        for (auto end = commands.find('\n'); end != std::string::npos; end = commands.find('\n')) {
          const std::string command = commands.substr(0, end);
          commands.erase(0, end + 1);
          if (command.rfind("?WATCH=", 0) != 0) continue;
          watching = command.find("\"enable\":true") != std::string::npos;
          std::lock_guard<std::mutex> lock(mutex_);
          watches_.push_back({watching, std::chrono::steady_clock::now()});
        }
        continue;
      }
      if (manner_ == Manner::trickleGarbage) {
        if (!send(client, "x")) return false;
      } else if (watching) {
        if (!send(client, tpv())) return false;
        ++fixesSent_;
      }
    }
  }

  std::string tpv() {
    double north = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      north = north_;
      north_ += step_;
    }
    const std::time_t t = nextFixTime_++;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char line[256];
    std::snprintf(line, sizeof line,
                  R"({"class":"TPV","device":"/dev/pts/1","mode":3,"time":"%s","lat":%.7f,"lon":-105.2705,"eph":8.0})"
                  "\n",
                  time, 40.015 + north / 111195.0);
    return line;
  }

  static bool send(int client, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  const Manner manner_;
  const std::chrono::milliseconds period_;
  const int stop_;
  int listener_ = -1;
  int port_ = 0;
  std::time_t nextFixTime_ = 0;  // the serving thread only
  std::atomic<int> connections_{0};
  std::atomic<int> fixesSent_{0};
  std::mutex mutex_;
  double north_ = 0;            // GUARDED_BY(mutex_)
  double step_ = 0;             // GUARDED_BY(mutex_)
  std::vector<Watch> watches_;  // GUARDED_BY(mutex_)
  std::thread thread_;
};

}  // namespace murro::testing
