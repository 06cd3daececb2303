// A thin owning wrapper over libzip with the few operations the program needs: read entries, write new archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace qor {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;  // as stored, "/" between elements; a folder entry ends with "/"
  std::uint64_t size = 0;
  bool isFolder() const { return !name.empty() && name.back() == '/'; }
};

inline constexpr std::size_t g_zipStreamChunkBytes = 524288;

// Returned by ZipArchive::streamEntry when the output stream refused the bytes.
inline constexpr int g_zipWriteErrorCode = -1;

class ZipArchive {
 public:
  // An existing archive for reading, its structure checked; nullopt and the reason in error when it does not open.
  static std::optional<ZipArchive> openForReading(const std::filesystem::path& path, std::string& error);
  // A new archive that replaces any file at the path once it is closed.
  static std::optional<ZipArchive> create(const std::filesystem::path& path, std::string& error);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  // An archive that was not closed is dropped: a new one is never written.
  ~ZipArchive();

  // In archive order.
  std::vector<ZipEntry> entries() const;
  // The entry's bytes whole; nullopt when it cannot be read or is larger than maxBytes.
  std::optional<std::string> entryText(const ZipEntry& entry, std::size_t maxBytes) const;
  // Writes the entry's bytes to out in chunks; 0 on success, else the libzip error code
  // (g_zipWriteErrorCode when out failed).
  int streamEntry(const ZipEntry& entry, std::ostream& out, std::size_t chunkBytes = g_zipStreamChunkBytes) const;
  // The text of the last libzip error of this archive.
  std::string errorText() const;

  // Writing: the bytes are copied, so the caller's buffer may go at once.
  bool addData(std::string_view name, std::string_view bytes);
  // Writes a new archive to disk (or only releases a read one); the archive is unusable afterwards.
  bool close();

 private:
  explicit ZipArchive(zip* handle) : handle_(handle) {}
  zip* handle_ = nullptr;
};

}  // namespace qor
