#pragma once
// The long-lived component graph, built once per process and never torn down.
#include <memory>

#include "config/ConfigurationChangeListener.h"
#include "events/ISdkEventRecorder.h"
#include "platform/LocationAuthorization.h"

namespace murro {

class RunnerContext {
 public:
  // Built once under a once-only guard, even when two threads ask together.
  static RunnerContext& shared();
  static bool isBuilt();

  std::shared_ptr<IConfigurationManager> configManager;
  // Null until an event recorder is installed; events are then dropped.
  std::shared_ptr<ISdkEventRecorder> recorder() const { return sharedEventRecorder(); }

 private:
  RunnerContext();
};

}  // namespace murro
