#pragma once
// An environment variable set for one test and put back afterwards. Each
// test runs alone in its process under ctest, so changing the process's
// environment is safe as long as no thread of the test reads it meanwhile.
#include <stdlib.h>

#include <optional>
#include <string>

namespace murro::testing {

class ScopedEnv {
 public:
  // None unsets the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    set(value);
  }
  ~ScopedEnv() { set(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace murro::testing
