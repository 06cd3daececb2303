// Shared test fixtures: the parts that call the C runtime of Windows.
#include <io.h>
#include <malloc.h>
#include <process.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32_headers.h"

#include <iphlpapi.h>
#include <winioctl.h>

#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace qor::test {

// The runtime's copy of the environment is what std::getenv reads, and _putenv_s passes the change on to the
// process's own; an empty value removes a variable there, as Windows keeps no empty ones.
void setEnv(const char* name, const char* value) { ::_putenv_s(name, value != nullptr ? value : ""); }

FileSizeLimit::FileSizeLimit(std::uint64_t /*bytes*/) {
  throw std::runtime_error("Windows has no file-size limit per process");
}
FileSizeLimit::~FileSizeLimit() = default;

void pumpWindowMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

namespace {

// The mount-point form of the reparse data that FSCTL_SET_REPARSE_POINT takes.
struct MountPointReparse {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  wchar_t names[1];
};

std::string lf_errorText(DWORD error) { return std::error_code(static_cast<int>(error), std::system_category()).message(); }

bool lf_makeJunction(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::create_directory(link, ec)) {
    why = "create_directory: " + ec.message();
    return false;
  }
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  // Both names end in a null that their lengths leave out.
  const std::size_t namesBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(MountPointReparse, names) + namesBytes);
  auto* data = reinterpret_cast<MountPointReparse*>(buffer.data());
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->dataLength = static_cast<WORD>(buffer.size() - offsetof(MountPointReparse, substituteOffset));
  data->substituteOffset = 0;
  data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  data->printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  data->printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::copy(substitute.begin(), substitute.end(), data->names);
  std::copy(print.begin(), print.end(), data->names + substitute.size() + 1);
  const HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    why = "CreateFileW: " + lf_errorText(GetLastError());
    return false;
  }
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                   nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(folder);
  if (set != 0) return true;
  why = "FSCTL_SET_REPARSE_POINT: " + lf_errorText(error);
  std::filesystem::remove(link, ec);
  return false;
}

std::wstring lf_wideUtf8(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int made = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                       static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(std::max(made, 0)));
  return wide;
}

// Under wine, which makes neither, a symbolic link of the Unix side shows as a folder link (a reparse point):
// made by the Unix ln through start.exe /unix, between the names wine gives the two paths there.
bool lf_makeUnixSideLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC exported = kernel != nullptr ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(exported));
  if (unixName == nullptr) {
    why = "not under wine";
    return false;
  }
  const auto nameOf = [unixName](const std::filesystem::path& path) {
    // The long form: a plain name is refused beyond MAX_PATH characters.
    const std::wstring full = L"\\\\?\\" + std::filesystem::absolute(path).lexically_normal().native();
    char* name = unixName(full.c_str());
    const std::string text = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return text;
  };
  const std::string unixLink = nameOf(link);
  const std::string unixTarget = nameOf(target);
  if (unixLink.empty() || unixTarget.empty()) {
    why = "no Unix name";
    return false;
  }
  std::wstring command =
      L"start.exe /wait /unix /bin/ln -s \"" + lf_wideUtf8(unixTarget) + L"\" \"" + lf_wideUtf8(unixLink) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process) == 0) {
    why = "start.exe: " + lf_errorText(GetLastError());
    return false;
  }
  const DWORD waited = WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (waited != WAIT_OBJECT_0) {
    why = "start.exe did not end within 10 s";
    return false;
  }
  // start.exe may end before the Unix program it started: the entry itself is looked for, not what it leads to,
  // for up to 10 s.
  const ULONGLONG until = GetTickCount64() + 10000;
  for (;;) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(link.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return true;
    }
    if (GetTickCount64() >= until) break;
    Sleep(10);
  }
  why = "ln made no link within 10 s";
  return false;
}

}  // namespace

bool makeFolderNotText(const std::filesystem::path& parent, std::filesystem::path& folder, std::string& why) {
  folder = parent / std::wstring(L"bad\xD800");
  if (CreateDirectoryW(folder.c_str(), nullptr) != FALSE) return true;
  why = "CreateDirectoryW: error " + std::to_string(GetLastError());
  return false;
}

bool makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  if (!ec) return true;
  std::string junctionWhy;
  if (lf_makeJunction(link, target, junctionWhy)) return true;
  why = "symbolic link: " + ec.message() + "; junction: " + junctionWhy;
  return false;
}

bool makeFolderLinkOrUnixSide(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  if (makeFolderLink(link, target, why)) return true;
  std::string unixWhy;
  if (lf_makeUnixSideLink(link, target, unixWhy)) return true;
  why += "; Unix side: " + unixWhy;
  return false;
}

// The standard library of mingw-w64 makes no symbolic links; one that is refused, or reported made but not there,
// is none.
bool makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0) {
    why = "CreateSymbolicLinkW: " + lf_errorText(GetLastError());
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  why = "CreateSymbolicLinkW made no link";
  return false;
}

std::intptr_t systemHandleOf(std::FILE* file) { return _get_osfhandle(_fileno(file)); }

HeldFile::HeldFile(const std::filesystem::path& path, Sharing sharing) {
  const DWORD share = FILE_SHARE_READ | (sharing == Sharing::ReadWrite ? FILE_SHARE_WRITE : FILE_SHARE_DELETE);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = file;
}
HeldFile::~HeldFile() { release(); }
bool HeldFile::held() const { return handle_ != nullptr; }
void HeldFile::release() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

unsigned long processId() { return static_cast<unsigned long>(::_getpid()); }

std::chrono::nanoseconds threadCpuTime() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
    throw std::runtime_error("GetThreadTimes failed");
  // Both in 100 ns units.
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | static_cast<std::int64_t>(t.dwLowDateTime);
  };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

}  // namespace qor::test

namespace {

// What the first broken block was being given to.
std::atomic<const char*> g_brokenBlockUse{nullptr};

// Windows checks a block's tail as the block is freed when the tail check is on; wine's heap does not, and its
// free overwrites the tail, so a block is checked before the runtime may free it. A null block names no block
// (HeapValidate would take it for the whole heap).
bool lf_blockIntact(void* block, const char* use) {
  if (block == nullptr || HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, block)) return true;
  const char* none = nullptr;
  g_brokenBlockUse.compare_exchange_strong(none, use);
  return false;
}

}  // namespace

// Every free and realloc of the test programs, operator delete's too, comes here (tv_testsupport links them with
// --wrap=free and --wrap=realloc). A broken block is kept, never freed.
extern "C" void __real_free(void* block);
extern "C" void __wrap_free(void* block) {
  if (lf_blockIntact(block, "a block being freed")) __real_free(block);
}

// realloc frees the old block inside the runtime whether it moves it or, given a size of 0, only frees it. A
// broken block is refused as a realloc that finds no room refuses: null, errno ENOMEM, the block left as it was.
extern "C" void* __real_realloc(void* block, std::size_t size);
extern "C" void* __wrap_realloc(void* block, std::size_t size) {
  if (lf_blockIntact(block, "a block given to realloc")) return __real_realloc(block, size);
  errno = ENOMEM;
  return nullptr;
}

namespace qor::test {

std::string heapFault() {
  if (const char* use = g_brokenBlockUse.load()) return use;
  // The C runtime allocates from a heap of its own.
  std::vector<HANDLE> heaps(64);
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count == 0 || count > heaps.size()) return "GetProcessHeaps found " + std::to_string(count) + " heaps";
  for (DWORD i = 0; i < count; ++i)
    if (!HeapValidate(heaps[i], 0, nullptr)) return "heap " + std::to_string(i) + " of " + std::to_string(count);
  return {};
}

namespace {

struct TcpStateName {
  DWORD state;
  const char* name;
};
constexpr TcpStateName kTcpStateNames[] = {
    {MIB_TCP_STATE_CLOSED, "CLOSE"},           {MIB_TCP_STATE_LISTEN, "LISTEN"},
    {MIB_TCP_STATE_SYN_SENT, "SYN_SENT"},      {MIB_TCP_STATE_SYN_RCVD, "SYN_RECV"},
    {MIB_TCP_STATE_ESTAB, "ESTABLISHED"},      {MIB_TCP_STATE_FIN_WAIT1, "FIN_WAIT1"},
    {MIB_TCP_STATE_FIN_WAIT2, "FIN_WAIT2"},    {MIB_TCP_STATE_CLOSE_WAIT, "CLOSE_WAIT"},
    {MIB_TCP_STATE_CLOSING, "CLOSING"},        {MIB_TCP_STATE_LAST_ACK, "LAST_ACK"},
    {MIB_TCP_STATE_TIME_WAIT, "TIME_WAIT"},    {MIB_TCP_STATE_DELETE_TCB, "DELETE_TCB"}};

}  // namespace

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<std::string> tcpStatesAtLocalPort(std::uint16_t port) {
  // The table may grow between the call that sizes it and the one that fills it.
  std::vector<unsigned char> buffer;
  ULONG size = 0;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 5 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    r = GetTcpTable(buffer.empty() ? nullptr : reinterpret_cast<PMIB_TCPTABLE>(buffer.data()), &size, FALSE);
  }
  if (r != NO_ERROR) throw std::runtime_error("GetTcpTable failed with error " + std::to_string(r));
  if (buffer.size() < sizeof(DWORD)) return {};  // no table at all
  const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
  std::vector<std::string> states;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    // The port is in network byte order in the low 16 bits.
    if (ntohs(static_cast<u_short>(row.dwLocalPort & 0xFFFF)) != port) continue;
    const auto* known = std::find_if(std::begin(kTcpStateNames), std::end(kTcpStateNames),
                                     [&](const TcpStateName& n) { return n.state == row.dwState; });
    states.push_back(known != std::end(kTcpStateNames) ? known->name : std::to_string(row.dwState));
  }
  return states;
}

}  // namespace qor::test
