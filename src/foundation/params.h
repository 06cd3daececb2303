// Setting records.
#pragma once

#include <atomic>
#include <string_view>

namespace qor {

// The base of every setting record: its key in parameters.xml.
class Param {
 public:
  constexpr explicit Param(std::string_view key) : key_(key) {}
  virtual ~Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;
  constexpr std::string_view key() const { return key_; }

 private:
  std::string_view key_;
};

class BoolParam : public Param {
 public:
  constexpr BoolParam(std::string_view key, bool defaultValue)
      : Param(key), defaultValue_(defaultValue), value_(defaultValue) {}
  bool value() const { return value_.load(std::memory_order_relaxed); }
  void setValue(bool v) { value_.store(v, std::memory_order_relaxed); }
  bool defaultValue() const { return defaultValue_; }

 private:
  bool defaultValue_;
  std::atomic<bool> value_;
};

// Random choice among equal candidates and in the engine's spreads.
extern BoolParam RANDOM;

}  // namespace qor
