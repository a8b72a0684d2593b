#include "sdk/RunnerContext.h"

#include <atomic>
#include <mutex>

#include "config/ConfigurationManager.h"

namespace murro {
namespace {
std::atomic<bool>& builtFlag() {
  static std::atomic<bool> built{false};
  return built;
}
}  // namespace

RunnerContext::RunnerContext() : configManager(ConfigurationManager::instance()) {}

RunnerContext& RunnerContext::shared() {
  static std::once_flag once;
  static RunnerContext* context = nullptr;
  std::call_once(once, [] {
    context = new RunnerContext();  // lives for the whole process
    builtFlag().store(true);
  });
  return *context;
}

bool RunnerContext::isBuilt() { return builtFlag().load(); }

}  // namespace murro
