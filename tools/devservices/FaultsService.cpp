#include "FaultsService.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

namespace devservices {
namespace {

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

}  // namespace

std::string FaultsService::add(const std::string& body) {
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

std::optional<FaultsService::Fault> FaultsService::take(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(faults_.begin(), faults_.end(), [&path](const Fault& f) { return f.path == path; });
  if (it == faults_.end()) return std::nullopt;
  Fault fault = *it;
  if (it->count && --*it->count == 0) faults_.erase(it);
  return fault;
}

void FaultsService::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

json FaultsService::list() const {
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

httplib::Server::HandlerResponse FaultsService::intercept(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/__", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
  const auto fault = take(req.path);
  if (!fault) return httplib::Server::HandlerResponse::Unhandled;
  if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
  if (fault->drop) {
    if (dropConnection(req, port_)) return httplib::Server::HandlerResponse::Handled;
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
}

void FaultsService::registerRoutes(httplib::Server& server) {
  onAnyMethod(server, R"(/__fault/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
    answerFault(std::stoi(req.matches[1].str()), res);
  });
  server.Post("/__faults", [this](const httplib::Request& req, httplib::Response& res) {
    if (const std::string problem = add(req.body); !problem.empty()) return badRequest(problem, res);
    res.status = 204;
  });
  server.Get("/__faults", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(list().dump(), "application/json");
  });
  server.Delete("/__faults", [this](const httplib::Request&, httplib::Response& res) {
    clear();
    res.status = 204;
  });
}

}  // namespace devservices
