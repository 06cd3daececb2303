// The long-path form of Windows paths, written out here: the standard library's lexical normalisation of mingw-w64
// turns the "\\" of a share into "\", and GetFullPathNameW does not take names longer than MAX_PATH everywhere.
#include "platform/long_path.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

constexpr std::wstring_view kVerbatim = L"\\\\?\\";

bool lf_isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool lf_isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t lf_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool lf_hasDrive(std::wstring_view text) { return text.size() >= 2 && lf_isLetter(text[0]) && text[1] == L':'; }

// The next name of rest, the separators before it skipped; rest keeps what follows the name.
std::wstring_view lf_takeName(std::wstring_view& rest) {
  while (!rest.empty() && lf_isSeparator(rest.front())) rest.remove_prefix(1);
  const auto end = std::find_if(rest.begin(), rest.end(), lf_isSeparator);
  const std::wstring_view name = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
  rest.remove_prefix(name.size());
  return name;
}

struct Rooted {
  std::wstring root;  // in the long form, without a separator at its end: "\\?\C:", "\\?\UNC\server\share"
  std::wstring_view rest;
};

bool lf_startsAsShare(std::wstring_view text) {
  return text.size() >= 2 && lf_isSeparator(text[0]) && lf_isSeparator(text[1]);
}

// "\\?\" or "\\.\", with either separator: the prefix of a device path.
bool lf_startsAsDevice(std::wstring_view text) {
  return lf_startsAsShare(text) && text.size() >= 4 && (text[2] == L'?' || text[2] == L'.') && lf_isSeparator(text[3]);
}

bool lf_isUnc(std::wstring_view name) {
  return name.size() == 3 && lf_upper(name[0]) == L'U' && lf_upper(name[1]) == L'N' && lf_upper(name[2]) == L'C';
}

// The root of an absolute path and what follows it; none for a relative path or a share without its name.
std::optional<Rooted> lf_root(std::wstring_view text) {
  std::wstring root;
  std::wstring_view rest;
  if (lf_startsAsDevice(text)) {
    rest = text.substr(4);
    const std::wstring_view device = lf_takeName(rest);
    if (device.empty()) return std::nullopt;
    root = std::wstring{L'\\', L'\\', text[2], L'\\'} + std::wstring(device);
    if (!lf_isUnc(device)) return Rooted{std::move(root), rest};
  } else if (lf_startsAsShare(text)) {
    root = L"\\\\?\\UNC";
    rest = text.substr(2);
  } else if (lf_hasDrive(text) && text.size() > 2 && lf_isSeparator(text[2])) {
    return Rooted{std::wstring(kVerbatim) + std::wstring(text.substr(0, 2)), text.substr(2)};
  } else {
    return std::nullopt;
  }
  const std::wstring_view server = lf_takeName(rest);
  const std::wstring_view share = lf_takeName(rest);
  if (server.empty() || share.empty()) return std::nullopt;
  return Rooted{root + L'\\' + std::wstring(server) + L'\\' + std::wstring(share), rest};
}

// Adds the names of rest to names, "." left out and ".." taking back the last name, never the root.
void lf_addNames(std::vector<std::wstring_view>& names, std::wstring_view rest) {
  for (std::wstring_view name = lf_takeName(rest); !name.empty(); name = lf_takeName(rest)) {
    if (name == L".") continue;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
}

// Whether root is the long form of that drive's root.
bool lf_isDriveRoot(const std::wstring& root, wchar_t drive) {
  return root.size() == kVerbatim.size() + 2 && root.starts_with(kVerbatim) && root.back() == L':' &&
         lf_upper(root[kVerbatim.size()]) == lf_upper(drive);
}

}  // namespace

std::optional<std::wstring> longPathForm(std::wstring_view path, std::wstring_view currentFolder,
                                         const DriveFolder& driveFolder) {
  if (path.empty()) return std::nullopt;
  // The system passes such a path on as it is: so do we.
  if (path.starts_with(kVerbatim)) return std::wstring(path);
  std::optional<Rooted> rooted = lf_root(path);
  // A share or device named only in part.
  if (!rooted && lf_startsAsShare(path)) return std::nullopt;
  std::optional<Rooted> base;
  std::wstring driveCurrent;
  std::vector<std::wstring_view> names;
  if (!rooted) {
    // Relative: to the working folder, to its root ("\x"), or to a drive's own current folder ("D:x").
    std::wstring_view rest = path;
    base = lf_root(currentFolder);
    if (lf_hasDrive(path)) {
      rest.remove_prefix(2);
      if (!base || !lf_isDriveRoot(base->root, path[0])) {
        const std::optional<std::wstring> folder = driveFolder ? driveFolder(path[0]) : std::nullopt;
        driveCurrent = folder ? *folder : std::wstring{path[0], L':', L'\\'};
        base = lf_root(driveCurrent);
      }
    }
    if (!base) return std::nullopt;
    if (rest.empty() || !lf_isSeparator(rest.front())) lf_addNames(names, base->rest);
    rooted = Rooted{base->root, rest};
  }
  lf_addNames(names, rooted->rest);
  std::wstring text = rooted->root + L'\\';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += L'\\';
    text += names[i];
  }
  return text;
}

}  // namespace platform
