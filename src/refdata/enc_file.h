// The ".enc" reference files: the data key, the stream decryption into a plain file, and its removal.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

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

// TARVELON_DATA_KEY (64 hex digits) when set, else the file "datakey" in the given folder (64 hex digits,
// readable by its owner only). Throws std::runtime_error naming where the key was looked for; the key
// itself never appears in a message.
DataKey gf_readDataKey(const std::filesystem::path& settingsFolder);

// Decrypts the ".enc" file into the plain file, which is created readable by its owner only. True when the
// whole input was decrypted; false after any failure (logged), and then the plain file no longer exists.
bool gf_streamDecrypt(const std::filesystem::path& input, const std::filesystem::path& output);
// The same with a given key. Throws std::runtime_error and leaves the partial output to the caller.
void gf_decryptStreamWithKey(const DataKey& key, const std::filesystem::path& input,
                             const std::filesystem::path& output);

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
