#include "FleetCommand.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FleetReconcile.h"
#include "FleetReport.h"
#include "LoadedTrace.h"
#include "OutputFile.h"
#include "TimeText.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pelliksim {
namespace {

// Where the population lives: cities across the US time zones, so the
// geocoder, the US gate and the device clock each see variety.
struct Metro {
  const char* name;
  double latitude;
  double longitude;
  const char* timeZone;
};
constexpr Metro kMetros[] = {
    {"Chicago", 41.8781, -87.6298, "America/Chicago"},          {"New York", 40.7128, -74.0060, "America/New_York"},
    {"Los Angeles", 34.0522, -118.2437, "America/Los_Angeles"}, {"Houston", 29.7604, -95.3698, "America/Chicago"},
    {"Phoenix", 33.4484, -112.0740, "America/Phoenix"},         {"Seattle", 47.6062, -122.3321, "America/Los_Angeles"},
    {"Atlanta", 33.7490, -84.3880, "America/New_York"},         {"Denver", 39.7392, -104.9903, "America/Denver"},
};

struct FleetUser {
  std::string name;
  std::string dir;
  std::string trace;
  unsigned seed = 0;
  std::string metro;
  double homeLat = 0, homeLon = 0, workLat = 0, workLon = 0;
  // Where the user's simulated time begins (midnight UTC), and the whole
  // weeks its trace is moved by to begin there.
  murro::Date start{};
  std::int64_t shiftWeeks = 0;
  // Filled by the runs.
  FleetUserRecord record;         // what its runs reported, for the reconciliation
  json uploads = json::object();  // its uploads by the store's answer
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long peakRssKb = 0;
  bool failed = false;
};

// What a fleet is to do, settled before any child starts: the faults, the
// users (who they are, where they live, which trace each replays from when)
// and the phases the faults cut the run into.
struct FleetPlan {
  std::vector<FleetFault> faults;
  double hours = 0;  // of the whole run
  std::string out;   // canonical
  std::chrono::sys_days monday{};
  std::vector<FleetUser> users;
  std::vector<double> bounds;  // of the phases, in hours from the start
};

// What the fleet's children did, beyond what each user's runs reported.
struct FleetOutcome {
  json faultLog = json::array();
  bool faultFailed = false;
  double wallSeconds = 0;
  bool bucketFailed = false;
  json query;  // the --query-command's answer; null without one
};

std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

std::string selfExecutable() {
  std::error_code ec;
  const auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("pellik-sim") : path.string();
}

std::string fixed(double v, int decimals = 5) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << v;
  return out.str();
}

// A point `minKm`..`maxKm` from (lat, lon) in a random direction.
std::pair<double, double> around(std::mt19937_64& rng, double lat, double lon, double minKm, double maxKm) {
  std::uniform_real_distribution<double> distance(minKm, maxKm), bearing(0, 2 * M_PI);
  const double d = distance(rng), b = bearing(rng);
  const double dLat = d * std::cos(b) / 111.32;
  const double dLon = d * std::sin(b) / (111.32 * std::cos(lat * M_PI / 180));
  return {lat + dLat, lon + dLon};
}

// A child process: spawned in its own process group (so an interrupt stops it
// and whatever it started), output to `log`. The fleet reaps its users
// itself, whichever ends first, with what each used of the machine.
struct Child {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
};

murro::tools::SpawnOptions loggedTo(const std::string& log) {
  return murro::tools::SpawnOptions().outputTo(log).errorsToOutput().noInput().ownProcessGroup();
}

std::optional<Child> spawn(const std::vector<std::string>& argv, const std::string& log) {
  try {
    return Child{murro::tools::ChildProcess(argv, loggedTo(log)).release(), std::chrono::steady_clock::now()};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Runs a command to its end; its exit status, -1 when it could not start.
int runToEnd(const std::vector<std::string>& argv, const std::string& log) {
  try {
    murro::tools::ChildProcess child(argv, loggedTo(log));
    return murro::tools::exitCodeOf(child.wait());
  } catch (const std::system_error&) {
    return -1;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Monday after today (UTC), at midnight: uploads are signed for the
// simulated time, and a real object store refuses what is signed for its past.
std::chrono::sys_days comingMonday() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::weekday weekday{today};
  const unsigned toMonday = (8 - weekday.iso_encoding()) % 7;
  return today + std::chrono::days(toMonday == 0 ? 7 : toMonday);
}

// Runs every user over one phase, at most `jobs` at once, and keeps what
// each run reported and used. False when interrupted.
long numberAt(const json& doc, std::initializer_list<const char*> path) {
  const json* at = &doc;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return 0;
    at = &(*at)[key];
  }
  return at->is_number() ? at->get<long>() : 0;
}

// Adds what one run's host saw of its uploads to `into` (attempts, payloads
// by result, refusals by HTTP status).
void addUploadAnswers(json& into, const json& report) {
  const json uploads = report.value("uploads", json::object());
  into["attempts"] = into.value("attempts", 0L) + numberAt(uploads, {"attempts"});
  into["attempts_failed"] = into.value("attempts_failed", 0L) + numberAt(uploads, {"attempts_failed"});
  // Named copies: a range over items() of a temporary would outlive it.
  const json byPayload = uploads.value("payloads", json::object());
  const json byStatus = uploads.value("refused_by_status", json::object());
  json& payloads = into["payloads"];
  json& refused = into["refused_by_status"];
  if (!payloads.is_object()) payloads = json::object();
  if (!refused.is_object()) refused = json::object();
  for (const auto& [name, n] : byPayload.items())
    payloads[name] = payloads.value(name, 0L) + (n.is_number() ? n.get<long>() : 0);
  for (const auto& [status, n] : byStatus.items())
    refused[status] = refused.value(status, 0L) + (n.is_number() ? n.get<long>() : 0);
}

std::string instantAt(murro::Date start, double hour) {
  return iso8601(start + std::chrono::microseconds(std::llround(hour * 3600e6)));
}

bool runPhase(std::vector<FleetUser>& users, const FleetOptions& options, int phase, double fromHour, double toHour,
              double& doneUserDays, double totalUserDays) {
  const double phaseDays = (toHour - fromHour) / 24;
  const std::string self = selfExecutable();
  std::map<pid_t, std::pair<std::size_t, Child>> running;
  std::size_t next = 0;
  std::size_t finished = 0;
  const bool tty = isatty(STDERR_FILENO);
  auto progress = [&] {
    if (!tty) return;
    std::cerr << "\rfleet: phase " << phase + 1 << ", users " << finished << "/" << users.size()
              << ", simulated user-days " << fixed(doneUserDays, 1) << "/" << fixed(totalUserDays, 1) << "   "
              << std::flush;
  };
  while ((next < users.size() || !running.empty()) && !interrupted) {
    while (next < users.size() && static_cast<int>(running.size()) < options.jobs && !interrupted) {
      FleetUser& user = users[next];
      const std::string prefix = user.dir + "/phase-" + std::to_string(phase + 1);
      std::vector<std::string> argv = {self,
                                       "run",
                                       "--sandbox",
                                       user.dir + "/sandbox",
                                       "--trace",
                                       user.trace,
                                       "--shift-weeks",
                                       std::to_string(user.shiftWeeks),
                                       "--start",
                                       instantAt(user.start, fromHour),
                                       "--until",
                                       instantAt(user.start, toHour),
                                       "--seed",
                                       std::to_string(user.seed),
                                       "--report",
                                       prefix + ".json"};
      if (!options.deployment.empty()) argv.insert(argv.end(), {"--deployment", options.deployment});
      if (!options.notifications) argv.push_back("--no-notifications");
      auto child = spawn(argv, prefix + ".log");
      if (!child) {
        user.failed = true;
        ++next;
        continue;
      }
      running.emplace(child->pid, std::pair{next, *child});
      ++next;
    }
    progress();
    int status = 0;
    struct rusage usage {};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    FleetUser& user = users[it->second.first];
    user.wallSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.second.started).count();
    user.cpuSeconds +=
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    const std::string report = user.dir + "/phase-" + std::to_string(phase + 1) + ".json";
    const json parsed = json::parse(readFile(report), nullptr, false);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !parsed.is_object()) {
      user.failed = true;
      std::cerr << (tty ? "\n" : "") << "fleet: " << user.name << " phase " << phase + 1
                << " failed; its log: " << user.dir << "/phase-" << phase + 1 << ".log\n";
    } else {
      // Only what the fleet needs is kept: a thousand users' whole reports
      // would cost the fleet more than its users.
      FleetUserRecord& record = user.record;
      record.userId = parsed.value("user_id", record.userId);
      const long elsewhere = numberAt(parsed, {"events_numbered_for_personalized_uploads"});
      record.sessions.push_back({parsed.value("session_id", std::string()), numberAt(parsed, {"events_numbered"})});
      // What reached the event files: the numbered ids less those given to
      // personalized-place records (the tally's own count includes debug
      // events, which a release host never writes).
      record.numberedElsewhere += elsewhere;
      record.recorded += numberAt(parsed, {"events_numbered"}) - elsewhere;
      record.locationRecorded += numberAt(parsed, {"location_events"});
      record.droppedByRule += numberAt(parsed, {"events_dropped", "total"});
      record.expiredByRule += numberAt(parsed, {"expired_unsent", "events"});
      record.expiredByRule += numberAt(parsed, {"storage", "deleted_unsent", "events"});
      addUploadAnswers(user.uploads, parsed);
      // The run's own high-water mark: the rusage of a spawned child also
      // counts the fleet's memory it shared until exec.
      const json process = parsed.value("process", json::object());
      const double peakMb = process.value("peak_rss_mb", 0.0);
      user.peakRssKb = std::max(user.peakRssKb, static_cast<long>(peakMb * 1024));
    }
    running.erase(it);
    ++finished;
    doneUserDays += phaseDays;
  }
  if (interrupted) {
    for (const auto& [pid, entry] : running) kill(-pid, SIGTERM);
    for (const auto& [pid, entry] : running) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return false;
  }
  if (tty) std::cerr << "\n";
  return true;
}

}  // namespace

std::variant<FleetFault, std::string> parseFleetFault(const std::string& text) {
  static const std::set<std::string> kinds = {"gateway", "osd", "services"};
  const auto colon = text.find(':');
  const auto dash = text.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos)
    return "a fault looks like KIND:FROM-TO (hours from the start), e.g. gateway:24-30; got '" + text + "'";
  FleetFault fault;
  fault.kind = text.substr(0, colon);
  if (!kinds.count(fault.kind)) return "fault kind must be gateway, osd or services; got '" + fault.kind + "'";
  try {
    std::size_t used = 0;
    const std::string from = text.substr(colon + 1, dash - colon - 1);
    const std::string to = text.substr(dash + 1);
    fault.fromHour = std::stod(from, &used);
    if (used != from.size()) throw std::invalid_argument(from);
    fault.toHour = std::stod(to, &used);
    if (used != to.size()) throw std::invalid_argument(to);
  } catch (const std::exception&) {
    return "fault hours must be numbers, e.g. gateway:24-30; got '" + text + "'";
  }
  if (!(fault.fromHour >= 0) || !(fault.toHour > fault.fromHour) || fault.toHour > 24.0 * 3660)
    return "a fault must end after it starts, within the run; got '" + text + "'";
  return fault;
}

namespace {

// Validates the options and settles who the users are and when the faults
// cut the run; 0, or 2 for options it cannot use.
int planFleet(const FleetOptions& options, FleetPlan& plan) {
  if (options.users < 1 || options.users > 100000 || options.days < 1 || options.days > 366 || options.jobs < 1 ||
      options.jobs > 256) {
    std::cerr << "pellik-sim fleet: --users must be 1 to 100000, --days 1 to 366 and --jobs 1 to 256\n";
    return 2;
  }
  std::vector<FleetFault>& faults = plan.faults;
  for (const auto& text : options.faultTexts) {
    auto parsed = parseFleetFault(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      std::cerr << "pellik-sim fleet: " << *error << "\n";
      return 2;
    }
    faults.push_back(std::get<FleetFault>(parsed));
  }
  if (!faults.empty() && options.faultCommand.empty()) {
    std::cerr << "pellik-sim fleet: faults need --fault-command, which switches each service down and up\n";
    return 2;
  }
  const double hours = plan.hours = options.days * 24.0;
  for (const auto& f : faults)
    if (f.toHour > hours) {
      std::cerr << "pellik-sim fleet: a " << f.kind << " fault ends at hour " << f.toHour << ", after the run's "
                << hours << "\n";
      return 2;
    }

  fs::create_directories(options.out + "/users");
  plan.out = fs::canonical(options.out).string();
  const std::string& out = plan.out;
  const auto monday = plan.monday = comingMonday();

  // The traces: one per user from a directory, or generated (by executeFleet).
  std::vector<std::string> traceFiles;
  if (!options.traces.empty()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.traces, ec)) {
      const auto ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".gpx" || ext == ".jsonl") &&
          entry.path().filename().string().find(".truth.") == std::string::npos)
        traceFiles.push_back(fs::absolute(entry.path()).string());
    }
    std::sort(traceFiles.begin(), traceFiles.end());
    if (ec || traceFiles.empty()) {
      std::cerr << "pellik-sim fleet: --traces " << options.traces << " holds no .gpx or .jsonl trace\n";
      return 2;
    }
  }
  std::vector<FleetUser>& users = plan.users;
  users.resize(static_cast<std::size_t>(options.users));
  std::mt19937_64 population(options.seed);
  std::map<std::string, murro::Date> firstInstants;  // of each trace file, read once
  for (std::size_t i = 0; i < users.size(); ++i) {
    FleetUser& user = users[i];
    char name[32];
    std::snprintf(name, sizeof name, "user-%03zu", i + 1);
    user.name = name;
    user.dir = out + "/users/" + name;
    user.seed = static_cast<unsigned>(population() % 1000000000u) + 1;
    const Metro& metro = kMetros[i % std::size(kMetros)];
    user.metro = metro.name;
    std::tie(user.homeLat, user.homeLon) = around(population, metro.latitude, metro.longitude, 3, 15);
    std::tie(user.workLat, user.workLon) = around(population, metro.latitude, metro.longitude, 0, 3);
    fs::create_directories(user.dir);
    user.start = std::chrono::sys_time<std::chrono::microseconds>(monday);
    if (!traceFiles.empty()) {
      // A trace from any date is moved by whole weeks to begin in the coming
      // week (a real object store refuses uploads signed for its past), and
      // replayed from the midnight before its first point.
      user.trace = traceFiles[i % traceFiles.size()];
      if (!firstInstants.count(user.trace)) {
        const auto loaded = loadTrace(user.trace, murro::StayPointSettings{});
        if (!loaded || !loaded->trace.first()) {
          std::cerr << "pellik-sim fleet: the trace " << user.trace << " cannot be replayed\n";
          return 2;
        }
        firstInstants[user.trace] = *loaded->trace.first();
      }
      const auto first = firstInstants[user.trace];
      const auto week = std::chrono::hours(24 * 7);
      user.shiftWeeks = static_cast<std::int64_t>(
          std::ceil(std::chrono::duration<double>(user.start - first) / std::chrono::duration<double>(week)));
      user.start = std::chrono::floor<std::chrono::days>(first + week * user.shiftWeeks);
      continue;
    }
    user.trace = out + "/traces/" + user.name + ".gpx";
  }

  // Phases: the fleet stops at every fault's start and end, so that each
  // stretch of simulated time runs with the services as the faults say.
  std::set<double> cuts = {0, hours};
  for (const auto& f : faults) cuts.insert({f.fromHour, f.toHour});
  plan.bounds.assign(cuts.begin(), cuts.end());
  return 0;
}

// Generates the traces of the users that have none yet (a fleet run again
// keeps its people); 0, or 1 when the generator fails.
int generateTraces(const FleetOptions& options, FleetPlan& plan) {
  if (!options.traces.empty()) return 0;
  const std::string& out = plan.out;
  const auto monday = plan.monday;
  for (std::size_t i = 0; i < plan.users.size(); ++i) {
    const FleetUser& user = plan.users[i];
    if (fs::exists(user.trace)) continue;
    const Metro& metro = kMetros[i % std::size(kMetros)];
    const int weeks = (options.days + 6) / 7;
    const int rc = runToEnd({"/usr/bin/python3",
                             options.generator,
                             "--out",
                             out + "/traces",
                             "--name",
                             user.name,
                             "--seed",
                             std::to_string(user.seed),
                             "--start",
                             iso8601(std::chrono::sys_time<std::chrono::microseconds>(monday)).substr(0, 10),
                             "--weeks",
                             std::to_string(weeks),
                             "--around",
                             fixed(metro.latitude) + "," + fixed(metro.longitude),
                             "--tz",
                             metro.timeZone,
                             "--home",
                             fixed(user.homeLat) + "," + fixed(user.homeLon),
                             "--work",
                             fixed(user.workLat) + "," + fixed(user.workLon)},
                            user.dir + "/trace.log");
    if (rc != 0) {
      std::cerr << "pellik-sim fleet: the trace generator failed for " << user.name << " (" << user.dir
                << "/trace.log)\n";
      return 1;
    }
  }
  return 0;
}

// Runs the users phase by phase, switching the faults' services at the
// phases' ends, then reads the bucket back and queries it; 0, 1 when a
// trace cannot be generated, 130 when interrupted.
int executeFleet(const FleetOptions& options, FleetPlan& plan, FleetOutcome& outcome) {
  if (const int code = generateTraces(options, plan)) return code;
  const std::string& out = plan.out;
  const std::vector<FleetFault>& faults = plan.faults;
  const std::vector<double>& bounds = plan.bounds;
  const double hours = plan.hours;
  std::vector<FleetUser>& users = plan.users;

  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  json& faultLog = outcome.faultLog;
  std::set<std::string> down;
  bool& faultFailed = outcome.faultFailed;
  auto switchService = [&](const std::string& kind, const char* state, double hour) {
    const int rc = runToEnd({options.faultCommand, kind, state}, out + "/fault-" + kind + "-" + state + ".log");
    faultLog.push_back({{"kind", kind}, {"state", state}, {"at_hour", hour}, {"ok", rc == 0}});
    if (rc != 0) {
      faultFailed = true;
      std::cerr << "pellik-sim fleet: switching " << kind << " " << state << " failed (" << out << "/fault-" << kind
                << "-" << state << ".log)\n";
    }
    if (std::string(state) == "down")
      down.insert(kind);
    else
      down.erase(kind);
  };

  const auto wallStart = std::chrono::steady_clock::now();
  const double totalUserDays = static_cast<double>(options.days) * options.users;
  double doneUserDays = 0;
  bool completed = true;
  for (std::size_t p = 0; p + 1 < bounds.size(); ++p) {
    const double from = bounds[p], to = bounds[p + 1];
    for (const auto& f : faults) {
      if (f.toHour == from && down.count(f.kind)) switchService(f.kind, "up", from);
    }
    for (const auto& f : faults) {
      if (f.fromHour == from && !down.count(f.kind)) switchService(f.kind, "down", from);
    }
    if (!runPhase(users, options, static_cast<int>(p), from, to, doneUserDays, totalUserDays)) {
      completed = false;
      break;
    }
  }
  for (const auto& kind : std::set<std::string>(down)) switchService(kind, "up", hours);
  outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  if (!completed) {
    std::cerr << "\npellik-sim fleet: interrupted; every user stopped, the sandboxes are as they were left in " << out
              << "/users\n";
    return 130;
  }

  // The bucket, read back with signed GETs by the simulator's own bucket
  // command (the first user's sandbox holds the storage keys).
  bool& bucketFailed = outcome.bucketFailed;
  if (!options.deployment.empty()) {
    fs::remove_all(out + "/objects");
    const int rc = runToEnd({selfExecutable(), "bucket", "--json", "--deployment", options.deployment, "--sandbox",
                             users.front().dir + "/sandbox", "--download", out + "/objects"},
                            out + "/bucket.json");
    bucketFailed = rc != 0;
    if (bucketFailed) std::cerr << "pellik-sim fleet: reading the bucket back failed (" << out << "/bucket.json)\n";
  }

  json& query = outcome.query;
  if (!options.queryCommand.empty() && fs::exists(out + "/objects")) {
    const int rc = runToEnd({options.queryCommand, "--objects", out + "/objects", "--json"}, out + "/query.json");
    query = rc == 0 ? json::parse(readFile(out + "/query.json"), nullptr, false) : json();
    if (rc != 0 || query.is_discarded()) {
      query = {{"error", "the query failed; see query.json"}};
    }
  }
  return 0;
}

// Reconciles what the users recorded with what reached the bucket and writes
// fleet.json and fleet.html; 1 when a user, a fault switch, the read-back or
// the writing failed.
int reportFleet(const FleetOptions& options, const FleetPlan& plan, const FleetOutcome& outcome) {
  const std::string& out = plan.out;
  const std::vector<FleetUser>& users = plan.users;
  const double totalUserDays = static_cast<double>(options.days) * options.users;
  const double wallSeconds = outcome.wallSeconds;
  const json& faultLog = outcome.faultLog;
  const json& query = outcome.query;

  std::vector<FleetUserRecord> records;
  for (const auto& user : users) {
    FleetUserRecord record = user.record;
    record.name = user.name;
    record.sandbox = user.dir + "/sandbox";
    records.push_back(std::move(record));
  }
  json reconciled = reconcileFleet(records, readBucketEvents(out + "/objects"));

  json perUser = reconciled["users"];
  // Uploads by the store's answer, as the users' hosts saw them.
  json requests = json::object();
  for (std::size_t i = 0; i < users.size(); ++i) {
    addUploadAnswers(requests, json{{"uploads", users[i].uploads}});
    const json payloads = users[i].uploads.value("payloads", json::object());
    perUser[i]["uploads_accepted"] = payloads.value("accepted", 0L);
    perUser[i]["uploads_refused"] = payloads.value("refused", 0L);
    perUser[i]["uploads_failed"] = payloads.value("failed", 0L);
  }
  double cpuTotal = 0;
  long peakTotalKb = 0, peakMaxKb = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const auto& user = users[i];
    perUser[i]["metro"] = user.metro;
    perUser[i]["home"] = {user.homeLat, user.homeLon};
    perUser[i]["trace"] = user.trace;
    perUser[i]["failed"] = user.failed;
    perUser[i]["wall_seconds"] = user.wallSeconds;
    perUser[i]["cpu_seconds"] = user.cpuSeconds;
    perUser[i]["peak_rss_mb"] = user.peakRssKb / 1024.0;
    perUser[i]["wall_seconds_per_user_day"] = user.wallSeconds / options.days;
    perUser[i]["cpu_seconds_per_user_day"] = user.cpuSeconds / options.days;
    cpuTotal += user.cpuSeconds;
    peakTotalKb += user.peakRssKb;
    peakMaxKb = std::max(peakMaxKb, user.peakRssKb);
  }
  const bool anyFailed = std::any_of(users.begin(), users.end(), [](const FleetUser& u) { return u.failed; });
  json report = {
      {"users", options.users},
      {"days", options.days},
      {"jobs", options.jobs},
      {"seed", options.seed},
      {"start", instantAt(users.front().start, 0)},
      {"deployment", options.deployment.empty() ? json() : json(options.deployment)},
      {"faults", faultLog},
      {"total", reconciled["total"]},
      {"bucket", reconciled["bucket"]},
      {"requests", requests},
      {"per_user", perUser},
      {"resources",
       {{"wall_seconds", wallSeconds},
        {"user_days_per_wall_second", wallSeconds > 0 ? totalUserDays / wallSeconds : 0},
        {"cpu_seconds", cpuTotal},
        {"cpu_seconds_per_user_day", cpuTotal / totalUserDays},
        {"peak_rss_mb_per_process_max", peakMaxKb / 1024.0},
        {"peak_rss_mb_sum_of_processes", peakTotalKb / 1024.0}}},
      {"failed_users", anyFailed},
      {"query", query},
  };
  for (const auto& [file, bytes] :
       {std::pair{"/fleet.json", report.dump(2) + "\n"}, std::pair{"/fleet.html", renderFleetPage(report)}})
    if (auto error = writeOutputFile(out + file, bytes)) {
      std::cerr << "pellik-sim fleet: " << *error << "\n";
      return 1;
    }
  const json& total = reconciled["total"];
  std::cout << "fleet: " << options.users << " users x " << options.days << " days in " << fixed(wallSeconds, 1)
            << " s; events recorded " << total["recorded"] << ", in the bucket " << total["in_bucket"] << ", waiting "
            << total["waiting"] << ", lost " << total["lost"] << ", duplicates " << total["duplicates"] << "\n"
            << "fleet: " << out << "/fleet.json, " << out << "/fleet.html\n";
  return anyFailed || outcome.faultFailed || outcome.bucketFailed ? 1 : 0;
}

}  // namespace

int fleet(const FleetOptions& options) {
  FleetPlan plan;
  if (const int code = planFleet(options, plan)) return code;
  FleetOutcome outcome;
  if (const int code = executeFleet(options, plan, outcome)) return code;
  return reportFleet(options, plan, outcome);
}

}  // namespace pelliksim
