// Local stand-ins for the vendor's backend services, for tests and the demo.
// Serves on 127.0.0.1 only and prints "listening on 127.0.0.1:<port>" first.
//
//   devservices [--port N] [--config FILE] [--deployment FILE] [--log FILE]
//               [--surveys FILE] [--triggers FILE] [--triggers-around FILE]
//               [--notify-refresh-seconds N] [--garbage-configuration-once]
//
// Routes:
//   GET /ios_configuration  the configuration document in --config, read
//                           afresh for every request so it can change live;
//                           after POST /__configuration/garbage (or first
//                           with --garbage-configuration-once), truncated
//                           JSON once
//   GET /__requests         every request seen so far (except these reads),
//                           one JSON object per line: method, path, query
//   ANY /__status/<code>    answers with that status (body "status <code>",
//                           none for 204 and 304), for testing status handling
//   POST /personalized_places/identify
//                           home and work from the visits in the body (see
//                           deploy/README.md); the query must carry a token
//                           ("jwt") signed with the key material of
//                           --deployment and not expired by this machine's
//                           clock, its "access_id" and a "user_id" equal to
//                           the token's, else 401
//   ANY /__echo             answers 200 with the request as JSON: method, path,
//                           query, headers, body
//   GET /api/v1/triggers/active
//                           the geofence triggers document (--triggers, or
//                           the one last POSTed to /__triggers), with one
//                           trigger per place of --triggers-around after its
//                           own; signed like the place service, and lat and
//                           lng must be numbers, else 400
//   GET /api/v1/triggers/notify
//                           a dwell at triggers, kept for GET /__notifies;
//                           answers the refresh document (--notify-refresh-
//                           seconds, or the body last POSTed to
//                           /__notify/answer)
//   POST /v1/notices        an error notice: 401 without the X-API-Key of
//                           --deployment, 415 unless JSON, 422 with the
//                           reason unless shaped like one; else 201 with its
//                           id (or the statuses POSTed to /__notices/answers,
//                           "422,500"), kept for GET /__notices
//   POST/GET/DELETE /__faults
//                           adds, lists, clears injected faults: a JSON object
//                           {"path", "status", "delay_ms", "drop", "count"}
//                           makes the next `count` requests to that path
//                           (without a count, every one until cleared) wait
//                           delay_ms, then answer `status` with "injected
//                           fault\n", or with "drop" close the connection
//                           unanswered. Several for one path apply in turn.
//                           /__ paths are exempt.
// Every other path answers 404. With --log, each request line is also
// appended to that file before the answer goes out, faulted ones included.
// A document nested deeper than 64 levels, in a file or a request, counts as
// no JSON: files are served as they are, bodies and tokens refused.
//
// It stops by itself when the process that started it goes away.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <httplib.h>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ConfigurationService.h"
#include "FaultsService.h"
#include "InspectionRoutes.h"
#include "MetricsService.h"
#include "NoticesService.h"
#include "PlacesService.h"
#include "RequestLog.h"
#include "ServiceSupport.h"
#include "StayClock.h"
#include "SurveysService.h"
#include "TimeZoneLookup.h"
#include "TriggersService.h"
#include "net/DeploymentSettings.h"
#include "net/JWTHelper.h"
#include "platform/TzifTimeZone.h"

namespace {

// The parent's death ends us: PR_SET_PDEATHSIG for the common case, and a
// pidfd on the parent for the moment before prctl took effect (and for a
// parent thread other than the one that forked us exiting first).
void dieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Adopted by init before main even ran: the parent is already gone.
  if (parent == 1 || ::getppid() != parent) std::_Exit(0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (pidfd < 0) return;
  std::thread([pidfd] {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    std::_Exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t parent = ::getppid();
  CLI::App app{"Local stand-ins for the SDK's backend services"};
  int port = 0;
  std::string configPath;
  std::string logPath;
  std::string deploymentPath;
  std::string surveysPath;
  std::string triggersPath;
  std::string placesPath;
  int notifyRefreshSeconds = 120;
  bool garbageConfigurationOnce = false;
  int threads = 512;
  std::string tzData = pelliksim::TimeZoneLookup::installedDataPath();
  app.add_option("--port", port, "TCP port on 127.0.0.1; 0 picks a free one")->check(CLI::Range(0, 65535));
  app.add_option("--config", configPath, "configuration JSON served at /ios_configuration");
  app.add_option("--deployment", deploymentPath,
                 "deployment settings whose token key material requests must be signed with");
  app.add_option("--log", logPath, "file the request log is appended to");
  app.add_option(
      "--surveys", surveysPath,
      "surveys served at /v1/survey_availability: a JSON array of surveys, or any other text served as it is");
  app.add_option("--triggers", triggersPath,
                 "geofence triggers document served at /api/v1/triggers/active as it is; without it, no triggers");
  app.add_option("--triggers-around", placesPath,
                 "JSON array of places ({\"lat\", \"lng\"}), each served as one more trigger");
  app.add_option("--notify-refresh-seconds", notifyRefreshSeconds,
                 "refresh_survey_availability_in_seconds of the /api/v1/triggers/notify answer")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--garbage-configuration-once", garbageConfigurationOnce,
               "answer the first /ios_configuration request with truncated JSON");
  app.add_option("--threads", threads, "worker threads (one per open connection)")->check(CLI::Range(1, 1024));
  app.add_option("--tz-data", tzData, "tz-lookup's tz.js, which finds the time zone of a stay")->capture_default_str();
  bool detach = false;
  app.add_flag("--detach", detach,
               "keep running after the process that started it ends (by default it ends with it, so a test or "
               "script that dies leaves no service behind); stop it with SIGTERM");
  CLI11_PARSE(app, argc, argv);

  if (!detach) dieWithParent(parent);

  devservices::RequestLog log(logPath);
  if (!log.fileOk()) {
    std::cerr << "devservices: cannot open log file " << logPath << "\n";
    return 1;
  }

  devservices::Credentials credentials;
  if (!deploymentPath.empty()) {
    auto deployment = murro::DeploymentSettings::load(deploymentPath);
    if (!deployment) {
      std::cerr << "devservices: " << deployment.error() << "\n";
      return 1;
    }
    credentials.secret = murro::JWTHelper::useKey(deployment.value().jwtKeyMaterial);
    credentials.accessId = deployment.value().jwtAccessId;
    credentials.noticeApiKey = deployment.value().errorNoticeApiKey;
  }

  // Without zone data, nights are judged on the offset the records carry.
  std::shared_ptr<devservices::StayClock> stayClock;
  if (auto lookup = pelliksim::TimeZoneLookup::load(tzData))
    stayClock = std::make_shared<devservices::StayClock>(std::move(lookup).value(),
                                                         murro::TzifTimeZone::defaultZoneinfoDirectory());
  else
    std::cerr << "devservices: " << lookup.error() << "; nights are judged on the offset the visits carry\n";
  devservices::LocalOffset localOffset;
  if (stayClock)
    localOffset = [stayClock](double latitude, double longitude, std::int64_t at) {
      return stayClock->offsetAt(latitude, longitude, at);
    };

  httplib::Server server;
  // Every open keep-alive connection holds a worker, idle or not: a client
  // that keeps a hundred connections warm must not starve the next hundred.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server.set_keep_alive_max_count(1000);
  // Headers and body go out as separate writes; without this, Nagle holds the
  // body back until the client's delayed ACK, some 40 ms per answer.
  server.set_tcp_nodelay(true);
  // The library listens with a backlog of 5: a hundred clients connecting at
  // once would see their SYNs dropped and retried for seconds. Listening
  // again on the same socket raises the backlog.
  int listeningSocket = -1;
  server.set_socket_options([&listeningSocket](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listeningSocket = socket;
  });

  devservices::FaultsService faults;
  devservices::ConfigurationService configuration(configPath, garbageConfigurationOnce);
  devservices::PlacesService places(credentials, localOffset);
  devservices::SurveysService surveys(credentials, surveysPath);
  devservices::MetricsService metrics(credentials);
  devservices::NoticesService notices(credentials);
  devservices::TriggersService triggers(credentials, triggersPath, placesPath, notifyRefreshSeconds);
  server.set_pre_routing_handler([&log, &faults](const httplib::Request& req, httplib::Response& res) {
    if (!(req.method == "GET" && req.path == "/__requests")) log.record(req);
    return faults.intercept(req, res);
  });
  faults.registerRoutes(server);
  configuration.registerRoutes(server);
  places.registerRoutes(server);
  surveys.registerRoutes(server);
  metrics.registerRoutes(server);
  notices.registerRoutes(server);
  triggers.registerRoutes(server);
  devservices::registerInspectionRoutes(server, log);

  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "devservices: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  faults.setLocalPort(bound);
  if (::listen(listeningSocket, SOMAXCONN) != 0) {
    std::cerr << "devservices: cannot raise the listen backlog\n";
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
