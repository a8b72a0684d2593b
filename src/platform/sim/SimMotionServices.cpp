/*
 * Simulates motion sensors deterministically from a seed: time is cut into fixed slots, and each
 * slot's activity, cadence, floors and confidence are drawn by hashing the seed, a stream constant
 * and the slot index, so the same seed and dates always give the same answers. Model holds the
 * seed and availability under its mutex and is shared by the four sensor objects the factory
 * methods build. Queries post their answer to a queue, while live updates go through Ticker, which
 * schedules one dispatch timer per tick and lets each tick name the next date. Every computation
 * reads the seed afresh, so setSeed changes later answers and the next ticks of running streams.
 */
#include "platform/sim/SimMotionServices.h"

#include <algorithm>
#include <cmath>

namespace murro {
namespace {

enum class SlotActivity { still, walking, running, automotive, cycling };

// Pedometer and activity queries clip their start to this long before their end.
constexpr double kHistorySeconds = 7 * 86400.0;  // phones keep a week of motion history

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Mixing the stream in before the index gives different streams different draws for the same seed
// and slot; a negative index such as -1 is converted to unsigned like any other.
std::uint64_t hashOf(std::uint64_t seed, std::uint64_t stream, std::int64_t index) {
  return mix(mix(seed ^ mix(stream)) ^ static_cast<std::uint64_t>(index));
}

// A draw in [0, 1).
double unit(std::uint64_t seed, std::uint64_t stream, std::int64_t index) {
  // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53, so the result is
  // never 1.
  return static_cast<double>(hashOf(seed, stream, index) >> 11) / 9007199254740992.0;
}

constexpr std::uint64_t kActivityStream = 0xA11CE;
constexpr std::uint64_t kConfidenceStream = 0xC0F1DE;
constexpr std::uint64_t kCadenceStream = 0x57E95;
constexpr std::uint64_t kFloorsUpStream = 0xF100A;
constexpr std::uint64_t kFloorsDownStream = 0xF100D;
constexpr std::uint64_t kAltitudeStream = 0xA1717;
constexpr std::uint64_t kMotionStream = 0x3071;

// floor, not truncation, so a date just before the epoch falls in slot -1 rather than slot 0.
std::int64_t slotOf(Date d) {
  return static_cast<std::int64_t>(std::floor(unixSeconds(d) / SimMotionServices::kActivitySlotSeconds));
}
Date slotStart(std::int64_t slot) {
  return dateFromUnixSeconds(static_cast<double>(slot) * SimMotionServices::kActivitySlotSeconds);
}
// Rounded to whole microseconds, so plus(d, 0.1) moves d by 100000 microseconds.
Date plus(Date d, double seconds) { return d + std::chrono::microseconds(std::llround(seconds * 1e6)); }

// The thresholds split [0, 1) into still 60%, walking 20%, running 4%, automotive 10% and cycling
// 6% of slots.
SlotActivity activityOfSlot(std::uint64_t seed, std::int64_t slot) {
  const double u = unit(seed, kActivityStream, slot);
  if (u < 0.60) return SlotActivity::still;
  if (u < 0.80) return SlotActivity::walking;
  if (u < 0.84) return SlotActivity::running;
  if (u < 0.94) return SlotActivity::automotive;
  return SlotActivity::cycling;
}

// Walking gives 1.6 to 2.0 steps per second, running 2.6 to 2.9, and every other activity none.
double cadenceOfSlot(std::uint64_t seed, std::int64_t slot) {  // steps per second
  switch (activityOfSlot(seed, slot)) {
    case SlotActivity::walking:
      return 1.6 + 0.4 * unit(seed, kCadenceStream, slot);
    case SlotActivity::running:
      return 2.6 + 0.3 * unit(seed, kCadenceStream, slot);
    default:
      return 0;
  }
}

double strideOfSlot(std::uint64_t seed, std::int64_t slot) {  // metres per step
  return activityOfSlot(seed, slot) == SlotActivity::running ? 1.15 : 0.72;
}

// Floors climbed over a whole slot: only some walks take stairs.
double floorsOfSlot(std::uint64_t seed, std::uint64_t stream, std::int64_t slot) {
  if (activityOfSlot(seed, slot) != SlotActivity::walking) return 0;
  const double u = unit(seed, stream, slot);
  // Only draws below 0.3 climb, giving 1 + floor(u * 10): u = 0.05 gives 1 floor and u = 0.25
  // gives 3.
  return u < 0.3 ? 1.0 + std::floor(u * 10) : 0;
}

MotionActivitySample sampleForSlot(std::uint64_t seed, std::int64_t slot, Date start) {
  MotionActivitySample s;
  s.startDate = start;
  switch (activityOfSlot(seed, slot)) {
    case SlotActivity::still:
      s.stationary = true;
      break;
    case SlotActivity::walking:
      s.walking = true;
      break;
    case SlotActivity::running:
      s.running = true;
      break;
    case SlotActivity::automotive:
      s.automotive = true;
      break;
    case SlotActivity::cycling:
      s.cycling = true;
      break;
  }
  const double c = unit(seed, kConfidenceStream, slot);
  // Below 0.15 is low, below 0.4 is medium and the rest is high, drawn from its own stream so
  // confidence does not follow activity.
  s.confidence = c < 0.15 ? MotionActivityConfidence::low
                          : (c < 0.4 ? MotionActivityConfidence::medium : MotionActivityConfidence::high);
  return s;
}

// Built for the error argument of handlers when the availability flag of the asked-for service is
// off.
MotionError notAvailable(const std::string& what) {
  return MotionError{kMotionNotAvailableCode, what + " is not available on this device"};
}

// One running update stream: calls `tick` on a queue at the planned dates,
// each tick naming the next date (or none to end). Stopping or restarting
// makes pending ticks of the old stream do nothing.
class Ticker : public std::enable_shared_from_this<Ticker> {
 public:
  using Tick = std::function<std::optional<Date>(Date planned)>;
  explicit Ticker(std::shared_ptr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}
  // Stopping on destruction cancels the pending timer, so the dispatch does not keep the stream's
  // queue and handler.
  ~Ticker() { stop(); }

  // Cancels the old timer and bumps the generation before scheduling, so a tick of the previous
  // stream already queued finds a stale generation and returns.
  void start(std::shared_ptr<ISerialQueue> queue, Date first, Tick tick) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timer_) timer_->cancel();
    ++generation_;
    queue_ = std::move(queue);
    tick_ = std::make_shared<Tick>(std::move(tick));
    scheduleLocked(first);
  }

  // Bumping the generation also voids a tick that has been posted to its queue but not yet run,
  // which cancelling the timer alone may not reach.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    if (timer_) timer_->cancel();
    timer_.reset();
    tick_.reset();
  }

 private:
  // The callback holds only a weak pointer, so a destroyed Ticker makes it do nothing; it carries
  // the generation and planned date current when it was scheduled.
  void scheduleLocked(Date at) {
    timer_ = dispatch_->scheduleTimer(at, queue_, [weak = weak_from_this(), generation = generation_, at] {
      if (auto self = weak.lock()) self->fire(generation, at);
    });
  }

  void fire(std::uint64_t generation, Date planned) {
    std::shared_ptr<Tick> tick;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (generation != generation_ || !tick_) return;
      tick = tick_;
    }
    // The handler runs unlocked: it may stop or restart this very stream.
    const std::optional<Date> next = (*tick)(planned);
    std::lock_guard<std::mutex> lock(mutex_);
    // Rescheduled only if neither stop nor start ran during the handler; either bumps the
    // generation and owns the timer from then on.
    if (next && generation == generation_) scheduleLocked(*next);
  }

  const std::shared_ptr<IDispatch> dispatch_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<ITimer> timer_;
  std::shared_ptr<ISerialQueue> queue_;
  std::shared_ptr<Tick> tick_;
};

}  // namespace

struct SimMotionServices::Model {
  // Guards seed and availability; readers take copies through currentSeed and currentAvailability
  // and compute unlocked.
  mutable std::mutex mutex;
  std::uint64_t seed = 1;
  MotionAvailability availability;

  std::uint64_t currentSeed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return seed;
  }
  MotionAvailability currentAvailability() const {
    std::lock_guard<std::mutex> lock(mutex);
    return availability;
  }

  // Splits [from, to) at slot boundaries and sums each piece: steps are seconds times cadence,
  // metres are steps times stride, and floors are the slot's floors prorated by the share of the
  // slot covered. For example, 120 seconds of a walking slot at cadence 1.8 give 216 steps and 216
  // × 0.72 = 155.52 metres.
  PedometerSample pedometer(Date from, Date to) const {
    const std::uint64_t s = currentSeed();
    const MotionAvailability a = currentAvailability();
    PedometerSample out;
    out.startDate = from;
    out.endDate = to;
    double steps = 0, metres = 0, up = 0, down = 0;
    // Anything earlier than a week before `to` counts for nothing, as if outside the history.
    const Date earliest = plus(to, -kHistorySeconds);
    const Date begin = std::max(from, earliest);
    if (begin < to) {
      for (std::int64_t slot = slotOf(begin); slot <= slotOf(to); ++slot) {
        const Date a0 = std::max(begin, slotStart(slot));
        const Date a1 = std::min(to, slotStart(slot + 1));
        // Skips the empty piece of the last slot when `to` lies exactly on a slot boundary.
        if (a1 <= a0) continue;
        const double seconds = unixSeconds(a1) - unixSeconds(a0);
        const double slotSteps = seconds * cadenceOfSlot(s, slot);
        steps += slotSteps;
        metres += slotSteps * strideOfSlot(s, slot);
        up += seconds / kActivitySlotSeconds * floorsOfSlot(s, kFloorsUpStream, slot);
        down += seconds / kActivitySlotSeconds * floorsOfSlot(s, kFloorsDownStream, slot);
      }
    }
    // Steps are reported whatever the flags say; distance and floors are set only when their
    // availability flags are on.
    out.numberOfSteps = static_cast<std::int64_t>(std::floor(steps));
    if (a.distance) out.distance = std::round(metres * 100) / 100;
    if (a.floorCounting) {
      out.floorsAscended = static_cast<std::int64_t>(std::floor(up));
      out.floorsDescended = static_cast<std::int64_t>(std::floor(down));
    }
    return out;
  }

  // The classification in effect at `date`, dated from the slot where it began
  // (looking back at most a day).
  MotionActivitySample activityAt(Date date) const {
    const std::uint64_t s = currentSeed();
    const std::int64_t slot = slotOf(date);
    const SlotActivity kind = activityOfSlot(s, slot);
    std::int64_t first = slot;
    // The number of slots in a day, the furthest this walks back.
    const std::int64_t limit = slot - static_cast<std::int64_t>(86400 / kActivitySlotSeconds);
    while (first > limit && activityOfSlot(s, first - 1) == kind) --first;
    return sampleForSlot(s, first, slotStart(first));
  }

  // Returns a sample at each slot start within [begin, to] where the activity differs from the
  // slot before, so a run already going at begin is not reported.
  std::vector<MotionActivitySample> activitiesBetween(Date from, Date to) const {
    const std::uint64_t s = currentSeed();
    std::vector<MotionActivitySample> out;
    const Date begin = std::max(from, plus(to, -kHistorySeconds));
    // A `from` after `to` gives an empty list.
    if (!(begin <= to)) return out;
    for (std::int64_t slot = slotOf(begin); slot <= slotOf(to); ++slot) {
      const Date start = slotStart(slot);
      // The slot containing begin usually starts before it and is skipped, unless begin falls
      // exactly on its boundary.
      if (start < begin || start > to) continue;
      if (activityOfSlot(s, slot) != activityOfSlot(s, slot - 1)) out.push_back(sampleForSlot(s, slot, start));
    }
    return out;
  }
};

namespace {

class SimDeviceMotion final : public IDeviceMotion {
 public:
  SimDeviceMotion(std::shared_ptr<SimMotionServices::Model> model, std::shared_ptr<IClock> clock,
                  std::shared_ptr<IDispatch> dispatch)
      : model_(std::move(model)), clock_(std::move(clock)), ticker_(std::make_shared<Ticker>(std::move(dispatch))) {}

  bool isDeviceMotionAvailable() const override { return model_->currentAvailability().deviceMotion; }
  double deviceMotionUpdateInterval() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return interval_;
  }
  // A non-finite interval resets to 1 second; a finite one is held within [0.01, 3600] seconds.
  void setDeviceMotionUpdateInterval(double seconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A phone clamps the rate too; a zero or negative interval would spin.
    interval_ = std::isfinite(seconds) ? std::clamp(seconds, 0.01, 3600.0) : 1.0;
  }

  void startDeviceMotionUpdates(std::shared_ptr<ISerialQueue> queue,
                                MotionHandler<DeviceMotionSample> handler) override {
    if (!isDeviceMotionAvailable()) return;
    // Read once here, so a later interval change takes effect only on the next start.
    const double period = deviceMotionUpdateInterval();
    auto model = model_;
    ticker_->start(std::move(queue), plus(clock_->now(), period),
                   [model, period, handler = std::move(handler), index = std::int64_t{0}](Date planned) mutable {
                     const std::uint64_t s = model->currentSeed();
                     // Each axis uses its own stream offset, giving values in [-0.5, 0.5); index
                     // starts at 0 per start, so a restart with the same seed repeats the same
                     // sequence.
                     auto noise = [&](std::uint64_t axis) { return unit(s, kMotionStream + axis, index) - 0.5; };
                     DeviceMotionSample m;
                     m.timestamp = planned;
                     m.roll = 0.2 * noise(1);
                     m.pitch = 0.2 * noise(2);
                     m.yaw = 3.1 * noise(3);
                     // Gravity stays near straight down, with small tilts on the first two axes.
                     m.gravity = {0.05 * noise(4), 0.05 * noise(5), -1.0};
                     m.userAcceleration = {0.02 * noise(6), 0.02 * noise(7), 0.02 * noise(8)};
                     m.rotationRate = {0.1 * noise(9), 0.1 * noise(10), 0.1 * noise(11)};
                     ++index;
                     handler(m, std::nullopt);
                     return std::optional<Date>(plus(planned, period));
                   });
  }
  void stopDeviceMotionUpdates() override { ticker_->stop(); }

 private:
  const std::shared_ptr<SimMotionServices::Model> model_;
  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<Ticker> ticker_;
  mutable std::mutex mutex_;
  double interval_ = 0.1;
};

class SimAltimeter final : public IAltimeter {
 public:
  SimAltimeter(std::shared_ptr<SimMotionServices::Model> model, std::shared_ptr<IClock> clock,
               std::shared_ptr<IDispatch> dispatch)
      : model_(std::move(model)), clock_(std::move(clock)), ticker_(std::make_shared<Ticker>(std::move(dispatch))) {}

  bool isRelativeAltitudeAvailable() const override { return model_->currentAvailability().altimeter; }

  void startRelativeAltitudeUpdates(std::shared_ptr<ISerialQueue> queue,
                                    MotionHandler<AltitudeSample> handler) override {
    if (!isRelativeAltitudeAvailable()) return;
    const Date started = clock_->now();
    // Keyed on the start time, so streams started at different moments take different random walks
    // under the same seed.
    const auto streamId = static_cast<std::int64_t>(started.time_since_epoch().count());
    ticker_->start(std::move(queue), plus(started, SimMotionServices::kAltimeterPeriodSeconds),
                   [model = model_, handler = std::move(handler), streamId, altitude = 0.0,
                    index = std::int64_t{0}](Date planned) mutable {
                     const std::uint64_t s = model->currentSeed();
                     // A slow random walk around the seed's ground level.
                     altitude += 0.3 * (unit(s ^ static_cast<std::uint64_t>(streamId), kAltitudeStream, index) - 0.5);
                     ++index;
                     // Index -1 is never reached by the walk, so this ground level depends on the
                     // seed alone and lies in [20, 100).
                     const double ground = 20 + 80 * unit(s, kAltitudeStream, -1);
                     AltitudeSample a;
                     a.timestamp = planned;
                     a.relativeAltitude = std::round(altitude * 100) / 100;
                     // Pressure falls exponentially with ground level plus relative altitude and
                     // is rounded to four decimals.
                     a.pressure = std::round(101.325 * std::exp(-(ground + altitude) / 8434.5) * 10000) / 10000;
                     handler(a, std::nullopt);
                     return std::optional<Date>(plus(planned, SimMotionServices::kAltimeterPeriodSeconds));
                   });
  }
  void stopRelativeAltitudeUpdates() override { ticker_->stop(); }

 private:
  const std::shared_ptr<SimMotionServices::Model> model_;
  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<Ticker> ticker_;
};

class SimPedometer final : public IPedometer {
 public:
  SimPedometer(std::shared_ptr<SimMotionServices::Model> model, std::shared_ptr<IClock> clock,
               std::shared_ptr<IDispatch> dispatch, std::shared_ptr<ISerialQueue> queue)
      : model_(std::move(model)),
        clock_(std::move(clock)),
        queue_(std::move(queue)),
        ticker_(std::make_shared<Ticker>(std::move(dispatch))) {}

  bool isStepCountingAvailable() const override { return model_->currentAvailability().stepCounting; }
  bool isDistanceAvailable() const override { return model_->currentAvailability().distance; }
  bool isFloorCountingAvailable() const override { return model_->currentAvailability().floorCounting; }

  // The handler always runs on queue_, even for the unavailable case, so it is never called from
  // inside this call.
  void queryPedometerData(Date from, Date to, MotionHandler<PedometerSample> handler) override {
    if (!isStepCountingAvailable()) {
      queue_->async([handler = std::move(handler)] { handler(std::nullopt, notAvailable("Step counting")); });
      return;
    }
    queue_->async([model = model_, from, to, handler = std::move(handler)] {
      handler(model->pedometer(from, to), std::nullopt);
    });
  }

  // Each tick reports the total from `from` to the planned tick date, not the change since the
  // last tick; only step counting availability is checked before starting.
  void startPedometerUpdates(Date from, MotionHandler<PedometerSample> handler) override {
    if (!isStepCountingAvailable()) {
      queue_->async([handler = std::move(handler)] { handler(std::nullopt, notAvailable("Step counting")); });
      return;
    }
    ticker_->start(queue_, plus(clock_->now(), SimMotionServices::kPedometerUpdatePeriodSeconds),
                   [model = model_, from, handler = std::move(handler)](Date planned) {
                     handler(model->pedometer(from, planned), std::nullopt);
                     return std::optional<Date>(plus(planned, SimMotionServices::kPedometerUpdatePeriodSeconds));
                   });
  }
  void stopPedometerUpdates() override { ticker_->stop(); }

 private:
  const std::shared_ptr<SimMotionServices::Model> model_;
  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<ISerialQueue> queue_;
  const std::shared_ptr<Ticker> ticker_;
};

class SimActivityManager final : public IMotionActivityManager {
 public:
  SimActivityManager(std::shared_ptr<SimMotionServices::Model> model, std::shared_ptr<IClock> clock,
                     std::shared_ptr<IDispatch> dispatch)
      : model_(std::move(model)), clock_(std::move(clock)), ticker_(std::make_shared<Ticker>(std::move(dispatch))) {}

  bool isActivityAvailable() const override { return model_->currentAvailability().activity; }

  void queryActivity(Date from, Date to, std::shared_ptr<ISerialQueue> queue,
                     std::function<void(const std::vector<MotionActivitySample>&, const std::optional<MotionError>&)>
                         handler) override {
    if (!isActivityAvailable()) {
      queue->async([handler = std::move(handler)] { handler({}, notAvailable("Motion activity")); });
      return;
    }
    queue->async([model = model_, from, to, handler = std::move(handler)] {
      handler(model->activitiesBetween(from, to), std::nullopt);
    });
  }

  // The current classification at once, then every change at slot boundaries.
  void startActivityUpdates(std::shared_ptr<ISerialQueue> queue,
                            std::function<void(const MotionActivitySample&)> handler) override {
    if (!isActivityAvailable()) return;
    // The first tick is due now, so the current classification arrives on the next drain of the
    // queue.
    ticker_->start(std::move(queue), clock_->now(),
                   [model = model_, handler = std::move(handler), last = std::optional<Date>()](Date planned) mutable {
                     const MotionActivitySample current = model->activityAt(planned);
                     // The handler fires only when the run's start date changes, so slot
                     // boundaries that keep the same activity stay silent.
                     if (last != current.startDate) {
                       last = current.startDate;
                       handler(current);
                     }
                     // Ticks land on slot boundaries whatever the start time was.
                     return std::optional<Date>(slotStart(slotOf(planned) + 1));
                   });
  }
  void stopActivityUpdates() override { ticker_->stop(); }

 private:
  const std::shared_ptr<SimMotionServices::Model> model_;
  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<Ticker> ticker_;
};

}  // namespace

// One pedometer queue is made here and shared by every pedometer this object builds.
SimMotionServices::SimMotionServices(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch,
                                     std::uint64_t seed)
    : clock_(std::move(clock)),
      dispatch_(std::move(dispatch)),
      model_(std::make_shared<Model>()),
      pedometerQueue_(dispatch_->makeSerialQueue("sim:Pedometer")) {
  model_->seed = seed;
}

std::shared_ptr<IDeviceMotion> SimMotionServices::makeDeviceMotion() {
  return std::make_shared<SimDeviceMotion>(model_, clock_, dispatch_);
}
std::shared_ptr<IAltimeter> SimMotionServices::makeAltimeter() {
  return std::make_shared<SimAltimeter>(model_, clock_, dispatch_);
}
std::shared_ptr<IPedometer> SimMotionServices::makePedometer() {
  return std::make_shared<SimPedometer>(model_, clock_, dispatch_, pedometerQueue_);
}
std::shared_ptr<IMotionActivityManager> SimMotionServices::makeActivityManager() {
  return std::make_shared<SimActivityManager>(model_, clock_, dispatch_);
}

// Affects every computation that starts after this, including the next tick of streams already
// running.
void SimMotionServices::setSeed(std::uint64_t seed) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->seed = seed;
}
std::uint64_t SimMotionServices::seed() const { return model_->currentSeed(); }
// Availability is checked only when a query or stream starts; streams already running are not
// stopped by a change here.
void SimMotionServices::setAvailability(const MotionAvailability& availability) {
  std::lock_guard<std::mutex> lock(model_->mutex);
  model_->availability = availability;
}
MotionAvailability SimMotionServices::availability() const { return model_->currentAvailability(); }

MotionActivitySample SimMotionServices::activityAt(Date date) const { return model_->activityAt(date); }
PedometerSample SimMotionServices::pedometerData(Date from, Date to) const { return model_->pedometer(from, to); }

}  // namespace murro
