#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "platform/PlistCodec.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using testing::ScratchDir;

// Runs the writer with its stdout on a pipe.
class Writer {
 public:
  explicit Writer(const std::string& file)
      : process_({MURRO_DEFAULTS_CRASH_WRITER, file}, murro::tools::SpawnOptions().outputToPipe()) {}
  ~Writer() { kill(); }

  // The count of the latest "synced <n>" line once `lines` of them arrived;
  // none if the writer stopped or went silent for far too long.
  std::optional<std::int64_t> waitForSyncs(int lines) {
    std::int64_t last = -1;
    while (lines > 0) {
      pollfd p{process_.output(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(process_.output(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (line.rfind("synced ", 0) == 0) {
          last = std::stoll(line.substr(7));
          --lines;
        }
      }
    }
    return last;
  }

  // At once and for good, wherever it is in a write; again does nothing.
  void kill() {
    process_.signal(SIGKILL);
    process_.wait();
  }

 private:
  murro::tools::ChildProcess process_;
  std::string pending_;
};

TEST(DefaultsStoreCrash, KilledWriterAlwaysLeavesAConsistentFile) {
  ScratchDir dir;
  const std::string file = dir.file("Library/Preferences/crash.test.plist");
  std::int64_t durable = 0;  // highest counter a synchronize() confirmed
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Writer writer(file);
    auto synced = writer.waitForSyncs(1 + round % 5);
    ASSERT_TRUE(synced.has_value()) << "writer stopped early";
    durable = *synced;
    // Vary the moment of the kill within a write cycle.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 389) % 4000));
    writer.kill();

    auto decoded = plist::readFile(*posixFileSystem(), file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const PlistDict* d = decoded.value().asDict();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->at("fixed"), PlistValue("present"));
    const std::int64_t counter = *d->at("counter").asInteger();
    EXPECT_GE(counter, durable);

    const PlistDict& state = *d->at("state").asDict();
    const std::int64_t n = *state.at("n").asInteger();
    // "state" is written just before "counter", so a snapshot may sit between.
    EXPECT_TRUE(n == counter || n == counter + 1) << n << " vs " << counter;
    const Bytes& pattern = *state.at("pattern").asData();
    ASSERT_EQ(pattern.size(), static_cast<std::size_t>(64 + n % 512));
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      ASSERT_EQ(pattern[i], static_cast<std::uint8_t>(n + static_cast<std::int64_t>(i))) << i;
    }
  }
  // Every restart found a readable file: nothing was ever set aside as corrupt.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("Library/Preferences"))) {
    EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace murro
