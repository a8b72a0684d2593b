#pragma once
// The console sink of the tracer. Silent unless the configuration switches
// console logging on; start-check messages are forced through regardless.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "config/ConfigurationChangeListener.h"

namespace murro {

class ConsoleLogger final : public ConfigurationChangeListener,
                            public std::enable_shared_from_this<ConsoleLogger> {
 public:
  // Reads the current configuration and registers with the shared manager.
  static std::shared_ptr<ConsoleLogger> create(std::shared_ptr<IConfigurationManager> manager);

  void log(const std::string& message);
  // Writes the message whatever the configured switch, without touching it:
  // the switch belongs to the configuration and other threads may be logging.
  void logForced(const std::string& message);

  void onConfigChange(const Configuration& config) override;
  std::optional<bool> isConsoleLoggingEnabled() const;
  void setConsoleLoggingEnabled(std::optional<bool> enabled);

 private:
  ConsoleLogger() = default;
  static bool enabledIn(const Configuration& config);

  // Unset, off or on (-1, 0, 1). Read for every recorded event, so an atomic
  // rather than a lock.
  std::atomic<int> enabled_{-1};
};

}  // namespace murro
