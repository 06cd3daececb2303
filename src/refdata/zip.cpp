// The libzip wrapper: opening, listing, reading entries in chunks, adding copied data and closing.
#include "refdata/zip.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/textfile.h"

namespace qor {

namespace {

std::string lf_codeText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryFile = std::unique_ptr<zip_file_t, EntryCloser>;

int lf_entryErrorCode(zip_file_t* file) {
  const int code = zip_error_code_zip(zip_file_get_error(file));
  return code != ZIP_ER_OK ? code : ZIP_ER_READ;
}

}  // namespace

std::optional<ZipArchive> ZipArchive::openForReading(const std::filesystem::path& path, std::string& error) {
  int code = ZIP_ER_OK;
  zip* handle = zip_open(gf_pathToUtf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (handle == nullptr) {
    error = lf_codeText(code);
    return std::nullopt;
  }
  error.clear();
  return ZipArchive(handle);
}

std::optional<ZipArchive> ZipArchive::create(const std::filesystem::path& path, std::string& error) {
  int code = ZIP_ER_OK;
  zip* handle = zip_open(gf_pathToUtf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (handle == nullptr) {
    error = lf_codeText(code);
    return std::nullopt;
  }
  error.clear();
  return ZipArchive(handle);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) zip_discard(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (handle_ != nullptr) zip_discard(handle_);
}

std::vector<ZipEntry> ZipArchive::entries() const {
  std::vector<ZipEntry> list;
  if (handle_ == nullptr) return list;
  const zip_int64_t count = zip_get_num_entries(handle_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle_, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
      continue;
    ZipEntry entry;
    entry.index = static_cast<std::uint64_t>(i);
    entry.name = stat.name;
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<std::string> ZipArchive::entryText(const ZipEntry& entry, std::size_t maxBytes) const {
  if (handle_ == nullptr) return std::nullopt;
  EntryFile file(zip_fopen_index(handle_, entry.index, 0));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    // The directory's size may lie; the bound holds on the bytes actually read.
    if (text.size() + static_cast<std::size_t>(got) > maxBytes) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int ZipArchive::streamEntry(const ZipEntry& entry, std::ostream& out, std::size_t chunkBytes) const {
  if (handle_ == nullptr) return ZIP_ER_ZIPCLOSED;
  EntryFile file(zip_fopen_index(handle_, entry.index, 0));
  if (!file) {
    const int code = zip_error_code_zip(zip_get_error(handle_));
    return code != ZIP_ER_OK ? code : ZIP_ER_OPEN;
  }
  std::vector<char> chunk(chunkBytes == 0 ? g_zipStreamChunkBytes : chunkBytes);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) return lf_entryErrorCode(file.get());
    if (got == 0) break;
    if (!out.write(chunk.data(), static_cast<std::streamsize>(got))) return g_zipWriteErrorCode;
  }
  if (!out.flush()) return g_zipWriteErrorCode;
  return 0;
}

std::string ZipArchive::errorText() const {
  if (handle_ == nullptr) return lf_codeText(ZIP_ER_ZIPCLOSED);
  return zip_strerror(handle_);
}

bool ZipArchive::addData(std::string_view name, std::string_view bytes) {
  if (handle_ == nullptr) return false;
  // libzip reads the buffer only when the archive is closed and frees it then; an empty entry needs none.
  void* copy = nullptr;
  if (!bytes.empty()) {
    copy = std::malloc(bytes.size());
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
  }
  zip_source_t* source = zip_source_buffer(handle_, copy, bytes.size(), copy != nullptr ? 1 : 0);
  if (source == nullptr) {
    std::free(copy);
    return false;
  }
  const std::string entryName(name);
  if (zip_file_add(handle_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return false;
  }
  return true;
}

bool ZipArchive::close() {
  if (handle_ == nullptr) return false;
  if (zip_close(handle_) != 0) {
    zip_discard(handle_);
    handle_ = nullptr;
    return false;
  }
  handle_ = nullptr;
  return true;
}

}  // namespace qor
