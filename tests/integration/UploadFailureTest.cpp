// A storage service that fails: answers 500, never answers, or drops the
// connection. Nothing may be deleted before a payload was accepted, and the
// next attempt sends the same files again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "events/FilesystemManager.h"
#include "net/HttpRequestHelper.h"
#include "platform/posix/CurlHttpTransport.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/MurroEventUploader.h"

namespace murro {
namespace {

using namespace murro::testing;

enum class Misbehaviour { answer500, neverAnswer, dropConnection };

void PrintTo(Misbehaviour m, std::ostream* os) {
  *os << (m == Misbehaviour::answer500     ? "answer500"
          : m == Misbehaviour::neverAnswer ? "neverAnswer"
                                           : "dropConnection");
}

// One HTTP/1.1 server thread on a loopback port: misbehaves as told until
// `heal()`, then answers 204 and keeps the bodies it accepted.
class FlakyStorage {
 public:
  explicit FlakyStorage(Misbehaviour mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FlakyStorage() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void heal() { healed_ = true; }
  std::vector<std::string> accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  // Reads one request; its body, or none when the peer went away.
  static std::optional<std::string> readRequest(int fd) {
    std::string data;
    char buf[65536];
    while (true) {
      const auto headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        const auto cl = data.find("Content-Length: ");
        const std::size_t length = cl == std::string::npos ? 0 : std::stoul(data.substr(cl + 16));
        if (data.size() >= headerEnd + 4 + length) return data.substr(headerEnd + 4, length);
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      auto body = readRequest(fd);
      std::string reply;
      if (healed_) {
        if (body) {
          std::lock_guard lock(mutex_);
          accepted_.push_back(*body);
        }
        reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      } else if (mode_ == Misbehaviour::answer500) {
        reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\nConnection: close\r\n\r\noops!";
      } else if (mode_ == Misbehaviour::neverAnswer) {
        held_.push_back(fd);  // open and silent until the test ends
        continue;
      }
      if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  Misbehaviour mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, healed_{false};
  std::vector<int> held_;
  std::mutex mutex_;
  std::vector<std::string> accepted_;
  std::thread thread_;
};

// The real transport with every request's timeout cut to a second, so a
// silent server fails the request without a minute's wait.
class ShortTimeoutTransport final : public IHttpTransport {
 public:
  void send(HttpRequest request, std::function<void(HttpResponse)> completion) override {
    request.timeout = std::chrono::seconds(1);
    inner_.send(std::move(request), std::move(completion));
  }

 private:
  CurlHttpTransport inner_;
};

// Lives as long as the process, as the platform's transport does: a
// completion still unwinding on the network thread may hold the last
// reference to the sender chain, and must never be the one to end it.
std::shared_ptr<IHttpTransport> shortTimeoutTransport() {
  static const auto transport = std::make_shared<ShortTimeoutTransport>();
  return transport;
}

class UploadFailureTest : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(UploadFailureTest, FilesStayUntilAcceptedAndTheNextAttemptSendsThem) {
  TestSandbox sandbox;
  auto recorder = std::make_shared<RecordingEventRecorder>();
  setSharedEventRecorder(recorder);
  FlakyStorage storage(GetParam());
  installDeployment(localDeploymentWithStorageAt(storage.endpoint()));

  auto files = sandbox.sim().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  auto fileManager = std::make_shared<FileManager>(files);
  for (int i = 0; i < 3; ++i)
    writeGzipFile(directory->getLogFilePath("edz_" + std::to_string(i) + ".gz"), "{\"n\":" + std::to_string(i) + "}\n");
  const auto names = directory->getCompressedFiles();
  std::string payload;
  for (const auto& name : names) {
    auto bytes = fileManager->readFile(name, "test").value();
    payload.append(bytes.begin(), bytes.end());
  }
  sandbox.sim().clock->set(fileManager->attributesOfFile(names.front())->creationDate.value() + std::chrono::hours(1));

  auto parts = testUploaderParts(std::make_shared<S3DataFileSender>(
                                     std::make_shared<HttpRequestHelper>("SdkEventRecorder", shortTimeoutTransport()),
                                     std::make_shared<S3RequestBuilder>(std::make_shared<S3Helper>("events_raw"),
                                                                        configWithKeys("AKID", "secret"))),
                                 directory, fileManager, recorder);
  auto uploader = std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));

  auto attempt = [&] {
    std::promise<UploadEventArgs> done;
    auto future = done.get_future();
    uploader->forceUpload([&done](const UploadEventArgs& args) { done.set_value(args); }, false);
    // A bound only so that a broken build cannot hang the run.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  };

  const UploadEventArgs failed = attempt();
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.filesUploaded.size(), 3u);
  EXPECT_EQ(directory->getCompressedFiles().size(), 3u);
  EXPECT_TRUE(storage.accepted().empty());

  storage.heal();
  const UploadEventArgs retried = attempt();
  EXPECT_TRUE(retried.success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  const auto accepted = storage.accepted();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0].find("\r\n\r\n" + payload + "\r\n--DataBoundry21321312ASdsa123--\r\n"), std::string::npos);

  installDeployment(nullptr);
  setSharedEventRecorder(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadFailureTest,
                         ::testing::Values(Misbehaviour::answer500, Misbehaviour::neverAnswer,
                                           Misbehaviour::dropConnection));

}  // namespace
}  // namespace murro
