// Environment variables changed for one test (or one scope) and put back as they were afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"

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
      setEnv(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

  // A null value or nullopt clears the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setEnv(name, value);
  }
  void set(const char* name, const std::optional<std::string>& value) { set(name, value ? value->c_str() : nullptr); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qor::test
