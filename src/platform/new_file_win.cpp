// A new file through CreateFileW: a wide path, CREATE_NEW for what the C runtime's "x" mode cannot be relied
// on to do, and access lists where the POSIX side has mode bits.
#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/long_path.h"
#include "platform/win32_headers.h"

#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// The current user's SID as SDDL text ("S-1-5-21-..."); none when the token cannot be read.
std::optional<std::wstring> lf_currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!read) return std::nullopt;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return std::nullopt;
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return std::wstring(text);
}

std::FILE* lf_create(const fs::path& path, bool binary, SECURITY_ATTRIBUTES* security) {
  std::error_code ec;
  const std::wstring longForm = longPath(path, ec);
  if (ec) return nullptr;
  const HANDLE handle =
      CreateFileW(longForm.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  // From here the descriptor owns the handle, and the stream the descriptor.
  std::FILE* file = _fdopen(fd, binary ? "wb" : "w");
  if (file == nullptr) _close(fd);
  return file;
}

bool lf_sidIs(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

}  // namespace

std::FILE* createNewFile(const fs::path& path, bool binary) { return lf_create(path, binary, nullptr); }

std::FILE* createOwnerOnlyFile(const fs::path& path, bool binary) {
  const std::optional<std::wstring> user = lf_currentUserSid();
  if (!user) return nullptr;
  // Protected: nothing is inherited from the folder, the user alone is let in.
  const std::wstring sddl = L"D:P(A;;FA;;;" + *user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return lf_create(path, binary, &security);
}

std::string_view ownerOnlyAdvice() { return kOwnerOnlyAdviceWindows; }

bool othersHaveAccess(const fs::path& path, std::error_code& ec) {
  const std::wstring longForm = longPath(path, ec);
  if (ec) return false;
  // Read through a handle: the names GetNamedSecurityInfoW takes are not documented to include the long form.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file = CreateFileW(longForm.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  CloseHandle(file);
  if (result != ERROR_SUCCESS) {
    ec.assign(static_cast<int>(result), std::system_category());
    return false;
  }
  const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  if (dacl == nullptr) return true;  // no list at all lets everyone in
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Mask == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((owner != nullptr && EqualSid(sid, owner)) || lf_sidIs(sid, WinLocalSystemSid) ||
        lf_sidIs(sid, WinBuiltinAdministratorsSid) || lf_sidIs(sid, WinCreatorOwnerSid))
      continue;
    return true;
  }
  return false;
}

}  // namespace platform
