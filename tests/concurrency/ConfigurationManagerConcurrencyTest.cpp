#include "config/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/PropertyListHelper.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

struct CountingListener final : ConfigurationChangeListener {
  void onConfigChange(const Configuration& config) override {
    calls.fetch_add(1);
    if (config.id != 1 && config.id != 2) wrongConfigs.fetch_add(1);
  }
  std::atomic<int> calls{0};
  std::atomic<int> wrongConfigs{0};
};

// Unregisters itself from inside its own notification, as one-shot listeners do.
struct OneShotListener final : ConfigurationChangeListener, std::enable_shared_from_this<OneShotListener> {
  void onConfigChange(const Configuration&) override {
    ConfigurationManager::instance()->removeFromConfigurationChangeCallBack(shared_from_this());
  }
};

std::string document(int id) {
  return R"({"id": )" + std::to_string(id) + R"(, "upload_interval": 60, "security": {"a_key": "k"}})";
}

// Readers, a downloader that parses and persists, listeners coming and going
// and notifications all run at once; ThreadSanitizer watches the shared state.
TEST(ConfigurationManagerConcurrencyTest, SharedStateSurvivesSimultaneousCallers) {
  testing::TestSandbox sandbox;
  auto manager = ConfigurationManager::instance();
  PropertyListHelper::write(*manager->parse(document(1)));

  auto steady = std::make_shared<CountingListener>();
  manager->addToConfigurationChangeCallBack(steady);

  constexpr int kRounds = 200;
  constexpr int kWrites = 40;
  std::atomic<int> unexpectedReads{0};
  std::atomic<int> failedParses{0};
  std::latch start(5);
  std::vector<std::thread> threads;

  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // The file is replaced atomically, so a reader sees one whole
        // configuration or the other, never a torn one or the default.
        const Configuration c = manager->getConfiguration();
        if ((c.id != 1 && c.id != 2) || c.aKey != "k") unexpectedReads.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kWrites; ++i) {
      auto parsed = manager->parse(document(1 + i % 2));
      if (!parsed) {
        failedParses.fetch_add(1);
        continue;
      }
      PropertyListHelper::write(*parsed);
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      auto transient = std::make_shared<CountingListener>();
      manager->addToConfigurationChangeCallBack(transient);
      manager->addToConfigurationChangeCallBack(std::make_shared<OneShotListener>());
      manager->addToConfigurationChangeCallBack(steady);  // moves it to the end, never drops it
      manager->removeFromConfigurationChangeCallBack(transient);
      (void)manager->getListenerCount();
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    Configuration config;
    for (int i = 0; i < kRounds; ++i) {
      config.id = 1 + i % 2;
      manager->notifyAllListeners(config);
      (void)manager->getListenerGroup();
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(unexpectedReads.load(), 0);
  EXPECT_EQ(failedParses.load(), 0);
  EXPECT_EQ(steady->calls.load(), kRounds);
  EXPECT_EQ(steady->wrongConfigs.load(), 0);
  EXPECT_EQ(manager->getListenerGroup().back(), steady);
  manager->removeFromConfigurationChangeCallBack(steady);
}

}  // namespace
}  // namespace murro
