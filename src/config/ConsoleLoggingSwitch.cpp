/*
 * Keeps the tracer's console logger in step with the configuration. bind applies the persisted
 * configuration once, then registers one process-wide switch as a change listener.
 */
#include "config/ConsoleLoggingSwitch.h"

#include <memory>

#include "config/Configuration.h"
#include "config/ConfigurationManager.h"

namespace murro {

void ConsoleLoggingSwitch::onConfigChange(const Configuration& config) {
  // A missing setting or enabled value means off, never unset.
  logger_.setConsoleLoggingEnabled(config.consoleLogging && config.consoleLogging->enabled.value_or(false));
}

void ConsoleLoggingSwitch::bind(ConsoleLogger& logger) {
  auto manager = ConfigurationManager::instance();
  // Never destroyed, like the logger it switches.
  static auto* sw = new std::shared_ptr<ConsoleLoggingSwitch>(std::make_shared<ConsoleLoggingSwitch>(logger));
  (*sw)->onConfigChange(manager->getConfiguration());
  manager->addToConfigurationChangeCallBack(*sw);
}

}  // namespace murro
