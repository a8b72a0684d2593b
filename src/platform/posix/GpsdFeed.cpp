#include "platform/posix/GpsdFeed.h"

#include "base/DateText.h"
#include "base/JsonDepth.h"

#include <gps.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace murro {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::seconds kGpsdFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{60};
// What gpsd is asked for: every report as JSON, nothing raw.
constexpr std::string_view kWatch = "?WATCH={\"enable\":true,\"json\":true};\n";

std::string strerrorText(int error) { return std::strerror(error); }

// A descriptor closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits for `fd` to become ready for `events`, or for `wake` to be
// signalled, or for the timeout. 1: ready; 0: timed out; -1: woken (or
// poll failed).
int waitFor(int fd, short events, int wake, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & POLLIN)) return -1;
    if (n == 0) return 0;
    return 1;
  }
}

struct Connected {
  Descriptor socket;
  std::string error;  // why not, when the socket is empty
};

// A TCP connection that gives up after `timeout`, or at once when `wake` is
// signalled, so neither a silent address nor stop() can hang it.
Connected connectTo(const GpsdAddress& address, int wake, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0)
    return {{}, std::string("cannot resolve ") + address.host + ": " + ::gai_strerror(rc)};
  Connected result;
  result.error = "no address to connect to";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Descriptor s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s) {
      result.error = strerrorText(errno);
      continue;
    }
    if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      result.error = strerrorText(errno);
      continue;
    }
    const int ready = waitFor(s.get(), POLLOUT, wake, timeout);
    if (ready < 0) {
      result.error = "stopped";
      break;
    }
    if (ready == 0) {
      result.error = "no answer within " + std::to_string(timeout.count()) + " ms";
      continue;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      result.error = strerrorText(error);
      continue;
    }
    result.socket = std::move(s);
    result.error.clear();
    break;
  }
  ::freeaddrinfo(found);
  return result;
}

bool sendAll(int fd, std::string_view data, int wake) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(fd, POLLOUT, wake, kConnectTimeout) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// gpsd writes a fix's time as "2026-03-15T12:00:02.250Z" and nothing else.
// libgps's own conversion is lenient (a month 13, day 45 and 99:99:99 came
// out as a real date a year back), so the text is read here, held to that
// exact shape and to the calendar.
std::optional<Date> gpsdTime(const std::string& text) {
  if (text.size() < 20 || text.size() > 40 || text.back() != 'Z' || text[10] != 'T') return std::nullopt;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != 'T' && c != '.' && c != 'Z')
      return std::nullopt;
  return parseDateText(text, DateTextForm::iso8601);
}

}  // namespace

// gpsd's deepest report (SKY: satellites in an array in an object) nests three
// levels; anything far deeper is not gpsd.
constexpr int kGpsdMaxDepth = 16;

GpsdLine readGpsdLine(std::string_view line) {
  GpsdLine out;
  if (line.size() < 2 || line.size() > kGpsdMaxLineBytes || line.front() != '{' || line.back() != '}') return out;
  // libgps decodes every class into one large record; only position reports
  // matter here, and gpsd always writes the class in this form.
  if (line.find("\"class\":\"TPV\"") == std::string_view::npos) {
    out.kind = GpsdLine::Kind::other;
    return out;
  }
  // libgps's own parser can loop for ever on some malformed lines (a fuzzer
  // found one), so only well-formed JSON of a sane depth reaches it.
  if (jsonNestsDeeperThan(line, kGpsdMaxDepth)) return out;
  const auto report = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (report.is_discarded() || !report.is_object()) return out;
  std::optional<Date> time;
  if (const auto t = report.find("time"); t != report.end()) {
    if (!t->is_string()) return out;
    time = gpsdTime(t->get<std::string>());
    if (!time) return out;
  }
  thread_local gps_data_t data;
  std::memset(&data, 0, sizeof data);
  std::string text(line);  // libgps parses in place
  if (gps_unpack(text.data(), &data) != 0) return out;
  out.kind = GpsdLine::Kind::noFix;
  const gps_fix_t& f = data.fix;
  // The time is the text's, checked above; libgps leaves a fix dated
  // 1970-01-01 without its time flag, and such a fix is refused by the
  // device service with its reason named rather than dropped here unsaid.
  if (!(data.set & MODE_SET) || f.mode < MODE_2D || !(data.set & LATLON_SET) || !time || !std::isfinite(f.latitude) ||
      !std::isfinite(f.longitude))
    return out;
  out.kind = GpsdLine::Kind::fix;
  LocationFix& fix = out.fix;
  fix.latitude = f.latitude;
  fix.longitude = f.longitude;
  if (std::isfinite(f.eph)) {
    fix.horizontalAccuracy = f.eph;
  } else if (std::isfinite(f.epx) && std::isfinite(f.epy)) {
    fix.horizontalAccuracy = std::hypot(f.epx, f.epy);
  } else {
    fix.horizontalAccuracy = kGpsdUnknownAccuracyMetres;
  }
  // Above mean sea level, as a phone reports altitude; the ellipsoid height
  // only when that is all there is.
  const double altitude = finiteOr(f.altMSL, f.altHAE);
  fix.altitude = finiteOr(altitude, 0);
  fix.verticalAccuracy = std::isfinite(altitude) ? finiteOr(f.epv, -1) : -1;
  fix.course = finiteOr(f.track, -1);
  fix.speed = finiteOr(f.speed, -1);
  fix.timestamp = *time;
  return out;
}

struct GpsdFeed::Impl {
  explicit Impl(GpsdAddress a) : address(std::move(a)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void run(Events events) {
    auto retry = std::chrono::milliseconds(kGpsdFirstRetry);
    bool saidUnavailable = false;
    while (!stopping()) {
      Connected c = connectTo(address, wake.get(), kConnectTimeout);
      if (c.socket && sendAll(c.socket.get(), kWatch, wake.get())) {
        retry = kGpsdFirstRetry;
        saidUnavailable = false;
        say(events, "gpsd at " + address.text() + ": connected, watching for fixes");
        if (events.status) events.status({FeedStatus::Kind::available, AccuracyAuthorization::fullAccuracy, ""});
        const std::string why = readReports(c.socket.get(), events);
        if (stopping()) return;
        say(events, "gpsd at " + address.text() + " went away (" + why + "); trying again");
        if (events.status) events.status({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, why});
        saidUnavailable = true;
      } else if (!stopping() && !saidUnavailable) {
        const std::string why = c.socket ? "could not ask it to watch" : c.error;
        say(events, "gpsd at " + address.text() + " does not answer (" + why + "); trying again from time to time");
        if (events.status) events.status({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, why});
        saidUnavailable = true;
      }
      if (waitFor(-1, 0, wake.get(), retry) < 0) return;
      retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
    }
  }

  // Reads reports until the connection ends; returns why it ended.
  std::string readReports(int fd, Events& events) {
    std::string pending;
    bool skippingLongLine = false;
    char buffer[16 * 1024];
    for (;;) {
      const int ready = waitFor(fd, POLLIN, wake.get(), std::chrono::milliseconds(-1));
      if (ready < 0) return "stopped";
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) return "it closed the connection";
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return strerrorText(errno);
      }
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const auto newline = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, newline);
        if (!skippingLongLine) {
          if (pending.size() + piece.size() > kGpsdMaxLineBytes) {
            // A line past any report gpsd writes: drop it whole, keep memory bounded.
            pending.clear();
            skippingLongLine = true;
            malformed(events);
          } else {
            pending.append(piece);
          }
        }
        if (newline == std::string_view::npos) break;
        chunk.remove_prefix(newline + 1);
        if (!skippingLongLine) handleLine(pending, events);
        pending.clear();
        skippingLongLine = false;
      }
    }
  }

  void handleLine(std::string_view line, Events& events) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const GpsdLine decoded = readGpsdLine(line);
    switch (decoded.kind) {
      case GpsdLine::Kind::fix:
        if (events.fix) events.fix(decoded.fix);
        break;
      case GpsdLine::Kind::malformed:
        malformed(events);
        break;
      case GpsdLine::Kind::noFix:
      case GpsdLine::Kind::other:
        break;
    }
  }

  void malformed(Events& events) {
    ++malformedLines;
    if (malformedLines == nextMalformedReport) {
      nextMalformedReport *= 10;
      say(events, "gpsd at " + address.text() + " sent a line that is no report; " + std::to_string(malformedLines) +
                      " such line(s) dropped so far");
    }
  }

  static void say(Events& events, const std::string& line) {
    if (events.log) events.log(line);
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopRequested;
  }

  const GpsdAddress address;
  Descriptor wake;
  std::mutex mutex;
  bool stopRequested = false;  // guarded by mutex
  std::thread thread;
  std::uint64_t malformedLines = 0;  // feed thread only
  std::uint64_t nextMalformedReport = 1;
};

GpsdFeed::GpsdFeed(GpsdAddress address) : address_(std::move(address)) {}

GpsdFeed::~GpsdFeed() { stop(); }

std::string GpsdFeed::description() const { return "gpsd at " + address_.text(); }

void GpsdFeed::start(Events events) {
  stop();
  impl_ = std::make_unique<Impl>(address_);
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl, events = std::move(events)]() mutable {
    pthread_setname_np(pthread_self(), "murro-gpsd");
    impl->run(std::move(events));
  });
}

void GpsdFeed::stop() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopRequested = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

bool GpsdFeed::answers(const GpsdAddress& address, std::chrono::milliseconds timeout) {
  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return static_cast<bool>(connectTo(address, wake.get(), timeout).socket);
}

}  // namespace murro
