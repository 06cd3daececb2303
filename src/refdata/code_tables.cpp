// The code tables: concurrent interning with texts at stable addresses.
#include "refdata/code_tables.h"

#include <stdexcept>

#include <fmt/format.h>

#include "foundation/log.h"

namespace qor {

CodeTable& g_airlineCodes = *new CodeTable("airline");
CodeTable& g_modelCodes = *new CodeTable("model");
std::atomic<bool> g_modelFixesOn{false};
std::map<std::string, std::string, std::less<>> g_modelFixes;

CodeTable::CodeTable(std::string_view name) : name_(name) {
  // The Windows build's shared_mutex sets its lock up on first use, and threads that first use it
  // together can both enter it; take it once while the table is still private.
  std::unique_lock lock(mutex_);
}

CodeTable::~CodeTable() { reset(); }

std::optional<std::uint16_t> CodeTable::find(std::string_view text) const {
  std::shared_lock lock(mutex_);
  const auto it = index_.find(text);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::uint16_t CodeTable::intern(std::string_view text) {
  if (const auto found = find(text)) return *found;

  std::unique_lock lock(mutex_);
  // Another thread may have added it between the two locks.
  if (const auto it = index_.find(text); it != index_.end()) return it->second;

  const std::uint32_t count = size_.load(std::memory_order_relaxed);
  if (count >= kMaxEntries) {
    lock.unlock();
    if (!fullLogged_.exchange(true))
      gf_logWarning(fmt::format("The {} code table is full ({} codes): '{}' and every later new code get index 0",
                                name_, kMaxEntries, text));
    return 0;
  }

  Chunk* chunk = chunks_[count >> kChunkBits].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new Chunk();
    chunks_[count >> kChunkBits].store(chunk, std::memory_order_release);
  }
  std::string& slot = (*chunk)[count & (kChunkSize - 1)];
  slot.assign(text);
  const auto index = static_cast<std::uint16_t>(count);
  index_.emplace(std::string_view(slot), index);
  // Publishes the text: a reader that sees the new size also sees the text.
  size_.store(count + 1, std::memory_order_release);
  return index;
}

std::string_view CodeTable::text(std::uint16_t index) const {
  if (index >= size_.load(std::memory_order_acquire)) return {};
  const Chunk* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
  return (*chunk)[index & (kChunkSize - 1)];
}

void CodeTable::reset() {
  std::unique_lock lock(mutex_);
  index_.clear();
  size_.store(0, std::memory_order_release);
  fullLogged_.store(false);
  for (auto& chunk : chunks_) delete chunk.exchange(nullptr);
}

std::uint16_t gf_internAirlineCode(std::string_view code) { return g_airlineCodes.intern(code); }

std::uint16_t gf_internModelCode(std::string_view model) {
  if (const auto found = g_modelCodes.find(model)) return *found;
  if (g_modelFixesOn.load(std::memory_order_acquire)) {
    // The wrong name is never added, so the fix is consulted again on every later call with it.
    if (const auto fix = gf_findModelFix(model)) {
      if (const auto correct = g_modelCodes.find(*fix)) return *correct;
    }
  }
  return g_modelCodes.intern(model);
}

std::optional<std::string> gf_findModelFix(std::string_view wrongModel) {
  const auto it = g_modelFixes.find(wrongModel);
  if (it == g_modelFixes.end()) return std::nullopt;
  return it->second;
}

namespace {
struct SizeClassNameRow {
  SizeClass sizeClass;
  std::string_view name;
};
constexpr std::array<SizeClassNameRow, 6> kSizeClassNames = {{
    {SizeClass::Light, "Light"},
    {SizeClass::Buzjets, "Buzjets"},
    {SizeClass::Large, "Large"},
    {SizeClass::Heavy, "Heavy"},
    {SizeClass::HighPerf, "HighPerf"},
    {SizeClass::Rotorcraft, "Rotorcraft"},
}};
}  // namespace

std::string_view gf_sizeClassName(int sizeClass) {
  for (const auto& row : kSizeClassNames)
    if (static_cast<int>(row.sizeClass) == sizeClass) return row.name;
  throw std::out_of_range("invalid unordered_map<K, T> key");
}

}  // namespace qor
