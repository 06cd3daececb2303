// The airline and model code tables: ICAO code texts interned as 16-bit indexes, the aircraft key and size classes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qor {

// A dictionary from code text to a 16-bit index whose indexes only grow. Interning and text() are safe
// for concurrent callers; a text never moves once interned, so the view text() returns stays valid for
// the life of the table.
class CodeTable {
 public:
  // Index 0 is handed out for every new text once this many are held; the indexes stay unique.
  static constexpr std::uint32_t kMaxEntries = 65535;

  explicit CodeTable(std::string_view name);
  ~CodeTable();
  CodeTable(const CodeTable&) = delete;
  CodeTable& operator=(const CodeTable&) = delete;

  // The index of the text, appending it when new. Byte-exact: no trimming, no case folding.
  std::uint16_t intern(std::string_view text);
  std::optional<std::uint16_t> find(std::string_view text) const;
  // The empty text for an index that is not below size().
  std::string_view text(std::uint16_t index) const;
  std::uint32_t size() const { return size_.load(std::memory_order_acquire); }

  // Empties the table. Only while no other thread uses it and no view into it is kept (process start, tests).
  void reset();

 private:
  static constexpr std::uint32_t kChunkBits = 8;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  using Chunk = std::array<std::string, kChunkSize>;

  std::string_view name_;
  // Texts live in chunks that are allocated once and never moved; readers reach them without the lock.
  std::array<std::atomic<Chunk*>, (kMaxEntries + kChunkSize) / kChunkSize> chunks_{};
  std::atomic<std::uint32_t> size_{0};
  std::atomic<bool> fullLogged_{false};
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string_view, std::uint16_t> index_;  // views into the chunks
};

// Never destroyed: a detached reader thread may still intern while the process ends.
extern CodeTable& g_airlineCodes;
extern CodeTable& g_modelCodes;

// Written only by the database reader before any other thread starts; read-only afterwards.
extern std::atomic<bool> g_modelFixesOn;
extern std::map<std::string, std::string, std::less<>> g_modelFixes;

std::uint16_t gf_internAirlineCode(std::string_view code);
// Tries the model fixes for an unknown name once g_modelFixesOn is set.
std::uint16_t gf_internModelCode(std::string_view model);
std::optional<std::string> gf_findModelFix(std::string_view wrongModel);

// The identity of an aircraft type as it flies for an airline: small integer codes and a cargo mark.
struct AircraftKey {
  std::uint16_t airlineIdx = 0;   // g_airlineCodes; 0 = none
  std::uint16_t operatorIdx = 0;  // g_airlineCodes, the operating airline; 0 = none
  std::uint16_t modelIdx = 0;     // g_modelCodes; 0 = none
  std::uint8_t cargo = 0;         // 1 = cargo aircraft or cargo livery
  bool operator==(const AircraftKey&) const = default;
};

enum class SizeClass : std::int32_t {
  Light = 0,
  Buzjets = 1,
  Large = 2,
  Heavy = 3,
  HighPerf = 4,
  Rotorcraft = 5,
};

// Throws std::out_of_range "invalid unordered_map<K, T> key" outside 0..5.
std::string_view gf_sizeClassName(int sizeClass);

}  // namespace qor
