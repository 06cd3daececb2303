// The long form against this process's working folder, which GetCurrentDirectoryW gives at any length.
#include <optional>
#include <string>
#include <utility>

#include "platform/long_path.h"
#include "platform/win32_headers.h"

namespace platform {

namespace {

// GetCurrentDirectoryW and GetFullPathNameW tell the size they need when the buffer is too small.
template <typename Call>
std::optional<std::wstring> lf_grownText(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = call(static_cast<DWORD>(text.size()), text.data());
    if (got == 0) return std::nullopt;
    if (got < text.size()) {
      text.resize(got);
      return text;
    }
    text.resize(got);
  }
}

}  // namespace

std::wstring longPath(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const auto current = lf_grownText([](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); });
  if (!current) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return {};
  }
  // "D:" alone is a name GetFullPathNameW takes at any length: it gives that drive's current folder.
  const DriveFolder driveFolder = [](wchar_t drive) {
    const wchar_t name[] = {drive, L':', L'\0'};
    return lf_grownText([&name](DWORD size, wchar_t* buffer) { return GetFullPathNameW(name, size, buffer, nullptr); });
  };
  std::optional<std::wstring> text = longPathForm(path.native(), *current, driveFolder);
  if (!text) {
    ec.assign(ERROR_BAD_PATHNAME, std::system_category());
    return {};
  }
  return std::move(*text);
}

}  // namespace platform
