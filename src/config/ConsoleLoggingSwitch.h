#pragma once
// The configuration's switch for the tracer's console: the console speaks
// while the configuration in force says "console logging on", from the
// moment the tracer makes its console logger. The configuration manager
// installs it as the tracer's console binder before main.
#include "config/ConfigurationChangeListener.h"
#include "diagnostics/ConsoleLogger.h"

namespace murro {

class ConsoleLoggingSwitch final : public ConfigurationChangeListener {
 public:
  explicit ConsoleLoggingSwitch(ConsoleLogger& logger) : logger_(logger) {}
  void onConfigChange(const Configuration& config) override;

  // Reads the configuration in force and follows its changes from now on.
  static void bind(ConsoleLogger& logger);

 private:
  ConsoleLogger& logger_;
};

}  // namespace murro
