#include "platform/posix/GeoclueFeed.h"

#include <pthread.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/Backoff.h"
#include "base/Utf8.h"
#include "platform/posix/SdBusSupport.h"

namespace murro {
namespace {

using namespace std::chrono_literals;
using sdbus::callErrorText;
using sdbus::errnoText;
using sdbus::openBus;
using sdbus::Slot;
using sdbus::Trouble;
using sdbus::troubleOf;
using Clock = std::chrono::steady_clock;

constexpr const char* kGeoclueService = "org.freedesktop.GeoClue2";
constexpr const char* kGeoclueManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoclueManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::uint32_t kExactLevel = 8;

constexpr auto kGeoclueFirstRetry = 1s;
constexpr auto kGeoclueLastRetry = 60s;
// GetClient waits for the user's agent and Start for the agent's answer,
// which may be the user's own at a prompt; GeoClue gives up on an agent
// after 25 s. A call still unanswered after this never will be.
constexpr std::uint64_t kGeoclueCallTimeoutUsec = 60'000'000;
// GeoClue announces a fix every second or so and answers a read in far less:
// more reads than this waiting means GeoClue is stuck, and waiting on more
// would only pile up.
constexpr std::size_t kMaxReadsInFlight = 8;

constexpr const char* kWentAway = "its name lost its owner";

// GeoClue's marks for values it does not have.
constexpr double kUnknownAltitude = -DBL_MAX;

std::string levelName(std::uint32_t level) {
  switch (level) {
    case 0:
      return "none";
    case 1:
      return "country";
    case 4:
      return "city";
    case 5:
      return "neighborhood";
    case 6:
      return "street";
    case 8:
      return "exact";
    default:
      return "level " + std::to_string(level);
  }
}

std::string secondsText(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// GeoClue's timestamp, seconds and microseconds since 1970, within what a
// Date holds.
Date dateOfFix(std::uint64_t seconds, std::uint64_t micros) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (seconds > kMax / 1'000'000) return Date::max();
  const std::uint64_t whole = seconds * 1'000'000;
  if (micros > kMax - whole) return Date::max();
  return Date(std::chrono::microseconds(static_cast<std::int64_t>(whole + micros)));
}

// The client GeoClue made for us, from GetClient until it fails or stops.
struct Client {
  // In this order: GeoClue answers Start before it sends the first fix.
  enum class Step { getClient, desktopId, accuracy, distance, time, availableLevel, start, running };
  Step step = Step::getClient;
  std::string path;
  Slot call;                // the step's call in flight
  std::vector<Slot> slots;  // signal matches
  std::vector<Slot> reads;  // location reads in flight, oldest first
  bool paused = false;      // stopped (or not started) because no fixes are wanted
};

struct GeoclueFailure {
  Trouble trouble;
  std::string text;
};

}  // namespace

// Everything on the feed's thread, from its start to its stop.
class GeoclueFeed::Session {
 public:
  Session(const Options& options, Events events) : options_(options), events_(std::move(events)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Session() {
    mailbox_.close();
    thread_.join();
  }

  void setWatching(bool watching) {
    mailbox_.post([this, watching] { applyWatching(watching); });
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  void run() {
    pthread_setname_np(pthread_self(), "tavlo:GeoClue");
    for (;;) {
      bool closed = false;
      auto jobs = mailbox_.take(closed);
      if (closed) break;
      for (auto& job : jobs) job();
      if (!client_ && Clock::now() >= retryAt_) begin();
      processBus();
      sdbus::waitForWork(bus_, mailbox_, client_ ? std::nullopt : std::optional(retryAt_));
    }
    client_.reset();
    dropBus();
  }

  // Connects if need be and asks GeoClue for a client.
  void begin() {
    if (!bus_) {
      sd_bus* bus = nullptr;
      const int r = openBus(options_.busAddress, &bus);
      if (r < 0) {
        retryLater({Trouble::noBus, errnoText(r)});
        return;
      }
      bus_ = bus;
      sd_bus_set_method_call_timeout(bus_, kGeoclueCallTimeoutUsec);
      // GeoClue coming back is worth trying at once rather than at the end
      // of a backoff.
      sd_bus_slot* slot = nullptr;
      const int m = sd_bus_add_match_async(bus_, &slot,
                                           "type='signal',sender='org.freedesktop.DBus',"
                                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                           "arg0='org.freedesktop.GeoClue2'",
                                           &Session::onOwnerChanged, &Session::onMatchInstalled, this);
      if (m < 0) {
        retryLater({Trouble::noBus, errnoText(m)});
        return;
      }
      ownerWatch_.reset(slot);
    }
    client_.emplace();
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(bus_, &slot, kGeoclueService, kGeoclueManagerPath, kGeoclueManagerInterface,
                                           "GetClient", &Session::onStepReply, this, "");
    if (r < 0) {
      retryLater({Trouble::noBus, errnoText(r)});
      return;
    }
    client_->call.reset(slot);
  }

  // Sends the call of the client's current step.
  void callStep() {
    Client& c = *client_;
    sd_bus_slot* slot = nullptr;
    int r = 0;
    const auto set = [&](const char* property, const char* type, auto value) {
      return sd_bus_call_method_async(bus_, &slot, kGeoclueService, c.path.c_str(), kPropertiesInterface, "Set",
                                      &Session::onStepReply, this, "ssv", kClientInterface, property, type, value);
    };
    switch (c.step) {
      case Client::Step::desktopId: {
        // The bus carries only well-formed UTF-8.
        const std::string id = repairedUtf8(options_.desktopId);
        r = set("DesktopId", "s", id.c_str());
        break;
      }
      case Client::Step::accuracy:
        r = set("RequestedAccuracyLevel", "u", requestedLevel());
        break;
      case Client::Step::distance:
        r = set("DistanceThreshold", "u", options_.distanceThresholdMetres);
        break;
      case Client::Step::time:
        r = set("TimeThreshold", "u", options_.timeThresholdSeconds);
        break;
      case Client::Step::availableLevel:
        r = sd_bus_call_method_async(bus_, &slot, kGeoclueService, kGeoclueManagerPath, kPropertiesInterface, "Get",
                                     &Session::onStepReply, this, "ss", kGeoclueManagerInterface,
                                     "AvailableAccuracyLevel");
        break;
      case Client::Step::start:
        // Set up but not started while resting: Start is what turns GeoClue's
        // sources (the receiver among them) on.
        if (!watching_) {
          c.paused = true;
          return;
        }
        r = sd_bus_call_method_async(bus_, &slot, kGeoclueService, c.path.c_str(), kClientInterface, "Start",
                                     &Session::onStepReply, this, "");
        break;
      case Client::Step::getClient:
      case Client::Step::running:
        return;
    }
    if (r < 0) {
      fail({Trouble::noBus, errnoText(r)});
      return;
    }
    c.call.reset(slot);
  }

  static int onStepReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<Session*>(userdata)->stepAnswered(m);
    return 0;
  }

  void stepAnswered(sd_bus_message* m) {
    if (!client_ || failure_) return;
    Client& c = *client_;
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      // Without the level the fixes still come; only how fine they are is
      // not known.
      if (c.step == Client::Step::availableLevel && troubleOf(*e) == Trouble::other) {
        noteOnce("AvailableAccuracyLevel",
                 "GeoClue: its AvailableAccuracyLevel could not be read (" + callErrorText(*e, -EIO) + ")");
        availableLevel_.reset();
        nextStep();
        return;
      }
      fail({troubleOf(*e), callErrorText(*e, -EIO)});
      return;
    }
    switch (c.step) {
      case Client::Step::getClient: {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || !path) {
          fail({Trouble::other, "GetClient answered without a client"});
          return;
        }
        c.path = path;
        if (!watchClient()) return;
        break;
      }
      case Client::Step::availableLevel: {
        std::uint32_t level = 0;
        if (sd_bus_message_read(m, "v", "u", &level) >= 0) {
          availableLevel_ = level;
        } else {
          noteOnce("AvailableAccuracyLevel", "GeoClue: its AvailableAccuracyLevel is not a number; taken as unknown");
          availableLevel_.reset();
        }
        break;
      }
      default:
        break;
    }
    nextStep();
  }

  void nextStep() {
    Client& c = *client_;
    c.step = static_cast<Client::Step>(static_cast<int>(c.step) + 1);
    if (c.step == Client::Step::running) {
      c.call.reset();
      backoff_.reset();
      reportRunning();
      return;
    }
    callStep();
  }

  // Resting stops the client, so GeoClue can stop the sources it started
  // for it; taking the stream again starts it, as GeoClue allows.
  void applyWatching(bool watching) {
    if (watching_ == watching) return;
    watching_ = watching;
    if (!client_) return;  // begin() and the steps follow watching_
    Client& c = *client_;
    if (!watching && c.step == Client::Step::running) {
      c.reads.clear();
      c.step = Client::Step::start;
      c.paused = true;
      sd_bus_slot* slot = nullptr;
      const int r = sd_bus_call_method_async(bus_, &slot, kGeoclueService, c.path.c_str(), kClientInterface, "Stop",
                                             &Session::onStopReply, this, "");
      if (r < 0) {
        fail({Trouble::noBus, errnoText(r)});
        return;
      }
      c.call.reset(slot);
    } else if (watching && c.paused) {
      c.paused = false;
      callStep();
    }
  }

  static int onStopReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // A client GeoClue no longer knows is stopped anyway; a bus or service
    // gone is found again as any failure is.
    if (const sd_bus_error* e = sd_bus_message_get_error(m); e && troubleOf(*e) != Trouble::other)
      static_cast<Session*>(userdata)->fail({troubleOf(*e), callErrorText(*e, -EIO)});
    return 0;
  }

  // The client's fixes, and the service's available level while it runs.
  bool watchClient() {
    Client& c = *client_;
    sd_bus_slot* updated = nullptr;
    int r = sd_bus_match_signal_async(bus_, &updated, kGeoclueService, c.path.c_str(), kClientInterface,
                                      "LocationUpdated", &Session::onLocationUpdated, &Session::onMatchInstalled, this);
    if (r >= 0) c.slots.emplace_back(updated);
    sd_bus_slot* changed = nullptr;
    if (r >= 0) {
      r = sd_bus_match_signal_async(bus_, &changed, kGeoclueService, kGeoclueManagerPath, kPropertiesInterface,
                                    "PropertiesChanged", &Session::onManagerChanged, &Session::onMatchInstalled, this);
    }
    if (r >= 0) c.slots.emplace_back(changed);
    if (r < 0) fail({Trouble::noBus, errnoText(r)});
    return r >= 0;
  }

  static int onMatchInstalled(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      static_cast<Session*>(userdata)->fail({troubleOf(*e), callErrorText(*e, -EIO)});
    }
    return 0;
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    auto* self = static_cast<Session*>(userdata);
    if (oldOwner && *oldOwner && self->client_) {
      self->fail({Trouble::noService, kWentAway});
    } else if (newOwner && *newOwner && !self->client_) {
      self->retryAt_ = Clock::now();
    }
    return 0;
  }

  static int onManagerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Session*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, kGeoclueManagerInterface) != 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      const char* contents = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, nullptr, &contents) < 0) return 0;
      std::uint32_t level = 0;
      if (std::strcmp(key, "AvailableAccuracyLevel") == 0 && contents && std::strcmp(contents, "u") == 0) {
        if (sd_bus_message_read(m, "v", "u", &level) < 0) return 0;
        self->availableLevel_ = level;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(m) < 0) return 0;
    }
    if (self->client_ && self->client_->step == Client::Step::running) self->reportRunning();
    return 0;
  }

  static int onLocationUpdated(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* oldPath = nullptr;
    const char* newPath = nullptr;
    if (sd_bus_message_read(m, "oo", &oldPath, &newPath) < 0 || !newPath) return 0;
    static_cast<Session*>(userdata)->read(newPath);
    return 0;
  }

  void read(const char* locationPath) {
    if (!client_ || client_->step != Client::Step::running || failure_) return;
    auto& reads = client_->reads;
    if (reads.size() >= kMaxReadsInFlight) {
      noteOnce("backlog", "GeoClue: not answering reads of its fixes; fixes are dropped until it does");
      return;
    }
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(bus_, &slot, kGeoclueService, locationPath, kPropertiesInterface, "GetAll",
                                           &Session::onLocation, this, "s", kLocationInterface);
    if (r < 0) {
      fail({Trouble::noBus, errnoText(r)});
      return;
    }
    reads.emplace_back(slot);
  }

  static int onLocation(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Session*>(userdata);
    if (!self->client_) return 0;
    // The slot is held by sd-bus while its callback runs.
    auto& reads = self->client_->reads;
    sd_bus_slot* current = sd_bus_get_current_slot(self->bus_);
    std::erase_if(reads, [&](const Slot& s) { return s.get() == current; });
    self->locationRead(m);
    return 0;
  }

  void locationRead(sd_bus_message* m) {
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      const Trouble trouble = troubleOf(*e);
      // A location GeoClue has already replaced is gone; the next one comes.
      if (trouble == Trouble::other) {
        noteOnce("unreadable", "GeoClue: a fix could not be read (" + callErrorText(*e, -EIO) + ")");
      } else {
        fail({trouble, callErrorText(*e, -EIO)});
      }
      return;
    }
    if (auto fix = decode(m)) {
      if (events_.fix) events_.fix(*fix);
    }
  }

  std::optional<LocationFix> decode(sd_bus_message* m) {
    std::optional<double> latitude, longitude, accuracy, altitude, speed, heading;
    std::optional<Date> timestamp;
    const struct {
      const char* key;
      std::optional<double>* value;
    } doubles[] = {{"Latitude", &latitude}, {"Longitude", &longitude}, {"Accuracy", &accuracy},
                   {"Altitude", &altitude}, {"Speed", &speed},         {"Heading", &heading}};
    bool readable = sd_bus_message_enter_container(m, 'a', "{sv}") >= 0;
    while (readable) {
      const int entered = sd_bus_message_enter_container(m, 'e', "sv");
      if (entered <= 0) {
        readable = entered == 0;
        break;
      }
      const char* key = nullptr;
      const char* contents = nullptr;
      readable = sd_bus_message_read(m, "s", &key) >= 0 && sd_bus_message_peek_type(m, nullptr, &contents) >= 0;
      if (!readable) break;
      const std::string name = key ? key : "";
      const std::string type = contents ? contents : "";
      bool taken = false;
      for (const auto& d : doubles) {
        if (name != d.key) continue;
        double v = 0;
        if (type == "d" && sd_bus_message_read(m, "v", "d", &v) >= 0) {
          *d.value = v;
          taken = true;
        }
      }
      if (name == "Timestamp") {
        std::uint64_t s = 0;
        std::uint64_t us = 0;
        if (type == "(tt)" && sd_bus_message_read(m, "v", "(tt)", &s, &us) >= 0) {
          timestamp = dateOfFix(s, us);
          taken = true;
        }
      }
      const bool known = name == "Timestamp" || std::any_of(std::begin(doubles), std::end(doubles),
                                                            [&](const auto& d) { return name == d.key; });
      if (!taken) {
        if (known) noteOnce(name, "GeoClue: its " + name + " is of type '" + type + "'; taken as unknown");
        readable = sd_bus_message_skip(m, "v") >= 0;
      }
      readable = readable && sd_bus_message_exit_container(m) >= 0;
    }
    if (!readable) {
      noteOnce("unreadable", "GeoClue: a fix could not be read (malformed answer)");
      return std::nullopt;
    }
    if (!latitude || !longitude) {
      noteOnce("position", "GeoClue: a fix without latitude or longitude was dropped");
      return std::nullopt;
    }
    LocationFix fix;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    fix.horizontalAccuracy = accuracy && !(*accuracy < 0) ? *accuracy : kUnknownAccuracyMetres;
    if (altitude && *altitude != kUnknownAltitude) {
      fix.altitude = *altitude;
      fix.verticalAccuracy = fix.horizontalAccuracy;
    }
    fix.course = heading ? *heading : -1;
    fix.speed = speed ? *speed : -1;
    // A fix's arrival is the best left to go by when GeoClue gives no time.
    fix.timestamp = timestamp
                        ? *timestamp
                        : std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return fix;
  }

  std::uint32_t requestedLevel() const { return static_cast<std::uint32_t>(options_.accuracy); }

  void reportRunning() {
    const std::string started = "started as " + options_.desktopId;
    if (availableLevel_ == 0u) {
      const std::string what = started + ", but it has no source of locations";
      report({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, what}, "GeoClue: " + what);
      return;
    }
    const std::uint32_t level = std::min(requestedLevel(), availableLevel_.value_or(requestedLevel()));
    const auto accuracy =
        level >= kExactLevel ? AccuracyAuthorization::fullAccuracy : AccuracyAuthorization::reducedAccuracy;
    std::string what = started + ", accuracy " + levelName(level);
    if (level < requestedLevel()) what += " (its sources tell no more)";
    report({FeedStatus::Kind::available, accuracy, what}, "GeoClue: " + what);
  }

  // Called back inside sd_bus_process: what to undo is left to processBus(),
  // since a callback must not close the bus it is called from.
  void fail(GeoclueFailure failure) {
    if (!failure_) failure_ = std::move(failure);
  }

  void processBus() {
    while (bus_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (sd_bus_is_ready(bus_) > 0) busReady_ = true;
      if (r < 0 || sd_bus_is_open(bus_) <= 0) {
        failure_ = GeoclueFailure{Trouble::noBus, r < 0 ? errnoText(r) : "the connection closed"};
      }
      if (failure_) {
        retryLater(*std::exchange(failure_, std::nullopt));
        continue;
      }
      if (r == 0) return;
    }
  }

  // Ends the client (and the connection, when that is what failed), says
  // why, and sets the next attempt. GeoClue makes one client per
  // connection, so asking again on the same one makes nothing new.
  void retryLater(const GeoclueFailure& failure) {
    const bool hadBus = bus_ && busReady_;
    client_.reset();
    if (failure.trouble == Trouble::noBus) dropBus();
    // A refusal is asked about again only after the longest wait, whatever
    // came before: asking may put a prompt in front of the user.
    const Clock::duration delay =
        failure.trouble == Trouble::refused ? Clock::duration(kGeoclueLastRetry) : Clock::duration(backoff_.next());
    retryAt_ = Clock::now() + delay;
    const std::string again = "; trying again in " + secondsText(delay);
    const auto unavailable = [&](const std::string& why, const std::string& line) {
      report({FeedStatus::Kind::unavailable, AccuracyAuthorization::fullAccuracy, why}, "GeoClue: " + line + again);
    };
    switch (failure.trouble) {
      case Trouble::noBus: {
        const std::string what = hadBus ? "the system bus went away" : "not on the system bus (" + failure.text + ")";
        unavailable(what, what);
        break;
      }
      case Trouble::noService:
        // Its going away and its absence after are one state.
        unavailable("not running on the system bus",
                    failure.text == kWentAway ? "went away" : "not running on the system bus (" + failure.text + ")");
        break;
      case Trouble::noAnswer:
        unavailable(failure.text, "no answer (" + failure.text + "); without a desktop its user needs a GeoClue agent");
        break;
      case Trouble::refused:
        report(
            {FeedStatus::Kind::denied, AccuracyAuthorization::fullAccuracy, failure.text},
            "GeoClue: refused " + options_.desktopId + ": " + failure.text + "; asking again in " + secondsText(delay));
        break;
      case Trouble::other:
        unavailable(failure.text, failure.text);
        break;
    }
  }

  void dropBus() {
    ownerWatch_.reset();
    // Not flushed: a bus that takes nothing more must not hold up stop().
    if (bus_) bus_ = sd_bus_close_unref(bus_);
    busReady_ = false;
  }

  // Says a change of state; the same state again is not news, and a new
  // reason for it is news for the log only.
  void report(const FeedStatus& status, const std::string& line) {
    const bool changed = !reported_ || reported_->kind != status.kind || reported_->accuracy != status.accuracy;
    if (!changed && reported_->why == status.why) return;
    reported_ = status;
    if (changed && events_.status) events_.status(status);
    if (events_.log) events_.log(line);
  }

  // For what would repeat with every fix: said the first time only.
  void noteOnce(const std::string& topic, const std::string& line) {
    if (!noted_.insert(topic).second) return;
    if (events_.log) events_.log(line);
  }

  const Options options_;
  const Events events_;
  sdbus::Mailbox mailbox_;
  std::thread thread_;

  // The feed's thread only.
  sd_bus* bus_ = nullptr;
  bool busReady_ = false;  // it has been: a failure now means it went away
  Slot ownerWatch_;
  std::optional<Client> client_;
  std::optional<GeoclueFailure> failure_;
  std::optional<std::uint32_t> availableLevel_;
  Clock::time_point retryAt_ = Clock::now();
  Backoff backoff_{kGeoclueFirstRetry, kGeoclueLastRetry};
  std::optional<FeedStatus> reported_;
  std::set<std::string> noted_;  // a handful of fixed topics
  bool watching_ = true;
};

GeoclueFeed::GeoclueFeed(Options options) : options_(std::move(options)) {}

GeoclueFeed::~GeoclueFeed() { stop(); }

std::string GeoclueFeed::description() const {
  return options_.busAddress ? "GeoClue on " + *options_.busAddress : "GeoClue";
}

void GeoclueFeed::start(Events events) {
  if (session_) return;
  session_ = std::make_unique<Session>(options_, std::move(events));
}

void GeoclueFeed::stop() { session_.reset(); }

void GeoclueFeed::setWatching(bool watching) {
  if (session_) session_->setWatching(watching);
}

bool GeoclueFeed::answers(const std::optional<std::string>& busAddress, std::chrono::milliseconds timeout) {
  sd_bus* bus = nullptr;
  if (openBus(busAddress, &bus) < 0) return false;
  struct Probe {
    int waiting = 2;
    bool found = false;
  } probe;
  const auto onOwner = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* p = static_cast<Probe*>(userdata);
    --p->waiting;
    int owned = 0;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "b", &owned) >= 0 && owned) {
      p->found = true;
    }
    return 0;
  };
  const auto onActivatable = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* p = static_cast<Probe*>(userdata);
    --p->waiting;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
    const char* name = nullptr;
    while (sd_bus_message_read(m, "s", &name) > 0) {
      if (std::strcmp(name, kGeoclueService) == 0) p->found = true;
    }
    return 0;
  };
  // Without a slot the calls belong to the bus and go with it.
  int r = sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", onOwner, &probe, "s", kGeoclueService);
  if (r >= 0) {
    r = sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "ListActivatableNames", onActivatable, &probe, "");
  }
  if (r >= 0) sdbus::processUntil(bus, Clock::now() + timeout, [&] { return probe.waiting == 0 || probe.found; });
  sd_bus_close_unref(bus);
  return probe.found;
}

}  // namespace murro
