// Known folders, shell "open" and the UTF-8 to wide conversion at the platform boundary.
#include "shell/app_main.h"

#include <optional>
#include <stdexcept>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "platform/shell_api.h"
#include "platform/text_codec.h"
#include "platform/user_api.h"

namespace qor {

namespace {

std::optional<std::filesystem::path> lf_getKnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
    CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::optional<std::filesystem::path> result;
  try {
    result = gf_utf8ToPath(wide_to_utf8(raw));
  } catch (const std::exception&) {
    // A folder name that is no valid text counts as not found.
  }
  CoTaskMemFree(raw);
  return result;
}

std::filesystem::path lf_knownFolderOrWarn(REFKNOWNFOLDERID id, std::string_view warning) {
  if (auto folder = lf_getKnownFolderPath(id)) return *folder;
  gf_logWarning(warning);
  return {};
}

}  // namespace

std::filesystem::path gf_getRoamingAppDataPath() {
  return lf_knownFolderOrWarn(FOLDERID_RoamingAppData, "Could not find the AppData path");
}

std::filesystem::path gf_getLocalAppDataPath() {
  return lf_knownFolderOrWarn(FOLDERID_LocalAppData, "Could not find the Local AppData path");
}

bool gf_shellOpen(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return false;
  const std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return false;
  std::wstring wideParent;
  try {
    wideParent = utf8_to_wide(gf_pathToUtf8(parent));
  } catch (const std::exception&) {
    return false;
  }
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wideParent.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

namespace {

// The box has no owner: it blocks only the calling thread, which may be a worker.
bool lf_openOrWarn(const std::filesystem::path& path, const wchar_t* failureText) {
  if (gf_shellOpen(path)) return true;
  MessageBoxW(nullptr, failureText, L"TRVN", MB_ICONWARNING);
  return false;
}

}  // namespace

bool gf_openParametersFolder() {
  return lf_openOrWarn(gf_storePath(), L"Could not open folder with parameters.xml");
}

bool gf_openManual() {
  std::error_code ec;
  const std::filesystem::path manual = std::filesystem::current_path(ec) / g_pathDocs / "Manual.pdf";
  return lf_openOrWarn(manual, L"Could not open local folder with Manual");
}

std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::runtime_error("utf8_to_wide: invalid UTF-8");
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed < 1) throw std::runtime_error("utf8_to_wide: invalid UTF-8");
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), needed);
  return out;
}

}  // namespace qor
