#include "diagnostics/ConsoleLogger.h"

#include "config/Configuration.h"
#include "platform/Platform.h"

namespace murro {

std::shared_ptr<ConsoleLogger> ConsoleLogger::create(std::shared_ptr<IConfigurationManager> manager) {
  std::shared_ptr<ConsoleLogger> logger(new ConsoleLogger());
  if (manager) {
    logger->setConsoleLoggingEnabled(enabledIn(manager->getConfiguration()));
    manager->addToConfigurationChangeCallBack(logger);
  }
  return logger;
}

bool ConsoleLogger::enabledIn(const Configuration& config) {
  return config.consoleLogging && config.consoleLogging->enabled.value_or(false);
}

void ConsoleLogger::log(const std::string& message) {
  if (!isConsoleLoggingEnabled().value_or(false)) return;
  if (!platform().device->hasVersion14Features()) return;
  platform().console->writeConsole(message);
}

void ConsoleLogger::logForced(const std::string& message) {
  if (!platform().device->hasVersion14Features()) return;
  platform().console->writeConsole(message);
}

void ConsoleLogger::onConfigChange(const Configuration& config) { setConsoleLoggingEnabled(enabledIn(config)); }

std::optional<bool> ConsoleLogger::isConsoleLoggingEnabled() const {
  const int enabled = enabled_.load(std::memory_order_relaxed);
  if (enabled < 0) return std::nullopt;
  return enabled == 1;
}

void ConsoleLogger::setConsoleLoggingEnabled(std::optional<bool> enabled) {
  enabled_.store(enabled ? (*enabled ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace murro
