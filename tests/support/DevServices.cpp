// Included by the benchmarks too (they link only the library), hence the
// include relative to this file.
#include "DevServices.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace murro::testing {
namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr const char* kExamplePort = "127.0.0.1:18480";

std::string defaultBinary() {
#ifdef MURRO_BINARY_DIR
  return std::string(MURRO_BINARY_DIR) + "/bin/devservices";
#else
  // Next to the running executable (the benchmarks live in bin/ as well).
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "devservices").string();
#endif
}

// Writes to a sibling ".new" file and renames it over the target, so the server, which reads these
// files by path, sees either the old content or the new, never a half-written file.
void writeAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".new";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::rename(temporary, path);
}

// The first line the server prints, read within the start timeout.
std::string readFirstLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kStartTimeoutMs) <= 0) throw std::runtime_error("devservices did not start in time");
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) throw std::runtime_error("devservices exited before listening: " + line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

DevServices::DevServices(const std::string& configurationJson, std::string binary,
                         const std::vector<std::string>& extraArguments) {
  if (binary.empty()) binary = defaultBinary();
  std::string pattern = (std::filesystem::temp_directory_path() / "murro-devservices-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then holds the directory's real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  setConfiguration(configurationJson);

  const std::string config = dir_ + "/configuration.json", log = dir_ + "/requests.jsonl";
  setSurveys("[]");
  std::vector<std::string> args{
      binary, "--port", "0", "--config", config, "--log", log, "--surveys", dir_ + "/surveys.json"};
#ifdef MURRO_SOURCE_DIR
  // The token key material of the example deployment, which the tests'
  // deployment files are made from: the place service verifies with it.
  args.insert(args.end(), {"--deployment", std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"});
#endif
  // Extra arguments go last, after the defaults they may add to.
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  try {
    process_.emplace(args, murro::tools::SpawnOptions().outputToPipe());
  } catch (const std::system_error&) {
    throw std::runtime_error("cannot start " + binary);
  }
  try {
    const std::string line = readFirstLine(process_->output());
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line from devservices: " + line);
    port_ = std::stoi(line.substr(prefix.size()));
  } catch (...) {
    // A server that started but never announced its port is killed and reaped before the error
    // propagates, so no child outlives a failed constructor.
    process_->signal(SIGKILL);
    process_->wait();
    throw;
  }
  process_->closeOutput();
}

DevServices::~DevServices() {
  process_.reset();  // SIGTERM, and SIGKILL should it not end in time
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DevServices::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// May be called while the server runs, since each write replaces the whole file in one step.
void DevServices::setConfiguration(const std::string& json) const {
  writeAtomically(dir_ + "/configuration.json", json);
}

void DevServices::setSurveys(const std::string& text) const { writeAtomically(dir_ + "/surveys.json", text); }

HttpAnswer DevServices::send(const std::string& method, const std::string& target, const std::string& body,
                             const std::vector<std::string>& headers) const {
  // One connection per request, with "Connection: close", so reading until the peer closes yields
  // the whole answer. Content-Length is sent even when the body is empty.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Past this, the server is stuck: the test fails rather than hangs.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to devservices");
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  bool failed = false;
  // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer into
  // an error rather than SIGPIPE. A failed send stops sending but still reads, for the reason
  // below.
  for (std::size_t sent = 0; sent < request.size() && !failed;) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    failed = n <= 0;
    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // The server may close before reading everything (a dropped connection):
  // what it answered, if anything, is still there to read.
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  // With SO_RCVTIMEO set, a receive timeout shows as -1 with EAGAIN or EWOULDBLOCK. A clean close
  // ends the loop with 0 and is not a timeout.
  const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(fd);
  if (timedOut) throw std::runtime_error("devservices did not answer " + method + " " + target + " in time");
  HttpAnswer answer;
  const auto headersEnd = response.find("\r\n\r\n");
  // A dropped connection or unparseable reply returns the default HttpAnswer rather than throwing.
  // Otherwise the status is the three characters after "HTTP/1.x ": "HTTP/1.1 404 Not Found" gives
  // 404.
  if (response.rfind("HTTP/1.", 0) != 0 || headersEnd == std::string::npos || response.size() < 12) return answer;
  answer.status = std::stoi(response.substr(9, 3));
  answer.body = response.substr(headersEnd + 4);
  return answer;
}

namespace {
// Only 2xx counts as success. Anything else, including the default status of a dropped reply,
// throws with the body for context.
void expectSuccess(const HttpAnswer& answer, const std::string& what) {
  if (answer.status < 200 || answer.status > 299)
    throw std::runtime_error(what + ": devservices answered " + std::to_string(answer.status) + " " + answer.body);
}
}  // namespace

void DevServices::setTriggers(const std::string& text) const {
  expectSuccess(send("POST", "/__triggers", text), "setTriggers");
}

void DevServices::setNotifyAnswer(const std::string& text) const {
  expectSuccess(send("POST", "/__notify/answer", text), "setNotifyAnswer");
}

std::string DevServices::notifies() const {
  const HttpAnswer answer = send("GET", "/__notifies");
  expectSuccess(answer, "notifies");
  return answer.body;
}

std::string DevServices::notices() const {
  const HttpAnswer answer = send("GET", "/__notices");
  expectSuccess(answer, "notices");
  return answer.body;
}

void DevServices::queueNoticeAnswers(const std::string& statuses) const {
  expectSuccess(send("POST", "/__notices/answers", statuses), "queueNoticeAnswers");
}

void DevServices::answerNextConfigurationWithGarbage() const {
  expectSuccess(send("POST", "/__configuration/garbage"), "answerNextConfigurationWithGarbage");
}

// The count key is sent only when given, so its absence stays distinguishable from any number.
void DevServices::injectFault(const std::string& path, int status, int delayMs, bool drop,
                              std::optional<int> count) const {
  nlohmann::json fault{{"path", path}, {"delay_ms", delayMs}, {"drop", drop}};
  // A dropped request is answered with no status at all.
  if (!drop) fault["status"] = status;
  if (count) fault["count"] = *count;
  expectSuccess(send("POST", "/__faults", fault.dump()), "injectFault");
}

void DevServices::clearFaults() const { expectSuccess(send("DELETE", "/__faults"), "clearFaults"); }

// Rereads the server's log file on every call, one JSON object per line. A malformed line makes
// parse throw.
std::vector<SeenRequest> DevServices::requests() const {
  std::ifstream in(dir_ + "/requests.jsonl");
  std::vector<SeenRequest> seen;
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    seen.push_back(
        {j.at("method").get<std::string>(), j.at("path").get<std::string>(), j.at("query").get<std::string>()});
  }
  return seen;
}

std::string DevServices::deploymentJson(const std::string& exampleFile) const {
  std::ifstream in(exampleFile);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.empty()) throw std::runtime_error("cannot read " + exampleFile);
  const std::string ours = "127.0.0.1:" + std::to_string(port_);
  for (auto at = text.find(kExamplePort); at != std::string::npos; at = text.find(kExamplePort, at + ours.size()))
    text.replace(at, std::string(kExamplePort).size(), ours);
  return text;
}

// Counts this process's threads from the Linux "Threads:" line; stoi skips the whitespace after
// the colon. Returns -1 when the line is not found.
int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace murro::testing
