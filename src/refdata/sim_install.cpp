// Detection of the simulator's packages folder from the Steam folder or UserCfg.opt.
#include "refdata/sim_install.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/run_state.h"

namespace qor {

namespace {

namespace fs = std::filesystem;

struct GenerationNames {
  std::string_view storePackage;
  std::string_view steamFolder;
  std::string_view officialFolder;
};
constexpr GenerationNames kMsfs2020{"Microsoft.FlightSimulator_8wekyb3d8bbwe", "Microsoft Flight Simulator", "Official"};
constexpr GenerationNames kMsfs2024{"Microsoft.Limitless_8wekyb3d8bbwe", "Microsoft Flight Simulator 2024",
                                    "Official2024"};

constexpr std::u8string_view kUserCfgName = u8"UserCfg.opt";
constexpr std::string_view kPackagesKey = "InstalledPackagesPath";
constexpr std::size_t kShortestPackagesLine = 21;
constexpr std::size_t kUserCfgLines = 32;

const GenerationNames& lf_names() { return g_isMsfs2020.load() ? kMsfs2020 : kMsfs2024; }



std::string lf_text(const fs::path& path) { return gf_pathToUtf8(path); }

std::string_view lf_storePackageName() { return lf_names().storePackage; }
std::string_view lf_steamFolderName() { return lf_names().steamFolder; }

// The file-system status; failures other than "not found" are thrown under the given name.
fs::file_status lf_status(const fs::path& path, const char* what) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) throw fs::filesystem_error(what, path, ec);
  return status;
}

bool lf_isFolder(const fs::path& path) { return fs::is_directory(lf_status(path, "status")); }

bool lf_isSimPackagesFolder(const fs::path& path) {
  if (path.empty()) return false;
  return lf_isFolder(path) && lf_isFolder(path / g_pathCommunity) &&
         lf_isFolder(path / gf_utf8ToPath(lf_names().officialFolder));
}

fs::path lf_steamPackagesFolder() {
  const fs::path folder = gf_getRoamingAppDataPath() / gf_utf8ToPath(lf_steamFolderName()) / u8"Packages";
  if (lf_status(folder, "exists").type() == fs::file_type::not_found) return {};
  gf_logLine(fmt::format("Steam packages: {}", lf_text(folder)));
  return folder;
}

// The first of the four places that holds a UserCfg.opt file. Something else by that name (a folder)
// cannot be read as one and does not end the search.
fs::path lf_findUserCfgOpt() {
  const fs::path local = gf_getLocalAppDataPath();
  const std::array<fs::path, 4> places = {
      local / u8"Packages" / gf_utf8ToPath(lf_storePackageName()) / u8"LocalCache" / kUserCfgName,
      gf_getRoamingAppDataPath() / gf_utf8ToPath(lf_steamFolderName()) / kUserCfgName,
      local / u8"Packages" / u8"Microsoft.FlightDashboard_8wekyb3d8bbwe" / u8"LocalCache" / kUserCfgName,
      local / u8"MSFSPackages" / kUserCfgName,
  };
  for (const auto& place : places) {
    const fs::file_status status = lf_status(place, "exists");
    if (status.type() == fs::file_type::not_found) {
      gf_logLine(fmt::format("MSFS detection, not found: {}", lf_text(place)));
      continue;
    }
    if (status.type() != fs::file_type::regular) {
      gf_logLine(fmt::format("MSFS detection, not a file: {}", lf_text(place)));
      continue;
    }
    return place;
  }
  return {};
}

// The text between the first two double quotes; the whole line when it has none.
std::string_view lf_quotedValue(std::string_view line) {
  const auto first = line.find('"');
  if (first == std::string_view::npos) return line;
  const auto second = line.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  return line.substr(first + 1, second - first - 1);
}

fs::path lf_installedPackagesPath() {
  const fs::path userCfg = lf_findUserCfgOpt();
  if (userCfg.empty() || lf_status(userCfg, "exists").type() == fs::file_type::not_found) {
    gf_logLine("No UserCfg.opt found?");
    return {};
  }
  const std::string unknown = fmt::format("UserCfg.opt: {}=???", kPackagesKey);
  LineFile file{userCfg, {}};
  const auto read = file.read(kUserCfgLines);
  if (std::holds_alternative<std::string_view>(read)) {
    gf_logLine(unknown);
    return {};
  }
  for (const std::string& line : file.lines) {
    if (line.size() < kShortestPackagesLine || line.find(kPackagesKey) == std::string::npos) continue;
    const std::string_view value = lf_quotedValue(line);
    // The simulator writes the file in UTF-8: other bytes are no path it could have meant, so nothing was found.
    if (!gf_isUtf8(value)) {
      gf_logWarning(fmt::format("{} in {} is not UTF-8 text: '{}'", kPackagesKey, lf_text(userCfg), gf_logQuote(value)));
      return {};
    }
    const fs::path packages = gf_utf8ToPath(value);
    gf_logLine(fmt::format("UserCfg.opt: {}={}", kPackagesKey, lf_text(packages)));
    if (packages.empty() || lf_status(packages, "exists").type() == fs::file_type::not_found) return {};
    return packages;
  }
  gf_logLine(unknown);
  return {};
}

}  // namespace

bool gf_detectSimInstallation() {
  fs::path found = lf_steamPackagesFolder();
  if (!lf_isSimPackagesFolder(found)) {
    found = lf_installedPackagesPath();
    if (!lf_isSimPackagesFolder(found)) return false;
  }
  const std::string text = gf_pathToUtf8(found);
  gf_installPathSetting().setAndSave(text);
  ALL_INSTALL_PATH.setValue(text);
  gf_showStringParameter(ALL_INSTALL_PATH);
  return true;
}

fs::path gf_simInstallPath(const fs::path& relative) {
  return gf_utf8ToPath(gf_installPathSetting().value()) / relative;
}

StringParam& gf_installPathSetting() { return g_isMsfs2020.load() ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH; }

}  // namespace qor
