// Replacing a file through MoveFileExW, and links told apart by their reparse points: the standard library of
// mingw-w64 reads every path through stat, which follows junctions and links and never reports one.
#include "platform/file_replace.h"

#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/long_path.h"
#include "platform/win32_headers.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A scanner or indexer lets go of a file it holds within a moment; far longer is no such holder.
constexpr auto kRenameRetryFor = std::chrono::milliseconds(1000);
constexpr DWORD kRenameRetryPauseMs = 50;

std::atomic<FlushObserver> g_flushObserver{nullptr};

std::error_code lf_lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Errors of a file that another process holds open without letting others delete it.
bool lf_heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// The one call that flushes to the disk; the observer hears of the handle this call was given, so that a flush
// through any other is seen as such.
bool lf_flushBuffers(std::FILE* file, const fs::path& path, std::intptr_t osHandle) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(osHandle)) == 0) return false;
  if (const FlushObserver observer = g_flushObserver.load(); observer != nullptr) observer(file, path, osHandle);
  return true;
}

static_assert(kReparsePointAttribute == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kSymbolicLinkTag == IO_REPARSE_TAG_SYMLINK);
static_assert(kMountPointTag == IO_REPARSE_TAG_MOUNT_POINT);

}  // namespace

void setFlushObserver(FlushObserver observer) { g_flushObserver.store(observer); }

void flushToDisk(std::FILE* file, const fs::path& path, std::error_code& ec) {
  ec.clear();
  if (std::fflush(file) != 0) {
    ec.assign(errno, std::generic_category());
    return;
  }
  // FlushFileBuffers wants a handle with write access: the writing one has it.
  const std::intptr_t osHandle = _get_osfhandle(_fileno(file));
  const auto handle = reinterpret_cast<HANDLE>(osHandle);
  if (handle == INVALID_HANDLE_VALUE) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return;
  }
  if (!lf_flushBuffers(file, path, osHandle)) ec = lf_lastError();
}

void renameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const std::wstring longFrom = longPath(from, ec);
  if (ec) return;
  const std::wstring longTo = longPath(to, ec);
  if (ec) return;
  const auto until = std::chrono::steady_clock::now() + kRenameRetryFor;
  while (MoveFileExW(longFrom.c_str(), longTo.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    if (!lf_heldByAnother(error) || std::chrono::steady_clock::now() >= until) {
      ec.assign(static_cast<int>(error), std::system_category());
      return;
    }
    Sleep(kRenameRetryPauseMs);
  }
}

bool isLink(const fs::path& path, std::error_code& ec) {
  // The long form ends in no separator, with which FindFirstFileExW would list a folder's content, not the folder.
  const std::wstring longForm = longPath(path, ec);
  if (ec) return false;
  // The attributes of the link itself: GetFileAttributesW does not follow it.
  const DWORD attributes = GetFileAttributesW(longForm.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ec = lf_lastError();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // The entry's listing carries its reparse tag in dwReserved0. A tag that cannot be read counts as a link:
  // nothing is followed that might lead elsewhere.
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(longForm.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  return isLinkReparse(found.dwFileAttributes, found.dwReserved0);
}

}  // namespace platform
