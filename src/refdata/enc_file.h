// The ".enc" reference files: the data key, the stream decryption into a plain file, and its removal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace qor {

// The secretstream layout of a ".enc" file.
inline constexpr std::size_t g_encHeaderBytes = 24;
inline constexpr std::size_t g_encPlainChunkBytes = 4096;
inline constexpr std::size_t g_encChunkOverheadBytes = 17;
inline constexpr std::size_t g_encCipherChunkBytes = g_encPlainChunkBytes + g_encChunkOverheadBytes;

// The 32-byte reference-data key; wiped when it goes out of scope.
class DataKey {
 public:
  static constexpr std::size_t kBytes = 32;
  DataKey() = default;
  ~DataKey();
  DataKey(const DataKey& other) = default;
  DataKey& operator=(const DataKey& other) = default;
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kBytes> bytes_{};
};

// Overwrites secret bytes so that no copy outlives their use.
void gf_wipeBytes(void* bytes, std::size_t size);

// Secret bytes (a stream state, a plain chunk, key digits) wiped on every way out of their scope.
template <typename T>
struct Wiped {
  static_assert(std::is_trivially_copyable_v<T>);
  Wiped() = default;
  ~Wiped() { gf_wipeBytes(&value, sizeof value); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  T value{};
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// A new file that only its owner may read or write, made so before its first byte. Null when anything has the
// name already, a link too: the exclusive creation never follows one.
OwnedFile gf_createOwnerOnlyFile(const std::filesystem::path& path, bool binary = true);

// TARVELON_DATA_KEY (64 hex digits) when set, else the file "datakey" in the given folder (64 hex digits,
// readable by its owner only). Throws std::runtime_error naming where the key was looked for; the key
// itself never appears in a message.
DataKey gf_readDataKey(const std::filesystem::path& settingsFolder);
// Where gf_readDataKey takes the key from: "TARVELON_DATA_KEY" when that is set, else the key file's path.
std::string gf_dataKeySource(const std::filesystem::path& settingsFolder);

// Whether the key opens the file's first chunk. A file made with another key never does, whatever follows;
// one that does was made with this key. Throws std::runtime_error when the file cannot be read or holds no
// chunk, which says nothing about the key.
bool gf_dataKeyOpens(const DataKey& key, const std::filesystem::path& encFile);

// Decrypts the ".enc" file into the plain file, which is created readable by its owner only. True when the
// whole input was decrypted; false after any failure (logged), and then the plain file no longer exists.
// Bytes after the final chunk are ignored.
bool gf_streamDecrypt(const std::filesystem::path& input, const std::filesystem::path& output);

// What a decryption asks of its stream beyond the stream's own rules.
struct EncReading {
  // A download must end exactly with its final chunk: one cut short or carrying more was broken on its way and
  // must not replace good data. A local file is read up to its final chunk, or whole when it has none.
  bool endsAtFinalChunk = false;
  // Asked before each chunk; true ends the decryption with EncReadingStopped.
  std::function<bool()> stopRequested;
};
struct EncReadingStopped : std::runtime_error {
  EncReadingStopped() : std::runtime_error("the decryption was stopped") {}
};

// The same with a given key. Throws std::runtime_error and leaves the partial output to the caller.
void gf_decryptStreamWithKey(const DataKey& key, const std::filesystem::path& input,
                             const std::filesystem::path& output, const EncReading& reading = {});

// Removes a file when it exists; a failed removal is only logged.
void gf_removeFileWithWarning(const std::filesystem::path& path);

// Removes the plain file on every way out of the scope that reads it, exceptions included.
class PlainFileGuard {
 public:
  explicit PlainFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~PlainFileGuard();
  PlainFileGuard(const PlainFileGuard&) = delete;
  PlainFileGuard& operator=(const PlainFileGuard&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace qor
