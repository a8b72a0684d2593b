// murro-hostd: the SDK as a Linux host daemon, built on the public API
// alone. It runs the SDK on the real platform in one sandbox with one
// deployment, prints a line for each thing worth knowing (the location
// source, visits, pulls, uploads), and on SIGTERM, SIGINT or SIGHUP shuts the
// SDK down: every event line on disk, no compression left half done, an
// upload in flight waited for, the defaults written, the SDK left started for
// the next run, exit 0.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "murropellik/Tavlo.h"

namespace {

constexpr const char* kDescription = R"(NAME
    murro-hostd - run MurroPellikLib on a Linux device

SYNOPSIS
    murro-hostd --sandbox DIR --deployment FILE [--app-id ID] [--app-version V]
                [--location-source auto|gpsd|geoclue|none] [--gpsd HOST:PORT]
                [--notifications] [--erase]

DESCRIPTION
    Runs the SDK the way an app would embed it, on the real platform: fixes
    from the system's location services (GeoClue on the system bus, or gpsd),
    visits found on the device from the fixes' own times, a sensor pull at
    each visit, event files annotated, compressed and uploaded to the
    deployment's bucket. State lives in the sandbox directory and carries over
    from one run to the next. The first run starts the SDK; later runs restore
    it (a user who opted out stays out).

    It prints one line per location-source change, visit, pull and upload, each
    starting with the UTC time; once standard output is closed (its reader
    gone) it carries on without them. SIGTERM, SIGINT or SIGHUP (a closed
    terminal; there is nothing to reload) shuts the SDK down: every recorded
    event is written, compressions end, an upload in flight is waited for (up
    to 20 seconds), and it exits 0 with the SDK still started, so the next run
    restores it. The first upload comes one upload interval (the
    configuration's "upload_interval", in seconds) after the first start.

    The sandbox serves one process at a time: while another process has it,
    murro-hostd is refused, naming that process, and exits 2.

    --erase erases what the SDK holds about the user in the sandbox (event
    files, payloads waiting, databases, ids, home and work, the stored
    configuration, every flag but an opt-out) and exits; the next run starts
    as a fresh install with a new user id, or stays out if the user opted out.

EXIT STATUS
    0   stopped by a signal; or, with --erase, erased
    1   with --erase, something could not be erased (the line says what)
    2   the command line, sandbox, deployment or location source was refused
        (a sandbox in use by another process among them)
    75  the SDK refused to start (opted out, deactivated, outside the US);
        the line before says which; try again later
)";

// Long enough for an upload of a day's files over a slow link, well inside
// systemd's default stop timeout of 90 seconds.
constexpr std::chrono::seconds kShutdownTimeout{20};

std::mutex outputMutex;
// Set once a progress line could not be written: its reader is gone, and
// the SDK's work goes on without the lines.
bool stdoutClosed = false;

std::string utc(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void say(const std::string& line) {
  const std::string stamp = utc(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(outputMutex);
  if (stdoutClosed) return;
  if (std::printf("%s %s\n", stamp.c_str(), line.c_str()) < 0 || std::fflush(stdout) != 0) {
    stdoutClosed = true;
    std::clearerr(stdout);
  }
}

// The signals that stop the daemon, taken by sigwait in main. A daemon has
// nothing to reload, and a closed terminal (SIGHUP) must not cut it off
// mid-write. SIGPIPE is ignored: a progress reader that goes away shows as a
// failed write (above) instead of ending the process before it has flushed.
sigset_t takeStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, stop);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

std::string utc(murro::ActivityDate date) {
  return utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
}

// The progress lines. Observers run on SDK threads and must be quick:
// a line to standard output is.
class Progress final : public murro::ISdkActivityObserver {
 public:
  void locationSourceNote(const std::string& line) override { say("location: " + line); }
  void visitOccurred(const std::string& visitId, bool departed, murro::ActivityDate arrival,
                     murro::ActivityDate departure) override {
    say("visit " + visitId + (departed ? ": left at " + utc(departure) : ": arrived at " + utc(arrival)));
  }
  void sensorPullStarted(const std::string& visitId) override { say("pull: started for visit " + visitId); }
  void uploadPayloadFinished(const murro::PayloadOutcome& o) override {
    say("upload: " + std::to_string(o.files.size()) + " file(s), " + std::to_string(o.bytes) + " bytes" +
        (o.objectKey.empty() ? "" : " as " + o.objectKey) + ": " + murro::payloadResultName(o.result) +
        (o.httpStatus ? " (HTTP " + std::to_string(o.httpStatus) + ")" : ""));
  }
  void configurationApplied() override { say("configuration: applied"); }
};

}  // namespace

// --erase: what the SDK holds about the user goes, an opt-out stays, and the
// next run starts as a fresh install.
int eraseSandbox(const std::string& sandbox) {
  if (auto left = murro::Tavlo::eraseAllData()) {
    std::fprintf(stderr, "murro-hostd: %s\n", left->c_str());
    return 1;
  }
  say("erased the user's data in " + sandbox + (murro::Tavlo::isUserOptedOut() ? " (the opt-out stays)" : ""));
  return 0;
}

int main(int argc, char** argv) {
  // Signals are taken by sigwait below; every thread the SDK starts inherits
  // the mask, so none of them is interrupted by one.
  const sigset_t stopSignals = takeStopSignals();

  CLI::App app{"murro-hostd: run MurroPellikLib on a Linux device"};
  app.footer(kDescription);
  std::string sandbox;
  std::string deployment;
  std::string appId = "org.murropellik.hostd";
  std::string appVersion = murro::Tavlo::sdkVersion();
  std::string source;
  std::string gpsd;
  bool notifications = false;
  app.add_option("--sandbox", sandbox, "the host's sandbox directory (made when missing)")->required();
  app.add_option("--deployment", deployment, "the deployment settings file (JSON)")->required();
  app.add_option("--app-id", appId, "the app's identifier, sent with every event")->capture_default_str();
  app.add_option("--app-version", appVersion, "the app's version")->capture_default_str();
  app.add_option("--location-source", source, "auto, gpsd, geoclue or none (default: the deployment's, else auto)");
  app.add_option("--gpsd", gpsd, "gpsd's HOST:PORT (default: the deployment's, else localhost:2947)");
  app.add_flag("--notifications", notifications, "post survey invitations as desktop notifications");
  bool erase = false;
  app.add_flag("--erase", erase,
               "erase what the SDK holds about the user in the sandbox (an opt-out stays recorded), then exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  murro::Tavlo::setActivityObserver(std::make_shared<Progress>());
  if (auto refused = murro::Tavlo::useSandbox(sandbox, appId, appVersion)) {
    std::fprintf(stderr, "murro-hostd: %s\n", refused->c_str());
    return 2;
  }
  if (erase) return eraseSandbox(sandbox);
  if (auto refused = murro::Tavlo::useDeployment(deployment)) {
    std::fprintf(stderr, "murro-hostd: %s\n", refused->c_str());
    return 2;
  }
  if (!source.empty() || !gpsd.empty()) {
    if (auto refused = murro::Tavlo::useLocationSource(source.empty() ? "auto" : source, gpsd)) {
      std::fprintf(stderr, "murro-hostd: %s\n", refused->c_str());
      return 2;
    }
  }

  const bool restoring = murro::Tavlo::sdkStarted();
  const int code =
      restoring ? murro::Tavlo::restore(nullptr, notifications) : murro::Tavlo::start(nullptr, notifications);
  const auto startCode = murro::tavloStartReturnCodeFromRaw(code);
  if (code != 0) {
    say(std::string("not started: ") + (startCode ? murro::qualifiedName(*startCode) : std::to_string(code)));
    return 75;
  }
  say(std::string(restoring ? "restored" : "started") + " MurroPellik " + murro::Tavlo::sdkVersion() + " for user " +
      murro::Tavlo::userId() + " in " + sandbox);

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  say(std::string("shutting down on ") + signalName(signal));
  // Not Tavlo::stop(): that is the user's "stop collecting", which the next
  // run would honour by starting nothing.
  const bool finished = murro::Tavlo::shutdown(kShutdownTimeout);
  say(finished ? "shut down" : "shut down; an upload was still running and is sent again at the next run");
  return 0;
}
