// The settings folder and the directory helpers.
#include "foundation/paths.h"

#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "shell/app_main.h"

namespace qor {

namespace fs = std::filesystem;

// The static is set by the first call, which C++ lets only one thread run; later calls return the
// same object, so a change of the roaming folder goes unseen until restart.
const fs::path& gf_settingsFolder() {
  static const fs::path folder = [] {
    const fs::path roaming = gf_getRoamingAppDataPath();
    return roaming.empty() ? g_pathSettingsFolderName.path() : roaming / g_pathSettingsFolderName;
  }();
  return folder;
}

const fs::path& gf_parametersPath() {
  // Calling gf_settingsFolder here builds that folder first, whichever of the two is asked for
  // first.
  static const fs::path path = gf_settingsFolder() / g_pathParametersXml;
  return path;
}

namespace {

// Removes the regular files of the folder that the filter accepts; one file that will not go is a
// warning and the others are still tried.
template <typename Filter>
void lf_removeFiles(const fs::path& folder, std::string_view caller, Filter accept) {
  // The directory test, the listing and the path conversion can all throw; catching here keeps
  // both removal functions from throwing such errors to their callers.
  try {
    if (!fs::is_directory(folder)) return;
    // The listing is a finished vector before the first removal, so deleting files cannot disturb
    // the loop.
    for (const platform::FolderEntry& entry : gf_listFolder(folder)) {
      if (!entry.isRegularFile() || !accept(entry.path)) continue;
      std::error_code ec;
      // remove gives false without an error when the file has already gone, and that needs no
      // warning.
      if (!fs::remove(entry.path, ec) && ec)
        gf_logWarning(fmt::format("Failed to remove {} ({})", gf_pathToUtf8(entry.path), gf_errorText(ec)));
    }
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{} exception: {}", caller, gf_errorText(e)));
  }
}

}  // namespace

void gf_removeFilesFromDirectory(const fs::path& folder) {
  lf_removeFiles(folder, "gf_removeFilesFromDirectory", [](const fs::path&) { return true; });
}

void gf_removeXMLFilesFromDirectory() {
  lf_removeFiles(g_pathTblo.path(), "gf_removeXMLFilesFromDirectory",
                 [](const fs::path& file) { return gf_upperEquals(".XML", gf_pathToUtf8(file.extension())); });
}

std::vector<platform::FolderEntry> gf_listFolder(const fs::path& folder) {
  std::error_code ec;
  std::vector<platform::FolderEntry> entries = platform::listFolder(folder, ec);
  // Turns the error code into an exception: lf_removeFiles logs it, while gf_countDirectoryEntries
  // passes it on.
  if (ec) throw fs::filesystem_error("directory iterator", folder, ec);
  return entries;
}

std::int64_t gf_countDirectoryEntries(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::int64_t>(gf_listFolder(folder).size());
}

}  // namespace qor
