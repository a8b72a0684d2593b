#include "platform/sim/SimDispatch.h"

#include <cassert>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "platform/TimerOrder.h"

namespace murro {
namespace {

struct SimQueueState {
  explicit SimQueueState(std::string l) : label(std::move(l)) {}
  const std::string label;
  std::deque<std::function<void()>> pending;
  int running = 0;          // blocks of this queue on the call stack
  bool handleAlive = true;  // a dropped queue still runs what it was given
};

struct SimTimerEntry {
  SimTimerEntry(Date d, std::uint64_t s, std::shared_ptr<ISerialQueue> q, std::function<void()> b)
      : date(d), sequence(s), queue(std::move(q)), block(std::move(b)) {}
  const Date date;
  const std::uint64_t sequence;
  std::shared_ptr<ISerialQueue> queue;
  std::function<void()> block;
  TimerState state = TimerState::scheduled;
};

}  // namespace

struct SimDispatch::Impl {
  explicit Impl(std::shared_ptr<SimClock> c) : clock(std::move(c)) {}

  // Runs one block of `q` with the queue marked current, restoring whichever
  // queue was current before (a block may sync onto another queue).
  void runOne(SimQueueState& q, const std::function<void()>& block) {
    SimQueueState* previous = current;
    current = &q;
    ++q.running;
    block();
    --q.running;
    current = previous;
  }

  void sync(SimQueueState& q, const std::function<void()>& block) {
    if (q.running > 0) {
      // On a real queue this waits for itself forever; here it would run the
      // block in the middle of another block of the same queue.
      assert(!"sync onto a queue that is running a block");
      block();
      return;
    }
    // Only what was submitted before the sync runs ahead of it.
    for (std::size_t ahead = q.pending.size(); ahead > 0 && !q.pending.empty(); --ahead) {
      auto next = std::move(q.pending.front());
      q.pending.pop_front();
      runOne(q, next);
    }
    runOne(q, block);
  }

  std::shared_ptr<SimTimerEntry> schedule(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                          std::function<void()> block) {
    auto entry = std::make_shared<SimTimerEntry>(fireAt, nextSequence++, std::move(queue), std::move(block));
    timers.insert(entry);
    return entry;
  }

  static void cancel(const std::shared_ptr<SimTimerEntry>& entry, Impl* self) {
    if (entry->state != TimerState::scheduled) return;
    entry->state = TimerState::cancelled;
    if (self) self->timers.erase(entry);
    // Moved out first: releasing the captures may reenter the dispatch.
    auto block = std::move(entry->block);
    auto queue = std::move(entry->queue);
  }

  // Takes the earliest item if it is due by `limit` and posts it to its queue.
  bool fireNext(Date limit) {
    if (timers.empty()) return false;
    auto entry = *timers.begin();
    if (entry->date > limit) return false;
    timers.erase(timers.begin());
    if (entry->date > clock->now()) clock->set(entry->date);
    ++fired;
    auto queue = std::move(entry->queue);
    queue->async([entry] {
      if (entry->state != TimerState::scheduled) return;
      entry->state = TimerState::started;
      auto block = std::move(entry->block);
      block();
    });
    return true;
  }

  std::size_t runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
      bool progressed = false;
      // Indexes, not iterators: blocks may create queues as they run.
      for (std::size_t i = 0; i < queues.size(); ++i) {
        auto q = queues[i];
        if (q->running > 0 || q->pending.empty()) continue;
        auto block = std::move(q->pending.front());
        q->pending.pop_front();
        runOne(*q, block);
        ++ran;
        progressed = true;
      }
      if (progressed) continue;
      if (fireNext(clock->now())) continue;
      for (std::size_t i = 0; i < idleSources.size(); ++i) {
        auto source = idleSources[i];
        if (source()) progressed = true;
      }
      if (!progressed) break;
    }
    std::erase_if(queues, [](const std::shared_ptr<SimQueueState>& q) {
      return !q->handleAlive && q->pending.empty() && q->running == 0;
    });
    return ran;
  }

  const std::shared_ptr<SimClock> clock;
  std::vector<std::shared_ptr<SimQueueState>> queues;  // creation order
  SimQueueState* current = nullptr;
  std::set<std::shared_ptr<SimTimerEntry>, EarlierTimer> timers;
  std::uint64_t nextSequence = 0;
  std::size_t fired = 0;
  std::vector<std::function<bool()>> idleSources;
  std::shared_ptr<ISerialQueue> main;
};

namespace {

class SimSerialQueue final : public ISerialQueue, public std::enable_shared_from_this<SimSerialQueue> {
 public:
  SimSerialQueue(std::shared_ptr<SimQueueState> state, std::weak_ptr<SimDispatch::Impl> dispatch)
      : state_(std::move(state)), dispatch_(std::move(dispatch)) {}
  ~SimSerialQueue() override { state_->handleAlive = false; }

  const std::string& label() const override { return state_->label; }
  void async(std::function<void()> block) override {
    if (!dispatch_.expired()) state_->pending.push_back(std::move(block));
  }
  void sync(const std::function<void()>& block) override {
    if (auto dispatch = dispatch_.lock()) {
      dispatch->sync(*state_, block);
    } else {
      // Nothing drains a queue of a discarded simulation; the caller still
      // gets its block run rather than silently skipped.
      block();
    }
  }
  void asyncAfter(Date deadline, std::function<void()> block) override {
    if (auto dispatch = dispatch_.lock()) dispatch->schedule(deadline, shared_from_this(), std::move(block));
  }
  bool isCurrent() const override {
    auto dispatch = dispatch_.lock();
    return dispatch && dispatch->current == state_.get();
  }

 private:
  const std::shared_ptr<SimQueueState> state_;
  const std::weak_ptr<SimDispatch::Impl> dispatch_;
};

class SimTimer final : public ITimer {
 public:
  SimTimer(std::shared_ptr<SimTimerEntry> entry, std::weak_ptr<SimDispatch::Impl> dispatch)
      : entry_(std::move(entry)), dispatch_(std::move(dispatch)) {}
  void cancel() override { SimDispatch::Impl::cancel(entry_, dispatch_.lock().get()); }
  bool isValid() const override { return entry_->state == TimerState::scheduled; }

 private:
  const std::shared_ptr<SimTimerEntry> entry_;
  const std::weak_ptr<SimDispatch::Impl> dispatch_;
};

}  // namespace

SimDispatch::SimDispatch(std::shared_ptr<SimClock> clock) : impl_(std::make_shared<Impl>(std::move(clock))) {
  impl_->main = makeSerialQueue("main");
}

SimDispatch::~SimDispatch() {
  // Pending work is dropped with the simulation. Moved out before it is
  // destroyed, since the captures may hold queues that call back in here.
  auto queues = std::move(impl_->queues);
  auto timers = std::move(impl_->timers);
  auto sources = std::move(impl_->idleSources);
  auto main = std::move(impl_->main);
  impl_.reset();
}

std::shared_ptr<ISerialQueue> SimDispatch::makeSerialQueue(const std::string& label) {
  auto state = std::make_shared<SimQueueState>(label);
  impl_->queues.push_back(state);
  return std::make_shared<SimSerialQueue>(std::move(state), impl_);
}

std::shared_ptr<ISerialQueue> SimDispatch::mainQueue() { return impl_->main; }

std::shared_ptr<ITimer> SimDispatch::scheduleTimer(Date fireAt, std::shared_ptr<ISerialQueue> queue,
                                                   std::function<void()> block) {
  return std::make_shared<SimTimer>(impl_->schedule(fireAt, std::move(queue), std::move(block)), impl_);
}

std::size_t SimDispatch::runUntilIdle() { return impl_->runUntilIdle(); }

std::optional<Date> SimDispatch::nextDueDate() const {
  if (impl_->timers.empty()) return std::nullopt;
  return (*impl_->timers.begin())->date;
}

std::size_t SimDispatch::advanceTo(Date target) {
  const std::size_t firedBefore = impl_->fired;
  // Work queued before time moves runs at the time it was queued.
  impl_->runUntilIdle();
  while (impl_->fireNext(target)) impl_->runUntilIdle();
  if (target > impl_->clock->now()) impl_->clock->set(target);
  return impl_->fired - firedBefore;
}

std::size_t SimDispatch::advanceBy(std::chrono::microseconds delta) { return advanceTo(impl_->clock->now() + delta); }

void SimDispatch::addIdleSource(std::function<bool()> runOnce) { impl_->idleSources.push_back(std::move(runOnce)); }

}  // namespace murro
