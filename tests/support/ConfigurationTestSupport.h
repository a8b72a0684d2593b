#pragma once
// Shared by the configuration tests: the sample document the endpoint would
// serve, and a way to see the tracer's lines in a sandbox's console.
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"

namespace murro {

// Failed comparisons show the configuration as JSON rather than raw bytes.
inline void PrintTo(const Configuration& config, std::ostream* os) { *os << Tracer::toJSON(config.encodePlist()); }

}  // namespace murro

namespace murro::testing {

// A full document with all five features; also the fuzzers' main seed.
inline std::string typicalConfigurationJson() {
  std::ifstream in(std::string(MURRO_SOURCE_DIR) + "/fuzz/corpus/configuration_decode/typical.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Trace lines reach the console only while a configuration switches console
// logging on; switch the tracer's console logger on directly, so nothing is
// persisted and no other listener hears of it. A later notification of a
// configuration without the switch silences it again.
inline void enableConsoleTraces() { Tracer::consoleLogger().setConsoleLoggingEnabled(true); }

// The sandbox's console lines written by `function` of `className`, without that prefix.
inline std::vector<std::string> tracesOf(const std::vector<std::string>& lines, const std::string& className,
                                         const std::string& function) {
  const std::string prefix = className + "." + function + ":";
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) messages.push_back(line.substr(prefix.size()));
  }
  return messages;
}

}  // namespace murro::testing
