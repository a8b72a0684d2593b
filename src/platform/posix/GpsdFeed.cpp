#include "platform/posix/GpsdFeed.h"

#include "base/Backoff.h"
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
#include <optional>
#include <thread>
#include <utility>

namespace murro {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::seconds kLongestRetry{60};
// What gpsd is asked for: every report as JSON, nothing raw.
constexpr std::string_view kWatch = "?WATCH={\"enable\":true,\"json\":true};\n";
// With no client watching, gpsd lets the receiver power down.
constexpr std::string_view kUnwatch = "?WATCH={\"enable\":false};\n";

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
  std::string error;   // why not, when the socket is empty
  bool woken = false;  // given up because `wake` was signalled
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
      result.woken = true;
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
  using Clock = std::chrono::steady_clock;

  Impl(GpsdAddress a, Options o)
      : address(std::move(a)),
        options(o),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        backoff(options.firstRetry, kLongestRetry) {}

  void run(Events events) {
    auto retryAt = Clock::now();
    for (;;) {
      const std::optional<bool> want = wanted();
      if (!want) return;
      if (!connection) {
        // Resting needs no connection: one is made when fixes are wanted again.
        if (!*want) {
          waitFor(-1, 0, wake.get(), std::chrono::milliseconds(-1));
          continue;
        }
        if (const auto now = Clock::now(); now < retryAt) {
          waitFor(-1, 0, wake.get(), std::chrono::ceil<std::chrono::milliseconds>(retryAt - now));
          continue;
        }
        Connected c = connectTo(address, wake.get(), kConnectTimeout);
        if (!c.socket) {
          if (c.woken) continue;
          failed(events, c.error, false);
          retryAt = Clock::now() + backoff.next();
          continue;
        }
        connection = std::move(c.socket);
        asked.reset();
        heardOnConnection = false;
        pending.clear();
        skippingLongLine = false;
      }
      if (asked != *want) {
        if (!sendAll(connection.get(), *want ? kWatch : kUnwatch, wake.get())) {
          endConnection(events, "could not ask it to watch", false);
          retryAt = Clock::now() + backoff.next();
          continue;
        }
        asked = *want;
        // Silence is measured from the asking: a watch just enabled owes nothing yet.
        lastReport = Clock::now();
      }
      const Ending ending = readReports(events, *want);
      if (ending.woken) continue;
      if (!*want && !ending.silent) {
        // gpsd drops a client that watches nothing after a while; that is no
        // outage, and the next take connects again.
        connection.reset();
        continue;
      }
      endConnection(events, ending.why, ending.silent);
      retryAt = Clock::now() + backoff.next();
    }
  }

  struct Ending {
    bool woken = false;  // stop() or setWatching(): look again
    bool silent = false;
    std::string why;
  };

  // Reads reports until the connection ends, a watching connection stays
  // silent too long, or the feed is woken. Fixes reach the receiver only
  // while watching; while resting, what gpsd still sends is read and dropped
  // so that its lines stay whole.
  Ending readReports(Events& events, bool watching) {
    char buffer[16 * 1024];
    for (;;) {
      auto timeout = std::chrono::milliseconds(-1);
      if (watching) {
        const auto left = lastReport + options.silenceLimit - Clock::now();
        timeout = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
      }
      const int ready = waitFor(connection.get(), POLLIN, wake.get(), timeout);
      if (ready < 0) return {true, false, ""};
      if (ready == 0)
        return {false, true,
                "no report for " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(options.silenceLimit).count()) + " s"};
      const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (n == 0) return {false, false, "it closed the connection"};
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {false, false, strerrorText(errno)};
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
        if (!skippingLongLine) handleLine(pending, events, watching);
        pending.clear();
        skippingLongLine = false;
      }
    }
  }

  void handleLine(std::string_view line, Events& events, bool watching) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const GpsdLine decoded = readGpsdLine(line);
    if (decoded.kind == GpsdLine::Kind::malformed) {
      malformed(events);
      return;
    }
    // Braces around anything are no report: only what names its class
    // shows that gpsd is there and talking.
    if (decoded.kind != GpsdLine::Kind::other || line.find("\"class\":\"") != std::string_view::npos) heard(events);
    if (decoded.kind == GpsdLine::Kind::fix && watching && events.fix) events.fix(decoded.fix);
  }

  // A report arrived: gpsd is there. Said once, and again only after an outage.
  void heard(Events& events) {
    lastReport = Clock::now();
    if (heardOnConnection) return;
    heardOnConnection = true;
    backoff.reset();
    outage = false;
    if (saidConnected) return;
    saidConnected = true;
    say(events, "gpsd at " + address.text() + ": connected, watching for fixes");
    if (events.status) events.status({FeedStatus::Kind::available, AccuracyAuthorization::fullAccuracy, ""});
  }

  void endConnection(Events& events, const std::string& why, bool silent) {
    connection.reset();
    asked.reset();
    failed(events, why, silent);
  }

  // An attempt failed or a connection ended. One outage is said once,
  // however many attempts it takes; a gpsd that answered and then fell
  // silent is only reconnected, with a thinned line.
  void failed(Events& events, const std::string& why, bool silent) {
    if (silent && heardOnConnection) {
      if (++silences == nextSilenceReport) {
        nextSilenceReport *= 10;
        say(events, "gpsd at " + address.text() + ": " + why + " while watching; connecting again (" +
                        std::to_string(silences) + " time(s) so far)");
      }
      return;
    }
    if (outage) return;
    outage = true;
    say(events, saidConnected
                    ? "gpsd at " + address.text() + " went away (" + why + "); trying again"
                    : "gpsd at " + address.text() + " does not answer (" + why + "); trying again from time to time");
    saidConnected = false;
    if (events.status) events.status({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, why});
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

  // Whether fixes are wanted; none when stopping. Clears the wake-up first,
  // so a change made after this read wakes the next wait.
  std::optional<bool> wanted() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wake.get(), &count, sizeof count);
    std::lock_guard<std::mutex> lock(mutex);
    if (stopRequested) return std::nullopt;
    return watching;
  }

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  const GpsdAddress address;
  const Options options;
  Descriptor wake;
  std::mutex mutex;
  bool stopRequested = false;  // guarded by mutex
  bool watching = true;        // guarded by mutex
  std::thread thread;

  // The feed's thread only.
  Descriptor connection;
  std::optional<bool> asked;  // what the connection was last asked: watch or not
  bool heardOnConnection = false;
  Clock::time_point lastReport;
  std::string pending;  // the line being read
  bool skippingLongLine = false;
  Backoff backoff;
  bool outage = false;         // said, and not over yet
  bool saidConnected = false;  // since the last outage
  std::uint64_t silences = 0;
  std::uint64_t nextSilenceReport = 1;
  std::uint64_t malformedLines = 0;
  std::uint64_t nextMalformedReport = 1;
};

GpsdFeed::GpsdFeed(GpsdAddress address) : GpsdFeed(std::move(address), Options{}) {}

GpsdFeed::GpsdFeed(GpsdAddress address, Options options) : address_(std::move(address)), options_(options) {}

GpsdFeed::~GpsdFeed() { stop(); }

std::string GpsdFeed::description() const { return "gpsd at " + address_.text(); }

void GpsdFeed::start(Events events) {
  stop();
  impl_ = std::make_unique<Impl>(address_, options_);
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
  impl_->signal();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

void GpsdFeed::setWatching(bool watching) {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->watching == watching) return;
    impl_->watching = watching;
  }
  impl_->signal();
}

bool GpsdFeed::answers(const GpsdAddress& address, std::chrono::milliseconds timeout) {
  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return static_cast<bool>(connectTo(address, wake.get(), timeout).socket);
}

}  // namespace murro
