// The tblo folder and zip: generated airport files of known origin, collected for the maker after a scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/util.h"
#include "refdata/zip.h"

namespace qor {

// Entries of the tblo folder after the last scan's copies; 0 when nothing was collected. The main window
// shows its reminder while it is not 0.
extern std::atomic<std::uint64_t> g_tbloReady;

// The configured name some packages carry as manufacturer or creator without meaning.
std::string_view gf_placeholderCreator();
// The maker's address for the tblo zip: the mail request and the painted reminder name it.
std::string_view gf_contactAddress();

// Copies the files of the codes that name an origin from my_thirdparty into tblo, zips them into
// tblo/tblo.zip, removes the copies, sets g_tbloReady, enables the "tblo.zip" button and asks for the mail.
void lf_copyToTblo(const std::vector<IcaoCode>& codes);
bool lf_readApfOrigin(const std::filesystem::path& apf);
bool lf_isPlaceholderCreator(std::string_view text);
// Packs the regular files directly in the tblo folder into a new zip at the path.
bool lf_zipFolder(const std::filesystem::path& zipPath);
// Closes the archive and logs what it holds; true when files were added and a non-empty zip exists.
bool lf_closeZip(ZipArchive& archive, const std::filesystem::path& zipPath, std::uint64_t added);
std::optional<std::string> lf_readFileBytes(const std::filesystem::path& file);

}  // namespace qor
