// Replacing a file through rename(2), which never waits for readers of the old file.
#include "platform/file_replace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {
std::atomic<FlushObserver> g_flushObserver{nullptr};

// The one call that flushes to the disk; the observer hears of the descriptor this call was given, so that a flush
// through any other is seen as such.
bool lf_sync(std::FILE* file, const std::filesystem::path& path, int fd) {
  if (::fsync(fd) != 0) return false;
  if (const FlushObserver observer = g_flushObserver.load(); observer != nullptr) observer(file, path, fd);
  return true;
}
}  // namespace

void setFlushObserver(FlushObserver observer) { g_flushObserver.store(observer); }

void flushToDisk(std::FILE* file, const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  if (std::fflush(file) != 0 || !lf_sync(file, path, ::fileno(file))) ec.assign(errno, std::generic_category());
}

void renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  std::filesystem::rename(from, to, ec);
}

bool isLink(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

}  // namespace platform
