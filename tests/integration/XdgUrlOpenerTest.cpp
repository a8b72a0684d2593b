// The Linux host's URL opener, with a stand-in for xdg-open that writes down
// the arguments it was started with: only web pages are handed over, each as
// exactly one argument, and the answer says whether the opener succeeded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <string>

#include "platform/posix/PosixDispatch.h"
#include "platform/posix/XdgUrlOpener.h"
#include "support/Eventually.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct XdgUrlOpenerTest : ::testing::Test {
  testing::ScratchDir dir;
  std::shared_ptr<PosixClock> clock = std::make_shared<PosixClock>();
  std::shared_ptr<PosixDispatch> dispatch = std::make_shared<PosixDispatch>(clock);

  // A stand-in that records its arguments, one per NUL-terminated field, then
  // runs `then` (a shell line) as its exit.
  std::string fakeOpener(const std::string& name, const std::string& then = "exit 0") {
    dir.write(name, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + dir.file(name + ".argv") + "'\n" + then + "\n");
    ::chmod(dir.file(name).c_str(), 0755);
    return dir.file(name);
  }
  // The recorded arguments; none when it never ran.
  std::optional<std::vector<std::string>> argumentsOf(const std::string& name) {
    struct stat st {};
    if (::stat(dir.file(name + ".argv").c_str(), &st) != 0) return std::nullopt;
    std::vector<std::string> args;
    const std::string text = dir.read(name + ".argv");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\0', at);
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
  bool open(XdgUrlOpener& opener, const std::string& url) {
    std::promise<bool> done;
    opener.open(url, [&](bool launched) { done.set_value(launched); });
    auto answer = done.get_future();
    if (answer.wait_for(seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "open(" << url << ") never completed";
      std::abort();  // the completion still refers to this frame's promise
    }
    return answer.get();
  }
};

TEST_F(XdgUrlOpenerTest, AWebPageReachesTheOpenerAsOneArgumentExactlyAsGiven) {
  const std::vector<std::string> urls{
      "https://survey.example.com/s/abc?visit=1;rm%20-rf%20~&next=$(touch%20/tmp/pwned)`id`|cat#top",
      "HTTP://Example.COM/Umfrage?name='Caf%C3%A9'&q=\"x\"",
      "http://user:secret@example.com:8080/path",
      "https://[::1]:8443/",
      "https://bücher.example/übersicht",
  };
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string name = "opener" + std::to_string(i);
    XdgUrlOpener opener(dispatch->makeSerialQueue("test"), fakeOpener(name));
    EXPECT_TRUE(open(opener, urls[i])) << urls[i];
    EXPECT_EQ(argumentsOf(name), std::vector<std::string>{urls[i]});
  }
}

TEST_F(XdgUrlOpenerTest, AnythingButAWebPageWithAHostIsRefusedWithoutStartingTheOpener) {
  const std::vector<std::string> refused{
      "",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "ftp://example.com/file",
      "mailto:someone@example.com",
      "http://",
      "https://",
      "http:///path",
      "http://:8080/",
      "http://user@/",
      "https://[]/",
      "https:/example.com/one-slash",
      "example.com/no-scheme",
      " https://example.com/",
      "https://example.com/a b",
      "https://example.com/\nsecond line",
      "https://example.com/\r",
      "https://example.com/\t",
      std::string("https://example.com/\0hidden", 27),
      "https://example.com/\x7f",
      "--help https://example.com/",
  };
  XdgUrlOpener opener(dispatch->makeSerialQueue("test"), fakeOpener("opener"));
  for (const auto& url : refused) {
    EXPECT_FALSE(open(opener, url)) << ::testing::PrintToString(url);
    EXPECT_FALSE(isWebPageUrl(url)) << ::testing::PrintToString(url);
  }
  EXPECT_EQ(argumentsOf("opener"), std::nullopt) << "the opener was started";
}

TEST_F(XdgUrlOpenerTest, TheAnswerSaysWhetherTheOpenerRanAndSucceeded) {
  const std::string url = "https://example.com/survey";
  dir.write("plain", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* name;
    std::string program;
    bool launched;
  };
  const std::vector<Case> cases{
      {"fails", fakeOpener("fails", "exit 3"), false},
      {"killed", fakeOpener("killed", "kill -9 $$"), false},
      {"missing", dir.file("no-such-opener"), false},
      {"not executable", dir.file("plain"), false},
  };
  for (const auto& c : cases) {
    XdgUrlOpener opener(dispatch->makeSerialQueue("test"), c.program);
    EXPECT_EQ(open(opener, url), c.launched) << c.name;
  }
}

TEST_F(XdgUrlOpenerTest, AnOpenerStillRunningAfterTheHandOverTimeCountsAsLaunchedAndIsStillReaped) {
  // The browser lives far longer than the bound below, so an answer that
  // waited for it cannot pass however loaded the machine is.
  XdgUrlOpener opener(dispatch->makeSerialQueue("test"),
                      fakeOpener("browser", "echo $$ > '" + dir.file("browser.pid") + "'; exec sleep 30"),
                      milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(open(opener, "https://example.com/survey"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10)) << "the answer waited for the browser";
  EXPECT_EQ(argumentsOf("browser"), std::vector<std::string>{"https://example.com/survey"});
  // Once it exits nothing of it is left, not even a zombie (WNOWAIT: looking
  // must not reap it in the opener's place).
  const auto noChildren = [] {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
  };
  EXPECT_FALSE(noChildren()) << "the browser stand-in should still be running";
  const pid_t browser = std::stoi(dir.read("browser.pid"));
  ASSERT_GT(browser, 1);
  ASSERT_EQ(::kill(browser, SIGTERM), 0);
  EXPECT_TRUE(testing::eventually(noChildren));
}

}  // namespace
}  // namespace murro
