// Environment variables changed for one test (or one scope) and put back as they were afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace qor::test {

// Sets or clears variables; on destruction each one touched gets back the value it had before the first change.
class EnvGuard {
 public:
  EnvGuard() = default;
  // One variable from the start; a null value or nullopt clears it.
  EnvGuard(const char* name, const char* value) { set(name, value); }
  EnvGuard(const char* name, const std::optional<std::string>& value) { set(name, value); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  // A null value or nullopt clears the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void set(const char* name, const std::optional<std::string>& value) { set(name, value ? value->c_str() : nullptr); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qor::test
