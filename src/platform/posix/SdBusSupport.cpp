/*
 * Helpers for a thread that owns an sd-bus connection. troubleOf and callErrorText turn a failed
 * call into a category and a text, and openBus connects. processUntil drives an exchange up to a
 * deadline. Mailbox and waitForWork let other threads hand jobs to the bus thread: a post writes
 * an eventfd counter that wakes the poll in waitForWork, and take drains it. Without an eventfd,
 * the wait falls back to polling every 50 ms.
 */
#include "platform/posix/SdBusSupport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace murro::sdbus {
namespace {

// Without an eventfd the thread cannot be woken and looks for work this often.
constexpr int kFallbackPollMs = 50;

int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  // Rounded up so a wait never ends before the deadline, e.g. 1.2 ms left gives 2. Past deadlines
  // give 0, and huge ones are capped at INT_MAX.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

Trouble troubleOf(const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) return Trouble::refused;
  if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Trouble::noService;
  }
  if (sd_bus_error_has_names(&error, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT)) return Trouble::noAnswer;
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_DISCONNECTED)) return Trouble::noBus;
  return Trouble::other;
}

// Takes sd-bus's negative return convention, e.g. -ENOENT.
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

std::string callErrorText(const sd_bus_error& error, int r) {
  // Prefers the error's message, then its name, then the errno text of r.
  if (error.message && *error.message) return error.message;
  if (error.name) return error.name;
  return errnoText(r);
}

int openBus(const std::optional<std::string>& address, sd_bus** out) {
  if (!address) return sd_bus_open_system(out);
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) return r;
  r = sd_bus_set_address(bus, address->c_str());
  // Marks the connection as a bus client, as the system bus connection is.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    // On any failure the half-made bus is released and *out is left unset.
    sd_bus_unref(bus);
    return r;
  }
  *out = bus;
  return 0;
}

bool processUntil(sd_bus* bus, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    // done is tested first, so a condition that already holds returns without touching the bus.
    if (done()) return true;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return done();
    // A positive result means a message was handled and more may be queued, so processing repeats
    // before any wait.
    if (r > 0) continue;
    // The wait is bounded by the time left, so the deadline holds; EINTR just loops.
    const int w = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    if (w < 0 && w != -EINTR) return done();
  }
}

// If eventfd fails, fd_ is -1 and every use of it is skipped.
Mailbox::Mailbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Mailbox::~Mailbox() {
  if (fd_ >= 0) ::close(fd_);
}

bool Mailbox::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  wake();
  return true;
}

void Mailbox::close() {
  // Jobs are moved out under the lock and destroyed on return, after the lock is released, so
  // their destructors never run under the mutex.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    // Wakes the bus thread so its next take sees closed.
    wake();
  }
}

std::deque<std::function<void()>> Mailbox::take(bool& closed) {
  if (fd_ >= 0) {
    std::uint64_t count;
    // Drains the counter before taking the jobs, so a post racing with this either lands in this
    // batch or writes the counter again afterwards; no wake is lost. The descriptor is
    // non-blocking, so an empty counter just fails the read.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed = closed_;
  return std::exchange(jobs_, {});
}

void Mailbox::wake() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // The counter accumulates, so several posts before a take cause only one wake.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void waitForWork(sd_bus* bus, const Mailbox& mailbox, std::optional<std::chrono::steady_clock::time_point> until) {
  pollfd fds[2];
  nfds_t count = 0;
  // -1 waits without limit until some source shortens it.
  int timeoutMs = -1;
  const auto shorten = [&](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
  if (mailbox.fd() >= 0) {
    fds[count++] = {mailbox.fd(), POLLIN, 0};
  } else {
    shorten(kFallbackPollMs);
  }
  if (until) shorten(millisecondsUntil(*until));
  if (bus) {
    const int fd = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    // Polls the bus socket for whatever events sd-bus currently wants.
    if (fd >= 0 && events >= 0) fds[count++] = {fd, static_cast<short>(events), 0};
    std::uint64_t busUntil = 0;
    // UINT64_MAX means sd-bus has no timeout. Otherwise it is an absolute CLOCK_MONOTONIC time in
    // microseconds.
    if (sd_bus_get_timeout(bus, &busUntil) >= 0 && busUntil != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowUsec =
          static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
      // Rounded up to whole milliseconds, e.g. 1500 µs left gives 2 ms.
      const std::uint64_t waitMs = busUntil > nowUsec ? (busUntil - nowUsec + 999) / 1000 : 0;
      shorten(static_cast<int>(std::min<std::uint64_t>(waitMs, INT_MAX)));
    }
  }
  ::poll(fds, count, timeoutMs);
}

}  // namespace murro::sdbus
