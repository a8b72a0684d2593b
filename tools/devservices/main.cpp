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
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "PlaceIdentifier.h"
#include "StayClock.h"
#include "TimeZoneLookup.h"
#include "net/DeploymentSettings.h"
#include "net/HMacSHA256Murro.h"
#include "net/Base64.h"
#include "net/JWTHelper.h"
#include "base/JsonDepth.h"
#include "platform/TzifTimeZone.h"

namespace {

using nlohmann::json;

// Request lines in order; the file copy (if any) is flushed line by line.
class RequestLog {
 public:
  explicit RequestLog(const std::string& path) {
    if (!path.empty()) file_.open(path, std::ios::app);
  }
  bool fileOk() const { return !file_.is_open() || file_.good(); }

  void record(const httplib::Request& req) {
    const auto question = req.target.find('?');
    json line{{"method", req.method},
              {"path", req.path},
              {"query", question == std::string::npos ? "" : req.target.substr(question + 1)}};
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    lines_ += text;
    if (file_.is_open()) file_ << text << std::flush;
  }
  std::string lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::string lines_;
  std::ofstream file_;
};

// What this stand-in reads (its answer files, request bodies, tokens) is
// often made hostile on purpose. nlohmann parses without recursing, but
// copies and writes a document one stack frame per level: a survey file of
// 100,000 nested arrays, copied into an answer or written back out, took the
// whole process down. A document nested deeper than any real one reads as
// no JSON at all, so it is served as it is or refused like other garbage.
constexpr int kMaxDocumentDepth = 64;

json parseDocument(std::string_view text) {
  if (murro::jsonNestsDeeperThan(text, kMaxDocumentDepth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// A token's life, judged by this machine's real clock.
// - "exp" must not have passed by more than kExpiryLeeway: clocks of devices
//   and servers differ by a few minutes, and a token made a moment ago must
//   not be refused for that.
// - "iat" may lie in the future, however far. A device's clock is its own;
//   the simulator's runs in virtual time moved into the coming week (and on
//   for as many days as it replays), so its tokens are issued days or weeks
//   ahead of this clock. Refusing them buys nothing: only a holder of the
//   secret can mint a token, and what a stolen one is good for is bounded by
//   the next rule.
// - exp - iat must not exceed kLongestLifetime (the SDK issues tokens for an
//   hour): a token that claims a longer life is refused, so no token signed
//   with this key outlives its issue time by more than a day, whatever
//   clock it was issued by.
constexpr std::int64_t kExpiryLeeway = 5 * 60;
constexpr std::int64_t kLongestLifetime = 24 * 60 * 60;

std::string lifeProblem(const json& claims) {
  const auto iat = claims.find("iat");
  const auto exp = claims.find("exp");
  if (iat == claims.end() || exp == claims.end() || !iat->is_number() || !exp->is_number())
    return "token without a numeric issue time (iat) and expiry (exp)";
  const double issued = iat->get<double>(), expires = exp->get<double>();
  if (!(expires >= issued) || expires - issued > static_cast<double>(kLongestLifetime))
    return "token lifetime (exp - iat) is negative or longer than a day";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  if (expires < static_cast<double>(now - kExpiryLeeway)) return "token expired";
  return "";
}

// Why the request's token is refused, or empty when it is good: an HS256 JWS
// under the deployment's secret, not expired, the deployment's access id
// beside it, and (where the query names a user: `userInQuery`) the user it
// names the user the query speaks for.
std::string tokenProblem(const httplib::Request& req, const std::optional<std::string>& secret,
                         const std::string& accessId, bool userInQuery = true) {
  if (!secret || secret->empty()) return "no key material to verify tokens with (--deployment)";
  if (!req.has_param("jwt")) return "missing token";
  if (req.get_param_value("access_id") != accessId) return "unknown access id";
  const std::string token = req.get_param_value("jwt");
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return "malformed token";
  const auto header = murro::base64UrlDecode(token.substr(0, first));
  const auto payload = murro::base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!header || !payload) return "malformed token";
  const json headerJson = parseDocument(*header);
  if (!headerJson.is_object() || headerJson.value("alg", json()) != "HS256") return "token not signed with HS256";
  murro::HMacSHA256Murro mac(reinterpret_cast<const std::uint8_t*>(secret->data()), secret->size());
  const std::string signingInput = token.substr(0, second);
  const murro::Bytes expected =
      mac.generateSHA256(reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
  const std::string expectedText = murro::JWTHelper::base64Url(std::string(expected.begin(), expected.end()));
  const std::string signature = token.substr(second + 1);
  if (expected.empty() || signature.size() != expectedText.size() ||
      CRYPTO_memcmp(signature.data(), expectedText.data(), signature.size()) != 0)
    return "bad signature";
  const json claims = parseDocument(*payload);
  if (!claims.is_object()) return "malformed token";
  if (std::string problem = lifeProblem(claims); !problem.empty()) return problem;
  if (!claims.contains("user_id") || !claims["user_id"].is_string() || claims["user_id"] == "")
    return "token names no user";
  if (userInQuery && claims["user_id"] != req.get_param_value("user_id")) return "token user does not match the request";
  return "";
}

// Answers 401 with the reason when a token was refused; true when it was.
bool refused(const std::string& problem, httplib::Response& res) {
  if (problem.empty()) return false;
  res.status = 401;
  res.set_content(problem + "\n", "text/plain");
  return true;
}

void badRequest(const std::string& problem, httplib::Response& res) {
  res.status = 400;
  res.set_content(problem + "\n", "text/plain");
}

void unprocessable(const std::string& problem, httplib::Response& res) {
  res.status = 422;
  res.set_content(problem + "\n", "text/plain");
}

// A query parameter that must be a finite number within [-limit, limit].
std::optional<double> numberParam(const httplib::Request& req, const char* name, double limit) {
  const std::string text = req.get_param_value(name);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      std::fabs(value) > limit)
    return std::nullopt;
  return value;
}

std::optional<std::int64_t> nonNegativeIntegerParam(const httplib::Request& req, const char* name) {
  const std::string text = req.get_param_value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Why the query's lat and lng are unusable, or empty.
std::string coordinateProblem(const httplib::Request& req) {
  if (!numberParam(req, "lat", 90)) return "lat is missing or not a latitude";
  if (!numberParam(req, "lng", 180)) return "lng is missing or not a longitude";
  return "";
}

// Faults injected for tests: what the next requests to a path meet instead
// of the service behind it.
struct Fault {
  std::string path;
  int status = 0;
  int delayMs = 0;
  bool drop = false;
  std::optional<int> count;  // requests left; none: until cleared
};

class FaultTable {
 public:
  // Adds the fault a JSON object describes; why it cannot, or empty. Every
  // member is checked, an unknown one too: a misspelt "delay" that was
  // silently ignored would make a test pass for the wrong reason.
  std::string add(const std::string& body) {
    const json asked = parseDocument(body);
    if (!asked.is_object()) return "the body is not a JSON object";
    static const std::set<std::string> kMembers{"path", "status", "delay_ms", "drop", "count"};
    for (auto it = asked.begin(); it != asked.end(); ++it)
      if (!kMembers.count(it.key())) return "unknown member " + it.key();
    Fault fault;
    const auto member = [&asked](const char* name) { return asked.contains(name) ? asked[name] : json(); };
    if (!member("path").is_string()) return "path must be a string";
    fault.path = member("path").get<std::string>();
    if (fault.path.empty() || fault.path[0] != '/') return "path must start with /";
    if (fault.path.rfind("/__", 0) == 0) return "the /__ control paths cannot be faulted";
    if (!member("drop").is_null() && !member("drop").is_boolean()) return "drop must be true or false";
    fault.drop = member("drop").is_boolean() && member("drop").get<bool>();
    const json status = member("status");
    if (!status.is_null() || !fault.drop) {
      if (!status.is_number_integer() || status.get<std::int64_t>() < 200 || status.get<std::int64_t>() > 599)
        return "status must be an integer from 200 to 599";
      fault.status = status.get<int>();
    }
    const json delay = member("delay_ms");
    if (!delay.is_null()) {
      // A worker sleeps through the delay: ten minutes is longer than any
      // client here waits.
      if (!delay.is_number_integer() || delay.get<std::int64_t>() < 0 || delay.get<std::int64_t>() > 600000)
        return "delay_ms must be an integer from 0 to 600000";
      fault.delayMs = delay.get<int>();
    }
    const json count = member("count");
    if (!count.is_null()) {
      if (!count.is_number_integer() || count.get<std::int64_t>() < 1 || count.get<std::int64_t>() > 1000000)
        return "count must be a positive integer";
      fault.count = count.get<int>();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
    return "";
  }

  // The fault the request to `path` meets, with its count spent.
  std::optional<Fault> take(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(faults_.begin(), faults_.end(), [&path](const Fault& f) { return f.path == path; });
    if (it == faults_.end()) return std::nullopt;
    Fault fault = *it;
    if (it->count && --*it->count == 0) faults_.erase(it);
    return fault;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
  }

  json list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json out = json::array();
    for (const Fault& f : faults_)
      out.push_back({{"path", f.path},
                     {"status", f.status},
                     {"delay_ms", f.delayMs},
                     {"drop", f.drop},
                     {"count", f.count ? json(*f.count) : json()}});
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

void answerFault(int status, httplib::Response& res) {
  res.status = status;
  if (status != 204 && status != 304) res.set_content("injected fault\n", "text/plain");
}

// Closes the connection a request came in on without an answer. httplib
// answers whatever a handler does (a throw becomes a 500), so the socket is
// found by its peer, the request's remote end, and shut both ways: the
// answer httplib then writes fails, and it closes the connection. False
// when no such socket is found.
bool dropConnection(const httplib::Request& req, int localPort) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return false;
  bool dropped = false;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    sockaddr_in peer{}, local{};
    socklen_t peerSize = sizeof peer, localSize = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peer.sin_family != AF_INET) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    if (ntohs(peer.sin_port) == req.remote_port && address == req.remote_addr && ntohs(local.sin_port) == localPort) {
      dropped = ::shutdown(fd, SHUT_RDWR) == 0;
      break;
    }
  }
  ::closedir(fds);
  return dropped;
}

// One trigger per place of the --triggers-around file (a JSON array of
// {"lat", "lng"}), appended to the document's own; none when the file is
// unusable. A document that is not an object with a trigger array stays as
// it is, so a test can still serve a broken one.
std::optional<std::string> withPlaceTriggers(const std::string& document, const std::string& placesPath) {
  const json places = parseDocument(readFile(placesPath).value_or(""));
  if (!places.is_array()) return std::nullopt;
  json triggers = json::array();
  for (const json& place : places) {
    if (!place.is_object() || !place.contains("lat") || !place.contains("lng") || !place["lat"].is_number() ||
        !place["lng"].is_number())
      return std::nullopt;
    triggers.push_back({{"id", "place-" + std::to_string(triggers.size() + 1)},
                        {"lat", place["lat"]},
                        {"lng", place["lng"]},
                        {"radius_meters", 150},
                        {"min_dwell_s", 600},
                        {"at_location", true},
                        {"action", "notify+flush"}});
  }
  json merged = parseDocument(document);
  if (!merged.is_object() || (merged.contains("triggers") && !merged["triggers"].is_array())) return document;
  for (json& trigger : triggers) merged["triggers"].push_back(std::move(trigger));
  return merged.dump();
}

// The statuses of a list like "422, 500" for the next answers of a service,
// or none when an item is not a status from 200 to 599: a typo queued as
// status 0 or 5000 would make the answer itself malformed.
std::optional<std::deque<int>> answerStatuses(const std::string& list) {
  std::deque<int> statuses;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const auto first = item.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    const auto last = item.find_last_not_of(" \t\r\n");
    int status = 0;
    const char* begin = item.data() + first;
    const char* end = item.data() + last + 1;
    const auto [stop, error] = std::from_chars(begin, end, status);
    if (error != std::errc() || stop != end || status < 200 || status > 599) return std::nullopt;
    statuses.push_back(status);
  }
  return statuses;
}

// Queues the statuses of a control request's body, or answers 400.
void queueAnswers(const httplib::Request& req, httplib::Response& res, std::deque<int>& queue) {
  const auto statuses = answerStatuses(req.body);
  if (!statuses) return badRequest("the body must be statuses from 200 to 599 separated by commas", res);
  queue.insert(queue.end(), statuses->begin(), statuses->end());
  res.status = 204;
}

// The status a queue holds for the next answer, else 201 (created).
int nextAnswer(std::deque<int>& queue) {
  if (queue.empty()) return 201;
  const int status = queue.front();
  queue.pop_front();
  return status;
}

// Why an error notice's body is not one the notice service takes, or empty.
// Members beyond these are let through, as the service does.
std::string noticeProblem(const json& notice) {
  if (!notice.is_object()) return "the body is not a JSON object";
  const auto member = [](const json& parent, const char* name) {
    return parent.is_object() && parent.contains(name) ? parent[name] : json();
  };
  const auto isText = [](const json& value) { return value.is_string(); };
  const auto isNonEmptyText = [](const json& value) { return value.is_string() && !value.get<std::string>().empty(); };

  const json notifier = member(notice, "notifier");
  if (!notifier.is_object()) return "notifier must be an object";
  for (const char* name : {"name", "url", "version"})
    if (!isText(member(notifier, name))) return std::string("notifier.") + name + " must be a string";

  const json error = member(notice, "error");
  if (!error.is_object()) return "error must be an object";
  for (const char* name : {"class", "message"})
    if (!isNonEmptyText(member(error, name))) return std::string("error.") + name + " must be a non-empty string";
  const json tags = member(error, "tags");
  if (!tags.is_array() || !std::all_of(tags.begin(), tags.end(), isText))
    return "error.tags must be an array of strings";
  if (error.contains("backtrace")) {
    const json& backtrace = error["backtrace"];
    if (!backtrace.is_array()) return "error.backtrace must be an array";
    for (std::size_t i = 0; i < backtrace.size(); ++i) {
      const std::string at = "error.backtrace[" + std::to_string(i) + "]";
      if (!backtrace[i].is_object()) return at + " must be an object";
      for (const char* name : {"number", "file", "method"})
        if (!isText(member(backtrace[i], name))) return at + "." + name + " must be a string";
    }
  }

  const json context = member(member(notice, "request"), "context");
  if (!context.is_object()) return "request.context must be an object";
  for (const char* name : {"user_id", "app_id", "app_version", "ios_version", "device_type"})
    if (!isText(member(context, name))) return std::string("request.context.") + name + " must be a string";

  if (!member(notice, "server").is_object()) return "server must be an object";
  return "";
}

// A parameter such as "; charset=utf-8" does not change the media type.
bool isJsonContent(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  type.erase(type.find_last_not_of(" \t") + 1);
  type.erase(0, type.find_first_not_of(" \t"));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json";
}

// Compared in constant time, like the token signatures; no key configured
// matches nothing.
bool apiKeyMatches(const httplib::Request& req, const std::string& expected) {
  if (expected.empty() || !req.has_header("X-API-Key")) return false;
  const std::string given = req.get_header_value("X-API-Key");
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A version 4 UUID, as the notice service names what it took in.
std::string noticeId(std::mt19937_64& random) {
  const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

template <class Handler>
void onAnyMethod(httplib::Server& server, const std::string& pattern, Handler handler) {
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  server.Put(pattern, handler);
  server.Delete(pattern, handler);
  server.Patch(pattern, handler);
  server.Options(pattern, handler);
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
  app.add_option("--deployment", deploymentPath, "deployment settings whose token key material requests must be signed with");
  app.add_option("--log", logPath, "file the request log is appended to");
  app.add_option("--surveys", surveysPath,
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
  CLI11_PARSE(app, argc, argv);

  dieWithParent(parent);

  RequestLog log(logPath);
  if (!log.fileOk()) {
    std::cerr << "devservices: cannot open log file " << logPath << "\n";
    return 1;
  }

  std::optional<std::string> secret;
  std::string accessId;
  std::string noticeApiKey;  // a secret: never printed, and no answer repeats it
  if (!deploymentPath.empty()) {
    auto deployment = murro::DeploymentSettings::load(deploymentPath);
    if (!deployment) {
      std::cerr << "devservices: " << deployment.error() << "\n";
      return 1;
    }
    secret = murro::JWTHelper::useKey(deployment.value().jwtKeyMaterial);
    accessId = deployment.value().jwtAccessId;
    noticeApiKey = deployment.value().errorNoticeApiKey;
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

  FaultTable faults;
  int bound = -1;
  server.set_pre_routing_handler([&log, &faults, &bound](const httplib::Request& req, httplib::Response& res) {
    if (!(req.method == "GET" && req.path == "/__requests")) log.record(req);
    if (req.path.rfind("/__", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    const auto fault = faults.take(req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault->drop) {
      if (dropConnection(req, bound)) return httplib::Server::HandlerResponse::Handled;
      std::cerr << "devservices: cannot find the connection of a request to drop\n";
      res.status = 500;
      res.set_content("cannot drop the connection\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool carriesBody = req.has_header("Transfer-Encoding") ||
                             (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (!carriesBody) {
      answerFault(fault->status, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The body has not been read yet: answering here would leave it on a
    // kept-alive connection, to be read as the next request. Routed to the
    // fault's own answer instead, httplib reads it first. The request is
    // ours to change; httplib hands it over const but made it mutable.
    const_cast<httplib::Request&>(req).path = "/__fault/" + std::to_string(fault->status);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  onAnyMethod(server, R"(/__fault/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
    answerFault(std::stoi(req.matches[1].str()), res);
  });
  server.Post("/__faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    if (const std::string problem = faults.add(req.body); !problem.empty()) return badRequest(problem, res);
    res.status = 204;
  });
  server.Get("/__faults", [&faults](const httplib::Request&, httplib::Response& res) {
    res.set_content(faults.list().dump(), "application/json");
  });
  server.Delete("/__faults", [&faults](const httplib::Request&, httplib::Response& res) {
    faults.clear();
    res.status = 204;
  });

  // A configuration cut short in the middle of a literal, once, for the SDK's
  // handling of a download it cannot parse; then the document again.
  std::atomic<bool> garbageConfiguration{garbageConfigurationOnce};
  server.Post("/__configuration/garbage", [&](const httplib::Request&, httplib::Response& res) {
    garbageConfiguration = true;
    res.status = 204;
  });
  server.Get("/ios_configuration", [&](const httplib::Request&, httplib::Response& res) {
    if (garbageConfiguration.exchange(false)) {
      res.set_content("{\"id\": 7, \"is_sdk_active\": tru", "application/json");
      return;
    }
    if (configPath.empty()) {
      res.status = 404;
      res.set_content("no configuration file given (--config)\n", "text/plain");
      return;
    }
    auto document = readFile(configPath);
    if (!document) {
      res.status = 500;
      res.set_content("cannot read the configuration file\n", "text/plain");
      return;
    }
    res.set_content(*document, "application/json");
  });

  server.Post("/personalized_places/identify", [&secret, &accessId, &localOffset](const httplib::Request& req,
                                                                               httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId), res)) return;
    res.set_content(devservices::identifyPlaces(req.body, localOffset).dump(), "application/json");
  });

  // The survey service's availability answer, read afresh from the file on
  // every request so a test can change it between requests. An array holds
  // the waiting surveys: the multiple format answers all of them, the single
  // format the first one marked available (or that none is available).
  // Anything else is served as it is, to give the SDK a broken answer.
  server.Get("/v1/survey_availability", [&secret, &accessId, &surveysPath](const httplib::Request& req,
                                                                          httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId, false), res)) return;
    const auto text = surveysPath.empty() ? std::optional<std::string>("[]") : readFile(surveysPath);
    if (!text) {
      res.status = 500;
      res.set_content("cannot read the surveys file\n", "text/plain");
      return;
    }
    const json surveys = parseDocument(*text);
    if (!surveys.is_array()) {
      res.set_content(*text, "application/json");
      return;
    }
    if (req.get_param_value("multi") == "true") {
      res.set_content(surveys.dump(), "application/json");
      return;
    }
    json answer = json{{"survey_available", false}, {"survey_url", nullptr}};
    if (!surveys.empty()) {
      answer = surveys.front();
      if (answer.is_object()) answer["survey_available"] = true;
    }
    res.set_content(answer.dump(), "application/json");
  });

  // Test surveys: a signed request (its form body names the user) adds one
  // survey to those waiting, so the next availability answer carries it.
  std::mutex surveysMutex;
  int testSurveys = 0;
  server.Post("/api/v1/test_survey", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId), res)) return;
    std::lock_guard<std::mutex> lock(surveysMutex);
    const std::string id = "test-" + std::to_string(++testSurveys);
    if (!surveysPath.empty()) {
      json surveys = parseDocument(readFile(surveysPath).value_or("[]"));
      if (!surveys.is_array()) surveys = json::array();
      surveys.push_back({{"survey_id", id},
                         {"survey_description", "A test survey"},
                         {"survey_url", "https://surveys.example/test/" + id},
                         {"survey_title", "Test survey"},
                         {"project_id", "test"},
                         {"length_of_interview", 1},
                         {"third_party_user_id", ""},
                         {"priority", 1}});
      const std::string temp = surveysPath + ".tmp";
      std::ofstream(temp, std::ios::binary | std::ios::trunc) << surveys.dump();
      std::rename(temp.c_str(), surveysPath.c_str());
    }
    res.set_content(json{{"created", id}}.dump(), "application/json");
  });

  // The survey-metrics service: a signed POST of one member per survey, each
  // an object with a numeric "notification_method_id" and at most the three
  // timestamps. Accepted bodies are kept for GET /__metrics; the answer is
  // 201, or the statuses queued with POST /__metrics/answers ("200,500").
  std::mutex metricsMutex;
  json metricsReceived = json::array();
  std::deque<int> metricsAnswers;
  server.Post("/survey/metrics", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId, false), res)) return;
    const json body = parseDocument(req.body);
    std::string problem = body.is_object() ? "" : "the body is not a JSON object";
    for (auto it = body.begin(); problem.empty() && body.is_object() && it != body.end(); ++it) {
      const json& member = it.value();
      if (!member.is_object() || !member.contains("notification_method_id") ||
          !member["notification_method_id"].is_number_integer())
        problem = "member " + it.key() + " has no numeric notification_method_id";
      for (auto field = member.begin(); problem.empty() && member.is_object() && field != member.end(); ++field) {
        static const std::set<std::string> kTimes{"partner_notification_sent_utc", "notification_clicked_utc",
                                                  "notification_canceled_utc"};
        if (field.key() == "notification_method_id") continue;
        if (!kTimes.count(field.key()) || !field.value().is_string() || field.value().get<std::string>().size() != 19)
          problem = "member " + it.key() + " has an unexpected " + field.key();
      }
    }
    if (!problem.empty()) return unprocessable(problem, res);
    std::lock_guard<std::mutex> lock(metricsMutex);
    const int status = nextAnswer(metricsAnswers);
    if (status == 201) metricsReceived.push_back(body);
    res.status = status;
    res.set_content(json{{"status", status}}.dump(), "application/json");
  });
  server.Get("/__metrics", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(metricsMutex);
    res.set_content(metricsReceived.dump(), "application/json");
  });
  server.Post("/__metrics/answers", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(metricsMutex);
    queueAnswers(req, res, metricsAnswers);
  });

  // The error-notice service. A notice needs the deployment's API key (no
  // key without --deployment, so every notice is refused), a JSON body and
  // the shape checked by noticeProblem. Taken ones are kept, with the query
  // they came with, for GET /__notices; the answer is 201 with the notice's
  // id, or the statuses queued with POST /__notices/answers ("422,500"). A
  // queued status other than 2xx keeps nothing: the sender must not believe
  // it delivered. Neither the log nor /__notices keeps headers, so the key
  // is written nowhere.
  std::mutex noticesMutex;
  json notices = json::array();
  std::deque<int> noticeAnswers;
  std::mt19937_64 noticeRandom{std::random_device{}()};
  server.Post("/v1/notices", [&](const httplib::Request& req, httplib::Response& res) {
    if (!apiKeyMatches(req, noticeApiKey)) {
      res.status = 401;
      res.set_content("missing or wrong X-API-Key\n", "text/plain");
      return;
    }
    if (!isJsonContent(req)) {
      res.status = 415;
      res.set_content("Content-Type must be application/json\n", "text/plain");
      return;
    }
    const json notice = parseDocument(req.body);
    if (const std::string problem = noticeProblem(notice); !problem.empty()) return unprocessable(problem, res);
    std::lock_guard<std::mutex> lock(noticesMutex);
    const int status = nextAnswer(noticeAnswers);
    res.status = status;
    if (status > 299) {
      res.set_content("queued answer " + std::to_string(status) + "\n", "text/plain");
      return;
    }
    const std::string id = noticeId(noticeRandom);
    const auto question = req.target.find('?');
    notices.push_back({{"id", id},
                       {"query", question == std::string::npos ? "" : req.target.substr(question + 1)},
                       {"notice", notice}});
    if (status != 204) res.set_content(json{{"id", id}}.dump(), "application/json");
  });
  server.Get("/__notices", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(noticesMutex);
    res.set_content(notices.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Post("/__notices/answers", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(noticesMutex);
    queueAnswers(req, res, noticeAnswers);
  });

  // Geofence triggers. The document is served as it is, so a test can hand
  // the SDK a broken one; the one POSTed to /__triggers replaces the file's.
  std::mutex triggersMutex;
  std::optional<std::string> postedTriggers;
  server.Get("/api/v1/triggers/active", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId), res)) return;
    if (const std::string problem = coordinateProblem(req); !problem.empty()) return badRequest(problem, res);
    std::optional<std::string> document;
    {
      std::lock_guard<std::mutex> lock(triggersMutex);
      document = postedTriggers;
    }
    if (!document)
      document = triggersPath.empty() ? std::optional<std::string>(R"({"triggers": []})") : readFile(triggersPath);
    if (!document) {
      res.status = 500;
      res.set_content("cannot read the triggers file\n", "text/plain");
      return;
    }
    if (!placesPath.empty() && !(document = withPlaceTriggers(*document, placesPath))) {
      res.status = 500;
      res.set_content("cannot read the places file, a JSON array of {\"lat\", \"lng\"}\n", "text/plain");
      return;
    }
    res.set_content(*document, "application/json");
  });
  server.Post("/__triggers", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(triggersMutex);
    postedTriggers = req.body;
    res.status = 204;
  });

  // A dwell at one or more triggers. Accepted ones are kept for GET
  // /__notifies; the answer is the refresh document, or the body last POSTed
  // to /__notify/answer, verbatim. The token's own parameters (jwt,
  // access_id, user_id) are refused with 401 like everywhere, the rest with
  // 400.
  std::mutex notifyMutex;
  json notifies = json::array();
  std::string notifyAnswer = json{{"refresh_survey_availability_in_seconds", notifyRefreshSeconds}}.dump();
  server.Get("/api/v1/triggers/notify", [&](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, secret, accessId), res)) return;
    json ids = json::array();
    std::stringstream idList(req.get_param_value("id"));
    for (std::string id; std::getline(idList, id, ',');) ids.push_back(id);
    const std::string idText = req.get_param_value("id");
    if (idText.empty() || idText.back() == ',' ||
        std::any_of(ids.begin(), ids.end(), [](const json& id) { return id.get<std::string>().empty(); }))
      return badRequest("id must be trigger ids separated by commas", res);
    const auto arrival = nonNegativeIntegerParam(req, "arrival_s");
    if (!arrival) return badRequest("arrival_s must be a non-negative integer", res);
    const auto dwell = nonNegativeIntegerParam(req, "dwell_s");
    if (!dwell) return badRequest("dwell_s must be a non-negative integer", res);
    for (const char* name : {"tz", "platform", "app_id"})
      if (req.get_param_value(name).empty()) return badRequest(std::string(name) + " is missing", res);
    if (const std::string problem = coordinateProblem(req); !problem.empty()) return badRequest(problem, res);
    std::lock_guard<std::mutex> lock(notifyMutex);
    notifies.push_back({{"ids", ids},
                        {"arrival_s", *arrival},
                        {"dwell_s", *dwell},
                        {"tz", req.get_param_value("tz")},
                        {"lat", *numberParam(req, "lat", 90)},
                        {"lng", *numberParam(req, "lng", 180)},
                        {"user_id", req.get_param_value("user_id")}});
    res.set_content(notifyAnswer, "application/json");
  });
  server.Get("/__notifies", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(notifyMutex);
    res.set_content(notifies.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Post("/__notify/answer", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(notifyMutex);
    notifyAnswer = req.body;
    res.status = 204;
  });

  server.Get("/__requests", [&log](const httplib::Request&, httplib::Response& res) {
    res.set_content(log.lines(), "application/x-ndjson");
  });

  onAnyMethod(server, R"(/__status/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
    const int code = std::stoi(req.matches[1].str());
    res.status = code;
    if (code != 204 && code != 304 && code >= 200) res.set_content("status " + std::to_string(code), "text/plain");
  });

  onAnyMethod(server, "/__echo", [](const httplib::Request& req, httplib::Response& res) {
    const auto question = req.target.find('?');
    json headers = json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    json echo{{"method", req.method},
              {"path", req.path},
              {"query", question == std::string::npos ? "" : req.target.substr(question + 1)},
              {"headers", headers},
              {"body", req.body}};
    res.set_content(echo.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "devservices: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (::listen(listeningSocket, SOMAXCONN) != 0) {
    std::cerr << "devservices: cannot raise the listen backlog\n";
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
