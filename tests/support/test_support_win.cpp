// Shared test fixtures: the parts that call the C runtime of Windows.
#include <process.h>
#include <stdlib.h>

#include <cstdint>
#include <stdexcept>

#include "platform/win32_headers.h"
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
