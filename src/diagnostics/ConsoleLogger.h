#pragma once
// The console sink of the tracer. Silent until something switches it on:
// the configuration does, through the binder it installs (TraceSinks.h);
// start-check messages are forced through regardless.
#include <atomic>
#include <optional>
#include <string>

namespace murro {

class ConsoleLogger final {
 public:
  void log(const std::string& message);
  // Writes the message whatever the switch, without touching it: the switch
  // belongs to the configuration and other threads may be logging.
  void logForced(const std::string& message);

  std::optional<bool> isConsoleLoggingEnabled() const;
  void setConsoleLoggingEnabled(std::optional<bool> enabled);

 private:
  // Unset, off or on (-1, 0, 1). Read for every recorded event, so an atomic
  // rather than a lock.
  std::atomic<int> enabled_{-1};
};

}  // namespace murro
