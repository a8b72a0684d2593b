/*
 * Console sink with an unset/off/on switch held in an atomic. log writes only when the switch is
 * on, logForced always writes; both try the host log first and fall back to the platform console.
 */
#include "diagnostics/ConsoleLogger.h"

#include "platform/HostLog.h"
#include "platform/Platform.h"

namespace murro {

void ConsoleLogger::log(const std::string& message) {
  if (!isConsoleLoggingEnabled().value_or(false)) return;
  if (!routeHostLog(LogLevel::debug, message)) platform().console->writeConsole(message);
}

void ConsoleLogger::logForced(const std::string& message) {
  if (!routeHostLog(LogLevel::info, message)) platform().console->writeConsole(message);
}

std::optional<bool> ConsoleLogger::isConsoleLoggingEnabled() const {
  const int enabled = enabled_.load(std::memory_order_relaxed);
  if (enabled < 0) return std::nullopt;
  return enabled == 1;
}

void ConsoleLogger::setConsoleLoggingEnabled(std::optional<bool> enabled) {
  // Passing none stores -1, so the switch reads as unset again.
  enabled_.store(enabled ? (*enabled ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace murro
