// Replacing a file through rename(2), which never waits for readers of the old file.
#include "platform/file_replace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {
std::atomic<FlushObserver> g_flushObserver{nullptr};
}  // namespace

void setFlushObserver(FlushObserver observer) { g_flushObserver.store(observer); }

void flushToDisk(std::FILE* file, const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const int fd = ::fileno(file);
  if (std::fflush(file) != 0 || ::fsync(fd) != 0) ec.assign(errno, std::generic_category());
  if (const FlushObserver observer = g_flushObserver.load(); observer != nullptr && !ec) observer(file, path, fd);
}

void renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  std::filesystem::rename(from, to, ec);
}

bool isLink(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

}  // namespace platform
