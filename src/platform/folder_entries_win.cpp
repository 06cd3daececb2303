// Folder listings and tree removals through FindFirstFileExW on the long-path form of the path ("\\?\"), which the
// system takes as it is at any length it allows, where the standard library of mingw-w64 opens folders through a
// buffer of MAX_PATH characters and lists the working folder when the path does not fit.
#include "platform/folder_entries.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_replace.h"
#include "platform/long_path.h"
#include "platform/win32_headers.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::error_code lf_error(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

std::wstring lf_join(const std::wstring& folder, std::wstring_view name) {
  std::wstring joined = folder;
  if (joined.back() != L'\\') joined += L'\\';
  joined += name;
  return joined;
}

bool lf_isDot(std::wstring_view name) { return name == L"." || name == L".."; }

bool lf_isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A handle to read the attributes of what is at the long path by, ec set when there is none. Without
// FILE_FLAG_OPEN_REPARSE_POINT a link or junction opens what it leads to; only FILE_FLAG_BACKUP_SEMANTICS opens a
// folder at all.
HANDLE lf_openLong(const std::wstring& longForm, std::error_code& ec) {
  ec.clear();
  const HANDLE handle =
      CreateFileW(longForm.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ec = lf_error(GetLastError());
  return handle;
}

// Whether a folder is at the long path, links and junctions followed: GetFileAttributesW answers a link's own
// attributes, a folder's for a link whose folder has gone.
bool lf_opensAsFolder(const std::wstring& longForm) {
  std::error_code ec;
  const HANDLE handle = lf_openLong(longForm, ec);
  if (ec) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = GetFileInformationByHandle(handle, &info) != 0 && lf_isFolder(info.dwFileAttributes);
  CloseHandle(handle);
  return folder;
}

// Calls visit with every entry of the folder but "." and "..".
template <typename Visit>
void lf_listLong(const std::wstring& folder, Visit visit, std::error_code& ec) {
  ec.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(lf_join(folder, L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's empty root has no "." to match; anything else that matches nothing is no folder.
    if (error == ERROR_FILE_NOT_FOUND && lf_opensAsFolder(folder)) return;
    ec = lf_error(error);
    return;
  }
  do {
    if (!lf_isDot(found.cFileName)) visit(found);
  } while (FindNextFileW(search, &found) != 0);
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) ec = lf_error(error);
}

// Removes the entry at the long path: a folder after its content, a link (a folder link too) as itself.
void lf_removeLong(const std::wstring& path, DWORD attributes, DWORD reparseTag, std::error_code& ec) {
  const bool folder = lf_isFolder(attributes);
  if (folder && !isLinkReparse(attributes, reparseTag)) {
    std::vector<WIN32_FIND_DATAW> content;
    lf_listLong(path, [&content](const WIN32_FIND_DATAW& found) { content.push_back(found); }, ec);
    for (const WIN32_FIND_DATAW& found : content) {
      if (ec) return;
      lf_removeLong(lf_join(path, found.cFileName), found.dwFileAttributes, found.dwReserved0, ec);
    }
    if (ec) return;
  }
  // A link to a folder is itself a folder entry and goes through RemoveDirectoryW, which leaves its target.
  if ((folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) == 0) ec = lf_error(GetLastError());
}

HANDLE lf_openFolder(const fs::path& folder, std::error_code& ec) {
  const std::wstring longFolder = longPath(folder, ec);
  if (ec) return INVALID_HANDLE_VALUE;
  return lf_openLong(longFolder, ec);
}

// The system answers in the long form; the program spells a drive's or a share's path without it. A volume's GUID
// path has no other form.
std::wstring lf_withoutLongPrefix(const std::wstring& path) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  constexpr std::wstring_view kShare = L"\\\\?\\UNC\\";
  if (path.starts_with(kShare)) return L"\\\\" + path.substr(kShare.size());
  if (path.starts_with(kLong) && path.size() > kLong.size() + 1 && path[kLong.size() + 1] == L':')
    return path.substr(kLong.size());
  return path;
}

// The identity of the folder open at the handle.
FolderIdentity lf_identity(HANDLE handle, std::error_code& ec) {
  ec.clear();
  FolderIdentity identity;
  // The 128-bit identifier first: the 64-bit index is not unique on ReFS. A file system without one gives zeros.
  FILE_ID_INFO id{};
  static constexpr FILE_ID_128 kNoId{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0 &&
      std::memcmp(id.FileId.Identifier, kNoId.Identifier, sizeof kNoId.Identifier) != 0) {
    identity.volume = id.VolumeSerialNumber;
    std::memcpy(&identity.fileLow, id.FileId.Identifier, sizeof identity.fileLow);
    std::memcpy(&identity.fileHigh, id.FileId.Identifier + sizeof identity.fileLow, sizeof identity.fileHigh);
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) != 0) {
      identity.volume = info.dwVolumeSerialNumber;
      identity.fileLow = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else {
      ec = lf_error(GetLastError());
    }
  }
  return identity;
}

// The final path of the folder open at the handle in the form asked for, empty with ec set when there is none.
std::wstring lf_finalPath(HANDLE handle, DWORD form, std::error_code& ec) {
  ec.clear();
  std::wstring path(MAX_PATH, L'\0');
  // Too small a buffer returns the size needed, its terminating null included; the path may grow between calls.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), form);
    if (length == 0) {
      ec = lf_error(GetLastError());
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');
  }
  ec = lf_error(ERROR_INSUFFICIENT_BUFFER);
  return {};
}

// The path the system resolves for the folder open at the handle. A volume without a drive letter has no DOS
// path: its GUID path names it. A share refuses the normalized name to a user who may not read one of the folders
// on the way: the name it was opened by, links followed.
fs::path lf_resolved(HANDLE handle, std::error_code& ec) {
  static constexpr DWORD kForms[] = {FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID,
                                     FILE_NAME_OPENED | VOLUME_NAME_DOS};
  std::wstring resolved;
  for (const DWORD form : kForms) {
    resolved = lf_finalPath(handle, form, ec);
    if (!ec || (ec.value() != ERROR_PATH_NOT_FOUND && ec.value() != ERROR_ACCESS_DENIED)) break;
  }
  if (ec) return {};
  return fs::path(lf_withoutLongPrefix(resolved));
}

}  // namespace

std::vector<FolderEntry> listFolder(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> entries;
  const std::wstring longFolder = longPath(folder, ec);
  if (ec) return entries;
  lf_listLong(
      longFolder,
      [&](const WIN32_FIND_DATAW& found) {
        const EntryKind made = lf_isFolder(found.dwFileAttributes) ? EntryKind::Folder : EntryKind::File;
        const bool link = isLinkReparse(found.dwFileAttributes, found.dwReserved0);
        entries.push_back(FolderEntry{folder / found.cFileName, link ? EntryKind::Link : made, made});
      },
      ec);
  return entries;
}

FolderIdentity folderIdentity(const fs::path& folder, std::error_code& ec) {
  const HANDLE handle = lf_openFolder(folder, ec);
  if (ec) return {};
  const FolderIdentity identity = lf_identity(handle, ec);
  CloseHandle(handle);
  return identity;
}

fs::path resolvedFolderPath(const fs::path& folder, std::error_code& ec) {
  const HANDLE handle = lf_openFolder(folder, ec);
  if (ec) return {};
  fs::path resolved = lf_resolved(handle, ec);
  CloseHandle(handle);
  return resolved;
}

FolderLook lookAtFolder(const fs::path& folder, const FolderLook* listedIn) {
  FolderLook look;
  const HANDLE handle = lf_openFolder(folder, look.identityError);
  if (look.identityError) {
    look.resolvedError = look.identityError;
    return look;
  }
  look.identity = lf_identity(handle, look.identityError);
  // Not normalized: a share would query every folder on the way for it.
  std::error_code ec;
  look.finalOnVolume = lf_finalPath(handle, FILE_NAME_OPENED | VOLUME_NAME_NONE, ec);
  if (ec) look.finalOnVolume.clear();
  // A link or junction the listing did not show, a mount point included, puts the folder on another volume or
  // elsewhere on its own: only a folder at its parent's final path with its name is at its resolved path with it.
  const bool inParent = listedIn != nullptr && !listedIn->resolvedError && !listedIn->finalOnVolume.empty() &&
                        !look.finalOnVolume.empty() && !look.identityError && look.identity.volume != 0 &&
                        look.identity.volume == listedIn->identity.volume &&
                        look.finalOnVolume == lf_join(listedIn->finalOnVolume, folder.filename().native());
  if (inParent)
    look.resolved = listedIn->resolved / folder.filename();
  else
    look.resolved = lf_resolved(handle, look.resolvedError);
  CloseHandle(handle);
  return look;
}

void removeTree(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const std::wstring longForm = longPath(path, ec);
  if (ec) return;
  const DWORD attributes = GetFileAttributesW(longForm.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ec = lf_error(error);
    return;
  }
  // The reparse tag comes with the entry's own listing. One that cannot be read counts as a link: nothing is
  // followed that might lead elsewhere.
  DWORD reparseTag = kSymbolicLinkTag;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(longForm.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      reparseTag = found.dwReserved0;
      FindClose(search);
    }
  }
  lf_removeLong(longForm, attributes, reparseTag, ec);
}

}  // namespace platform
