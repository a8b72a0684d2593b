#include "platform/posix/SdBusSupport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace murro::sdbus {
namespace {

// Without an eventfd the thread cannot be woken and looks for work this often.
constexpr int kFallbackPollMs = 50;

int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

std::string callErrorText(const sd_bus_error& error, int r) {
  if (error.message && *error.message) return error.message;
  if (error.name) return error.name;
  return errnoText(r);
}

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
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    wake();
  }
}

std::deque<std::function<void()>> Mailbox::take(bool& closed) {
  if (fd_ >= 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed = closed_;
  return std::exchange(jobs_, {});
}

void Mailbox::wake() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void waitForWork(sd_bus* bus, const Mailbox& mailbox, std::optional<std::chrono::steady_clock::time_point> until) {
  pollfd fds[2];
  nfds_t count = 0;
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
    if (fd >= 0 && events >= 0) fds[count++] = {fd, static_cast<short>(events), 0};
    std::uint64_t busUntil = 0;
    if (sd_bus_get_timeout(bus, &busUntil) >= 0 && busUntil != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowUsec =
          static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
      const std::uint64_t waitMs = busUntil > nowUsec ? (busUntil - nowUsec + 999) / 1000 : 0;
      shorten(static_cast<int>(std::min<std::uint64_t>(waitMs, INT_MAX)));
    }
  }
  ::poll(fds, count, timeoutMs);
}

}  // namespace murro::sdbus
