#include "platform/posix/PosixDispatch.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/TimerOrder.h"

namespace murro {

Date PosixClock::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

namespace {

class Worker;

// The queue whose block the calling thread is running, for isCurrent().
thread_local const Worker* tCurrentWorker = nullptr;

// The thread behind one serial queue. It outlives the queue handle while it
// still has blocks to run, so work submitted just before a component lets go
// of its queue is not lost; the dispatch joins it once it has finished.
class Worker {
 public:
  static std::shared_ptr<Worker> start(std::string label) {
    auto worker = std::make_shared<Worker>(std::move(label));
    // The thread keeps its worker alive: if it ever has to be detached (see
    // join) it must not outlive the state it reads.
    std::lock_guard<std::mutex> threadLock(worker->threadMutex_);
    worker->thread_ = std::thread([worker] { worker->loop(); });
    return worker;
  }
  explicit Worker(std::string label) : label_(std::move(label)) {}

  // False when the queue no longer runs anything (the dispatch shut down).
  bool post(std::function<void()> block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return false;
      pending_.push_back(std::move(block));
    }
    wake_.notify_one();
    return true;
  }

  // Runs `block` on this queue and waits for it. When the queue has shut down
  // the block runs on the caller instead: the worker has exited, so the block
  // still runs alone, and a caller waiting for a value is never left hanging.
  void sync(const std::function<void()>& block) {
    if (tCurrentWorker == this) {
      assert(!"sync onto the queue the caller is running on would wait for itself");
      block();
      return;
    }
    bool done = false;
    const bool queued = post([this, &block, &done] {
      block();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done = true;
      }
      settled_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued) settled_.wait(lock, [&] { return done || exited_; });
    if (done) return;
    settled_.wait(lock, [&] { return exited_; });
    lock.unlock();
    block();
  }

  bool isCurrent() const { return tCurrentWorker == this; }

  // The handle is gone: run what is already queued, then end the thread.
  // Nobody waits for a retired queue, so its thread is detached rather than
  // left for a join that may never come (the installed platform lives until
  // the process ends); the thread keeps its worker alive by itself.
  void retire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retiring_ = true;
    }
    wake_.notify_one();
    std::lock_guard<std::mutex> threadLock(threadMutex_);
    if (thread_.joinable()) thread_.detach();
  }

  // The dispatch is going away: finish the running block, drop the rest.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
  }

  // The dispatch is being shut down by the block this queue is running: the
  // queue runs nothing more, but that block goes on until the shutdown has
  // joined the other queues. A block of another queue waiting in sync() for
  // this one would wait for a thread that waits for it; counted as exited
  // now, its waiters run their blocks themselves, as on any queue that has.
  void abandonFromItsOwnBlock() { runNoMore(); }

  bool hasExited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exited_;
  }

  // A thread cannot join itself; that happens only when the last reference to
  // the dispatch is dropped by one of its own blocks, and the thread is then
  // about to leave its loop anyway. The thread is taken out under the lock
  // but joined outside it: the block it is finishing may drop the last handle
  // of its own queue, and retire() then takes the same lock on that thread.
  void join() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> threadLock(threadMutex_);
      thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }

 private:
  void loop() {
    // Linux limits thread names to 15 characters; the prefix is what tells
    // queues apart in a debugger.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    // The SDK works in the background of a host's process: a queue woken by
    // a host thread (an event recorded, a block dispatched) waits for the
    // next scheduling point instead of preempting that thread on its core.
    // Without this the woken queue ran first, and a write() that only
    // enqueues cost the caller the queue's whole block.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    for (;;) {
      std::function<void()> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopped_ || retiring_ || !pending_.empty(); });
        if (stopped_ || pending_.empty()) break;
        block = std::move(pending_.front());
        pending_.pop_front();
      }
      tCurrentWorker = this;
      block();
      block = nullptr;  // captures are released while the queue is still current
      tCurrentWorker = nullptr;
    }
    runNoMore();
  }

  // Takes no more work, drops what waits and lets every caller waiting in
  // sync() go on: the queue counts as exited.
  void runNoMore() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      exited_ = true;
      dropped.swap(pending_);
    }
    settled_.notify_all();
    // Destroyed outside the lock: a dropped block's captures may post to queues.
  }

  const std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // work arrived, or the worker must stop
  std::condition_variable settled_;  // a sync block ran, or the worker exited
  std::deque<std::function<void()>> pending_;
  bool retiring_ = false;
  bool stopped_ = false;
  bool exited_ = false;
  std::mutex threadMutex_;  // join and detach come from different threads
  std::thread thread_;
};

// One pending timer or delayed block. The block is touched only by whoever
// wins the move out of `scheduled`: the queue about to run it or a canceller.
struct TimerEntry {
  TimerEntry(Date d, std::uint64_t s, std::shared_ptr<ISerialQueue> q, std::function<void()> b)
      : date(d), sequence(s), queue(std::move(q)), block(std::move(b)) {}

  void runUnlessCancelled() {
    auto expected = TimerState::scheduled;
    if (!state.compare_exchange_strong(expected, TimerState::started)) return;
    auto run = std::move(block);
    run();
  }

  // True when this call cancelled it.
  bool cancel() {
    auto expected = TimerState::scheduled;
    if (!state.compare_exchange_strong(expected, TimerState::cancelled)) return false;
    block = nullptr;
    return true;
  }

  const Date date;
  const std::uint64_t sequence;
  std::shared_ptr<ISerialQueue> queue;  // guarded by the dispatch's timer mutex
  std::function<void()> block;
  std::atomic<TimerState> state{TimerState::scheduled};
};

}  // namespace

struct PosixDispatch::Impl {
  explicit Impl(std::shared_ptr<IClock> c) : clock(std::move(c)) {
    // The kernel wakes the timer thread at its next timer and when the wall
    // clock is set (NTP, suspend, an administrator), so an idle SDK does not
    // poll the clock. Without the descriptors it falls back to bounded waits.
    timerFd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timerFd < 0 || wakeFd < 0) closeDescriptors();
  }
  ~Impl() { closeDescriptors(); }

  void closeDescriptors() {
    if (timerFd >= 0) close(timerFd);
    if (wakeFd >= 0) close(wakeFd);
    timerFd = wakeFd = -1;
  }

  std::shared_ptr<Worker> startWorker(const std::string& label) {
    // Queues come and go with the components that own them; join the threads
    // of those that have finished so they do not pile up. Joined outside the
    // lock: a thread still finishing may make a queue of its own on the way out.
    std::vector<std::shared_ptr<Worker>> finished;
    std::shared_ptr<Worker> worker;
    {
      std::lock_guard<std::mutex> lock(workersMutex);
      std::erase_if(workers, [&finished](const std::shared_ptr<Worker>& w) {
        if (!w->hasExited()) return false;
        finished.push_back(w);
        return true;
      });
      worker = Worker::start(label);
      workers.push_back(worker);
    }
    for (const auto& w : finished) w->join();
    return worker;
  }

  std::shared_ptr<TimerEntry> schedule(Date fireAt, std::shared_ptr<ISerialQueue> queue, std::function<void()> block) {
    std::unique_lock<std::mutex> lock(timerMutex);
    auto entry = std::make_shared<TimerEntry>(fireAt, nextSequence++, std::move(queue), std::move(block));
    if (timerStopping) {
      // Nothing will ever fire it; it reads as a timer that was cancelled.
      entry->cancel();
      auto released = std::move(entry->queue);
      lock.unlock();
      return entry;
    }
    const auto inserted = timers.insert(entry).first;
    const bool earliest = inserted == timers.begin();
    lock.unlock();
    if (earliest) wakeTimerThread();
    return entry;
  }

  void cancel(const std::shared_ptr<TimerEntry>& entry) {
    if (!entry->cancel()) return;
    std::shared_ptr<ISerialQueue> released;
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      timers.erase(entry);
      released = std::move(entry->queue);
    }
  }

  void startTimerThread() {
    timerThread = std::thread([this] { timerLoop(); });
  }

  // Whatever it says (an expiry, a wake-up, or ECANCELED: the wall clock was
  // set), the loop goes back to compare the timers with the clock.
  static void drain(int fd) {
    std::uint64_t count = 0;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  void wakeTimerThread() {
    if (wakeFd >= 0) {
      const std::uint64_t one = 1;
      // Only fails when the counter is already huge: the thread is due to wake anyway.
      [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }
    timerWake.notify_one();
  }

  // Arms the timer descriptor for `first` on the platform clock, through the
  // system's real-time clock (the platform clock may be another), cancelled
  // by any step of the real-time clock. False when it could not.
  bool armFor(Date first) {
    const auto ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(first - clock->now());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t due = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + ahead.count();
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(due / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long>(due % 1000000000);
    return timerfd_settime(timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) == 0;
  }

  // Sleeps until the descriptor fires, the clock is set or wakeTimerThread().
  // REQUIRES: `lock` held; it is released while sleeping.
  void sleepUntil(std::unique_lock<std::mutex>& lock, std::optional<Date> first) {
    if (timerFd < 0 || (first && !armFor(*first))) {
      // Waits are bounded so a wall-clock step delays a timer by at most
      // this much rather than by the size of the step.
      auto wait = std::chrono::microseconds(std::chrono::seconds(1));
      if (first) wait = std::min<std::chrono::microseconds>(*first - clock->now(), wait);
      timerWake.wait_for(lock, wait);
      return;
    }
    if (!first) {
      const itimerspec off{};
      timerfd_settime(timerFd, 0, &off, nullptr);
    }
    lock.unlock();
    pollfd fds[2] = {{timerFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0) {
      if (fds[0].revents & POLLIN) drain(timerFd);
      if (fds[1].revents & POLLIN) drain(wakeFd);
    }
    lock.lock();
  }

  void timerLoop() {
    pthread_setname_np(pthread_self(), "murro-timers");
    std::unique_lock<std::mutex> lock(timerMutex);
    while (!timerStopping) {
      if (timers.empty()) {
        sleepUntil(lock, std::nullopt);
        continue;
      }
      const Date now = clock->now();
      const Date first = (*timers.begin())->date;
      if (first > now) {
        sleepUntil(lock, first);
        continue;
      }
      std::vector<std::pair<std::shared_ptr<ISerialQueue>, std::shared_ptr<TimerEntry>>> due;
      while (!timers.empty() && (*timers.begin())->date <= now) {
        auto entry = *timers.begin();
        timers.erase(timers.begin());
        due.emplace_back(std::move(entry->queue), std::move(entry));
      }
      lock.unlock();
      for (auto& [queue, entry] : due) {
        if (queue) queue->async([entry = std::move(entry)] { entry->runUnlessCancelled(); });
      }
      due.clear();
      lock.lock();
    }
  }

  void shutdown() {
    std::set<std::shared_ptr<TimerEntry>, EarlierTimer> abandoned;
    std::vector<std::shared_ptr<ISerialQueue>> released;
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      if (timerStopping) return;
      timerStopping = true;
      abandoned.swap(timers);
      for (const auto& entry : abandoned) released.push_back(std::move(entry->queue));
    }
    wakeTimerThread();
    if (timerThread.joinable()) {
      if (timerThread.get_id() == std::this_thread::get_id()) {
        timerThread.detach();
      } else {
        timerThread.join();
      }
    }
    for (const auto& entry : abandoned) entry->cancel();
    abandoned.clear();
    released.clear();

    std::vector<std::shared_ptr<Worker>> all;
    {
      std::lock_guard<std::mutex> lock(workersMutex);
      all = workers;
    }
    for (const auto& w : all) w->stop();
    for (const auto& w : all)
      if (w->isCurrent()) w->abandonFromItsOwnBlock();
    for (const auto& w : all) w->join();
    std::lock_guard<std::mutex> lock(workersMutex);
    workers.clear();
  }

  const std::shared_ptr<IClock> clock;

  std::mutex workersMutex;
  std::vector<std::shared_ptr<Worker>> workers;

  std::mutex timerMutex;
  int timerFd = -1;                   // fires at the earliest timer, or when the wall clock is set
  int wakeFd = -1;                    // a new earliest timer, or shutdown
  std::condition_variable timerWake;  // the same, when the descriptors could not be made
  std::set<std::shared_ptr<TimerEntry>, EarlierTimer> timers;
  std::uint64_t nextSequence = 0;
  bool timerStopping = false;
  std::thread timerThread;

  std::shared_ptr<ISerialQueue> main;
};

namespace {

class PosixSerialQueue final : public ISerialQueue, public std::enable_shared_from_this<PosixSerialQueue> {
 public:
  PosixSerialQueue(std::string label, std::shared_ptr<Worker> worker, std::weak_ptr<PosixDispatch::Impl> dispatch)
      : label_(std::move(label)), worker_(std::move(worker)), dispatch_(std::move(dispatch)) {}
  ~PosixSerialQueue() override { worker_->retire(); }

  const std::string& label() const override { return label_; }
  void async(std::function<void()> block) override { worker_->post(std::move(block)); }
  void sync(const std::function<void()>& block) override { worker_->sync(block); }
  void asyncAfter(Date deadline, std::function<void()> block) override {
    if (auto dispatch = dispatch_.lock()) {
      if (deadline <= dispatch->clock->now()) {
        async(std::move(block));
      } else {
        // The pending entry keeps the queue alive until it fires.
        dispatch->schedule(deadline, shared_from_this(), std::move(block));
      }
    }
  }
  bool isCurrent() const override { return worker_->isCurrent(); }

 private:
  const std::string label_;
  const std::shared_ptr<Worker> worker_;
  const std::weak_ptr<PosixDispatch::Impl> dispatch_;
};

class PosixTimer final : public ITimer {
 public:
  PosixTimer(std::shared_ptr<TimerEntry> entry, std::weak_ptr<PosixDispatch::Impl> dispatch)
      : entry_(std::move(entry)), dispatch_(std::move(dispatch)) {}

  void cancel() override {
    if (auto dispatch = dispatch_.lock()) {
      dispatch->cancel(entry_);
    } else {
      entry_->cancel();
    }
  }
  bool isValid() const override { return entry_->state.load() == TimerState::scheduled; }

 private:
  const std::shared_ptr<TimerEntry> entry_;
  const std::weak_ptr<PosixDispatch::Impl> dispatch_;
};

}  // namespace

PosixDispatch::PosixDispatch(std::shared_ptr<IClock> clock) : impl_(std::make_shared<Impl>(std::move(clock))) {
  impl_->startTimerThread();
  impl_->main = std::make_shared<PosixSerialQueue>("main", impl_->startWorker("main"), impl_);
}

PosixDispatch::~PosixDispatch() {
  impl_->shutdown();
  impl_->main.reset();
}

std::shared_ptr<ISerialQueue> PosixDispatch::makeSerialQueue(const std::string& label) {
  return std::make_shared<PosixSerialQueue>(label, impl_->startWorker(label), impl_);
}

std::shared_ptr<ISerialQueue> PosixDispatch::mainQueue() { return impl_->main; }

std::shared_ptr<ITimer> PosixDispatch::scheduleTimer(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                                     std::function<void()> block) {
  return std::make_shared<PosixTimer>(impl_->schedule(fireAt, std::move(queue), std::move(block)), impl_);
}

}  // namespace murro
