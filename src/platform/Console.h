#pragma once
// The console channel (stderr on Linux) and standard output.
#include <string>

namespace murro {

class IConsole {
 public:
  virtual ~IConsole() = default;
  virtual void writeConsole(const std::string& line) = 0;  // the structured log channel
  virtual void writeStdout(const std::string& line) = 0;
};

}  // namespace murro
