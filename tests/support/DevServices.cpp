// Included by the benchmarks too (they link only the library), hence the
// include relative to this file.
#include "DevServices.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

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

DevServices::DevServices(const std::string& configurationJson, std::string binary) {
  if (binary.empty()) binary = defaultBinary();
  std::string pattern = (std::filesystem::temp_directory_path() / "murro-devservices-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  setConfiguration(configurationJson);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string config = dir_ + "/configuration.json", log = dir_ + "/requests.jsonl";
  setSurveys("[]");
  std::vector<std::string> args{binary, "--port", "0", "--config", config, "--log", log,
                                "--surveys", dir_ + "/surveys.json"};
#ifdef MURRO_SOURCE_DIR
  // The token key material of the example deployment, which the tests'
  // deployment files are made from: the place service verifies with it.
  args.insert(args.end(), {"--deployment", std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"});
#endif
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + binary);
  }
  try {
    const std::string line = readFirstLine(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line from devservices: " + line);
    port_ = std::stoi(line.substr(prefix.size()));
  } catch (...) {
    ::close(out[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(out[0]);
}

DevServices::~DevServices() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DevServices::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void DevServices::setConfiguration(const std::string& json) const {
  writeAtomically(dir_ + "/configuration.json", json);
}

void DevServices::setSurveys(const std::string& text) const { writeAtomically(dir_ + "/surveys.json", text); }


std::vector<SeenRequest> DevServices::requests() const {
  std::ifstream in(dir_ + "/requests.jsonl");
  std::vector<SeenRequest> seen;
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    seen.push_back({j.at("method").get<std::string>(), j.at("path").get<std::string>(),
                    j.at("query").get<std::string>()});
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

int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace murro::testing
