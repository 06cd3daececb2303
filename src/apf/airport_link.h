// Linking scanned airports to the server archive by redirect files, and generating airport files from
// their stands; both run on the scan's tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "apf/apf_writer.h"
#include "foundation/util.h"

namespace qor {

inline constexpr std::string_view g_simaddonPublisher = "simaddon";

// Linking and generation of one airport code run under its lock (codes share stripes); it is taken
// before the scan-log lock, never the other way round.
std::unique_lock<std::mutex> gf_lockAirportCode(const IcaoCode& icao);

// The BGL path as written into airport files: from the scan root's own folder name on
// ("Community/<package>/..."); the file name alone for a path outside the root.
std::string gf_bglPathText(const std::filesystem::path& bgl, const std::filesystem::path& scanRoot);

// Fills BGLpath, publisher, manufacturer, creator and title; writes the redirect when the archive holds the
// airport. archived: the archived file's stand count of a thirdparty link, else 0.
bool lf_linkToArchive(ApfInfo& info, std::int32_t& archived, const std::filesystem::path& bgl,
                      const std::filesystem::path& scanRoot);
std::optional<std::string> lf_findSimaddonArchive(const IcaoCode& icao);
std::optional<std::string> lf_findThirdpartyArchive(const std::string& publisher, const IcaoCode& icao,
                                                    std::int32_t& archived);
// One "arpts" entry: true when it begins with the code; its number, when it reads as one, becomes the
// archived count (else a warning, and the count keeps its value).
bool gf_matchArptEntry(const std::string& publisher, const IcaoCode& icao, std::int32_t& archived,
                       const std::string& entry);

// Writes <ICAO>.xml into my_simaddon (publisher "simaddon") or my_thirdparty; nothing without stands.
// helipadNumber: one above the number of helipads taken. Throws the file system's error when the folder
// cannot be made.
void lf_generateApf(ApfInfo& info, std::uint32_t& helipadNumber);

// Airport records the scan does not decode (2024 generation): the code from the file's stem, the manifest's
// title or a dashed name in the path; such an airport is only linked.
std::optional<IcaoCode> lf_nonComplyingIcao(const std::filesystem::path& bgl);
void lf_notRecognisedAirport(const std::filesystem::path& bgl, const std::filesystem::path& scanRoot);

}  // namespace qor
