// Shared test fixtures: the parts that call the C runtime of Windows.
#include <process.h>
#include <stdlib.h>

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

HeldFile::HeldFile(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace qor::test
