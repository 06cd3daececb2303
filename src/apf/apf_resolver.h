// Which airport file serves an airport (redirects, local files, the server archive), and its download.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/util.h"

namespace qor {

// "<ICAO>.xml" and "<ICAO>.txt". No state: safe on scan tasks.
std::filesystem::path gf_icao2xmlName(const IcaoCode& icao);
std::string gf_icao2xmlText(const IcaoCode& icao);
std::filesystem::path gf_icao2txtName(const IcaoCode& icao);

// The first line of a redirect file when it names an airport file safely ('\' given as '/'); else false
// and out empty. A path that is long enough and ends in ".xml" but is unsafe logs one warning.
bool gf_readApfRedirect(const std::filesystem::path& file, std::string& out);

// The local path (beginning "airports") or the server path of the file that serves the airport; empty
// when none does. Throws std::filesystem::filesystem_error ("exists") when a local airport file cannot be
// tested; a redirect that cannot be read counts as absent.
std::string gf_findApfPath(const IcaoCode& icao);
// Whether some file serves the airport, decided without reading any file.
bool gf_hasApf(const IcaoCode& icao);

// Fetches a server path into the local file. Empty on success; else the target is gone and the text
// "failed to download: '<url>'" (also logged). Throws std::filesystem::filesystem_error ("remove") when
// the failed target cannot be removed.
std::string gf_downloadApf(const std::string& serverPath, const std::filesystem::path& local);

}  // namespace qor
