// Named mutexes over flock, events, the command line, registered resources, the timer calls and the memory
// figures.
#include "platform/kernel_api.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/text_codec.h"

namespace platform {
namespace {

constexpr std::uintptr_t kModuleHandle = 0x400000;
constexpr std::uintptr_t kIconBase = 0x51000;
constexpr std::uintptr_t kCursorBase = 0x52000;
constexpr std::size_t kMaxMutexFileName = 200;
constexpr MMRESULT kTimerNoCando = 97;

// One lock file held by this process, shared by all handles of the same name.
struct HeldMutex {
  std::wstring name;
  int fd = -1;
  int handles = 0;
};

struct KernelEvent {
  bool manualReset = false;
  bool signalled = false;
};

struct KernelState {
  std::mutex mutex;
  std::map<std::wstring, std::shared_ptr<HeldMutex>> held;                  // by name
  std::map<std::uintptr_t, std::shared_ptr<HeldMutex>> handles;             // null object: a foreign holder's
  std::map<std::uintptr_t, std::shared_ptr<KernelEvent>> events;
  std::condition_variable eventSignalled;  // any event, under mutex
  std::uintptr_t nextHandle = 0x7000;
  std::map<UINT, std::shared_ptr<const std::wstring>> strings;
  std::vector<std::shared_ptr<const std::wstring>> replacedStrings;  // LoadStringW pointers stay valid
  std::map<UINT, bool> icons;
};

KernelState& lf_state() {
  static KernelState* state = new KernelState;  // outlives every static destructor
  return *state;
}

std::string lf_toUtf8(std::wstring_view text) {
  std::u32string points;
  codec::decodeWide(text, points, false);
  std::string out;
  for (char32_t cp : points) codec::encodeUtf8(cp, out);
  return out;
}

// The runtime folder; the shared /tmp fallback is accepted only when it is ours and private.
std::string lf_runtimeFolder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') return xdg;
  const std::string folder = "/tmp/tarvelon-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return {};
  return folder;
}

// Letters, digits, '_' and '-' stay; every other byte becomes %XX, so distinct names stay distinct and
// no name can step out of the folder.
std::string lf_escapeName(std::wstring_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : lf_toUtf8(name)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

template <class Object>
HANDLE lf_newHandleLocked(KernelState& state, std::map<std::uintptr_t, std::shared_ptr<Object>>& table,
                          std::shared_ptr<Object> object) {
  const std::uintptr_t value = state.nextHandle;
  state.nextHandle += 4;
  table.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

HANDLE lf_newHandleLocked(KernelState& state, std::shared_ptr<HeldMutex> object) {
  return lf_newHandleLocked(state, state.handles, std::move(object));
}

KernelEvent* lf_eventLocked(KernelState& state, HANDLE handle) {
  const auto it = state.events.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == state.events.end() ? nullptr : it->second.get();
}

// Sets or clears an event; false for a handle that is no event.
bool lf_setEvent(HANDLE handle, bool signalled) {
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  KernelEvent* const event = lf_eventLocked(state, handle);
  if (event == nullptr) return false;
  event->signalled = signalled;
  if (signalled) state.eventSignalled.notify_all();
  return true;
}

bool lf_needsQuotes(std::wstring_view arg) { return arg.empty() || arg.find_first_of(L" \t\"") != std::wstring_view::npos; }

void lf_appendQuoted(std::wstring& out, std::wstring_view arg) {
  if (!lf_needsQuotes(arg)) {
    out += arg;
    return;
  }
  out += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++backslashes, ++i;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');  // doubled so the closing quote stays a quote
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  out += L'"';
}

std::vector<std::wstring> lf_splitCommandLine(const wchar_t* s) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  // The program name: up to the next quote when quoted, else up to white space; no escapes.
  std::wstring first;
  if (s[0] == L'"') {
    for (i = 1; s[i] != L'\0' && s[i] != L'"'; ++i) first += s[i];
    if (s[i] == L'"') ++i;
  } else {
    for (; s[i] != L'\0' && s[i] != L' ' && s[i] != L'\t'; ++i) first += s[i];
  }
  args.push_back(std::move(first));
  for (;;) {
    while (s[i] == L' ' || s[i] == L'\t') ++i;
    if (s[i] == L'\0') break;
    std::wstring arg;
    bool quoted = false;
    while (s[i] != L'\0' && (quoted || (s[i] != L' ' && s[i] != L'\t'))) {
      if (s[i] == L'\\') {
        std::size_t n = 0;
        while (s[i + n] == L'\\') ++n;
        if (s[i + n] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg += L'"';
            i += n + 1;
          } else {
            i += n;  // the quote that follows is a delimiter
          }
        } else {
          arg.append(n, L'\\');
          i += n;
        }
      } else if (s[i] == L'"') {
        if (!quoted) {
          quoted = true;
          ++i;
        } else if (s[i + 1] == L'"') {
          // Two quotes inside quotes: a literal quote, and the quoted part ends.
          arg += L'"';
          quoted = false;
          i += 2;
        } else {
          quoted = false;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::wstring lf_executablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? codec::wideFromUtf8Lenient(std::string_view(buffer, static_cast<std::size_t>(n))) : std::wstring();
}

}  // namespace

void registerStringResource(UINT id, std::wstring text) {
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  auto& slot = state.strings[id];
  if (slot) state.replacedStrings.push_back(slot);
  slot = std::make_shared<const std::wstring>(std::move(text));
}

void registerIconResource(UINT id) {
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  state.icons[id] = true;
}

std::wstring joinCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      // The program name takes no escapes: quoted whole when needed, its own quotes cannot be kept.
      std::wstring name;
      for (wchar_t c : arguments[0])
        if (c != L'"') name += c;
      if (name.empty() || name.find_first_of(L" \t") != std::wstring::npos)
        out += L'"' + name + L'"';
      else
        out += name;
      continue;
    }
    out += L' ';
    lf_appendQuoted(out, arguments[i]);
  }
  return out;
}

std::string mutexLockPath(const std::wstring& name) {
  const std::string folder = lf_runtimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + lf_escapeName(name) + ".lock";
}

}  // namespace platform

using namespace platform;

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return reinterpret_cast<HMODULE>(kModuleHandle);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL /*initialOwner*/, LPCWSTR name) {
  if (name == nullptr || *name == L'\0' || lf_escapeName(name).size() > kMaxMutexFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  if (auto it = state.held.find(name); it != state.held.end()) {
    ++it->second->handles;
    HANDLE handle = lf_newHandleLocked(state, it->second);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  const std::string path = mutexLockPath(name);
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Another process holds it: the handle only tells the caller so.
    HANDLE handle = lf_newHandleLocked(state, nullptr);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  auto held = std::make_shared<HeldMutex>();
  held->name = name;
  held->fd = fd;
  held->handles = 1;
  state.held.emplace(name, held);
  HANDLE handle = lf_newHandleLocked(state, held);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  if (name == nullptr) return CreateMutexW(attributes, initialOwner, nullptr);
  // Names are ANSI (Windows-1252) text.
  const int needed = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (needed <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), needed);
  wide.pop_back();
  return CreateMutexW(attributes, initialOwner, wide.c_str());
}

BOOL CloseHandle(HANDLE handle) {
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  // A wait under way keeps its own reference to the event.
  if (state.events.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1) return TRUE;
  auto it = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == state.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto held = it->second;
  state.handles.erase(it);
  if (held && --held->handles == 0) {
    // The lock file stays: removing it would let a later opener lock a file nobody else sees.
    ::close(held->fd);
    state.held.erase(held->name);
  }
  return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<KernelEvent>();
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  SetLastError(ERROR_SUCCESS);
  return lf_newHandleLocked(state, state.events, std::move(event));
}

BOOL SetEvent(HANDLE event) {
  if (lf_setEvent(event, true)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL ResetEvent(HANDLE event) {
  if (lf_setEvent(event, false)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != INFINITE) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto& state = lf_state();
  std::unique_lock lock(state.mutex);
  std::vector<std::shared_ptr<KernelEvent>> events;
  for (DWORD i = 0; i < count; ++i) {
    const auto it = state.events.find(reinterpret_cast<std::uintptr_t>(handles[i]));
    if (it == state.events.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    events.push_back(it->second);
  }
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (!events[i]->signalled) continue;
      if (!events[i]->manualReset) events[i]->signalled = false;
      return WAIT_OBJECT_0 + i;
    }
    if (!deadline) {
      state.eventSignalled.wait(lock);
    } else if (state.eventSignalled.wait_until(lock, *deadline) == std::cv_status::timeout) {
      // One last look: a signal and the deadline may have come together.
      const auto signalled = std::find_if(events.begin(), events.end(), [](const auto& e) { return e->signalled; });
      if (signalled == events.end()) return WAIT_TIMEOUT;
    }
  }
}

LPWSTR GetCommandLineW() {
  static std::once_flag once;
  static std::wstring line;
  std::call_once(once, [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      args.push_back(codec::wideFromUtf8Lenient(std::string_view(bytes).substr(start, end - start)));
      start = end + 1;
    }
    line = joinCommandLine(args);
  });
  return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (commandLine == nullptr || count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<std::wstring> args =
      *commandLine == L'\0' ? std::vector<std::wstring>{lf_executablePath()} : lf_splitCommandLine(commandLine);
  std::size_t chars = 0;
  for (const auto& arg : args) chars += arg.size() + 1;
  const std::size_t pointerBytes = (args.size() + 1) * sizeof(LPWSTR);
  void* block = std::malloc(pointerBytes + chars * sizeof(wchar_t));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* argv = static_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + pointerBytes);
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::copy(args[i].begin(), args[i].end(), text);
    text += args[i].size();
    *text++ = L'\0';
  }
  argv[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return argv;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

int LoadStringW(HINSTANCE /*instance*/, UINT id, LPWSTR buffer, int bufferSize) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& state = lf_state();
  std::lock_guard lock(state.mutex);
  auto it = state.strings.find(id);
  if (it == state.strings.end()) {
    if (bufferSize > 0) buffer[0] = L'\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::wstring& text = *it->second;
  if (bufferSize == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = text.c_str();
    return static_cast<int>(text.size());
  }
  if (bufferSize < 0) return 0;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(bufferSize) - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if ((id >> 16) != 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;  // only numbered resources exist here
  }
  if (instance != nullptr) {
    auto& state = lf_state();
    std::lock_guard lock(state.mutex);
    if (state.icons.count(static_cast<UINT>(id)) == 0) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  }
  return reinterpret_cast<HICON>(kIconBase + id);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != nullptr || (id >> 16) != 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(kCursorBase + id);
}

MMRESULT timeBeginPeriod(UINT periodMs) { return periodMs >= 1 ? TIMERR_NOERROR : kTimerNoCando; }
MMRESULT timeEndPeriod(UINT periodMs) { return periodMs >= 1 ? TIMERR_NOERROR : kTimerNoCando; }

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD cb) {
  if (process != GetCurrentProcess() || counters == nullptr || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *counters = PROCESS_MEMORY_COUNTERS{};
  counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    SIZE_T* field = line.starts_with("VmHWM:") ? &counters->PeakWorkingSetSize
                    : line.starts_with("VmRSS:") ? &counters->WorkingSetSize
                                                 : nullptr;
    if (field != nullptr) *field = static_cast<SIZE_T>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  if (counters->PeakWorkingSetSize == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : static_cast<int>(c); };
  for (;; ++a, ++b) {
    const int ca = fold(*a);
    const int cb = fold(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
}
