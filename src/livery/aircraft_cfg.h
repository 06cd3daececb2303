// Reading one AI package aircraft.cfg: key readers, aircraft model, section headers, fltsim and IVAO sections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "livery/livery_data.h"
#include "refdata/code_tables.h"

namespace qor {

// ---- key readers: one line in, one key's value out ----

// The unquoted value of a line "key = value" (key without case, blanks anywhere around); nullopt when the
// whole line is not such a key line. The value may come out empty (quotes without text between).
std::optional<std::string_view> lf_keyValue(std::string_view line, std::string_view key);
// Drops every double quote but the text between the first two; see lf_keyValue.
std::string_view lf_unquote(std::string_view value);

// True and the value when it is not empty; the out text stays unchanged otherwise.
bool lf_readTitle(std::string_view line, std::string& title);
bool lf_readTexture(std::string_view line, std::string& texture);
bool lf_readParkingTypes(std::string_view line, std::string& parkingTypes);
// True and the value only when it has at least 5 characters.
bool lf_readAtcId(std::string_view line, std::string& atcId);
// As lf_readAtcId, and an unquoted value ends before its first ";" (a comment), which may leave it empty;
// in a quoted value the ";" belongs to the value. The length test is made before the cut.
bool lf_readAtcIdBeforeComment(std::string_view line, std::string& atcId);
// True whenever the line is an icao_airline line: the value upper-cased, "ZZZ" for an empty one or "ZZZZ".
bool lf_readIcaoAirline(std::string_view line, std::string& airline);
// The first 4 characters upper-cased; empty when the line is no such key or the value is empty.
std::string lf_readTypeDesignator(std::string_view line);
// The model of a simulator default aircraft named by the value (its first 3 characters, the relative
// prefix, dropped); empty when the line is no such key or the folder is not in the table.
std::string lf_readBaseContainer(std::string_view line);
// Substring tests, wherever the key stands in the line (comments included).
bool lf_hasAtcIdKey(std::string_view line);
bool lf_hasParkingTypesKey(std::string_view line);
bool lf_hasIcaoAirlineKey(std::string_view line);

// ---- aircraft model ----

// Simulator default aircraft folder name -> ICAO model; exact, case-sensitive lookups.
extern const std::unordered_map<std::string_view, std::string_view> g_baseContainerModels;

// m itself when it is an ICAO model, else its fix (noted in Fixes.txt), else empty (noted in
// InvalidAircraftCodes.txt).
std::string lf_checkModel(const std::string& model, const std::filesystem::path& file);
// The model of an ordinary file: its first non-empty icao_type_designator, else lf_modelFromBaseContainer.
std::string lf_modelOfAircraftCfg(const std::filesystem::path& file, const std::vector<std::string>& lines);
std::string lf_modelFromBaseContainer(const std::filesystem::path& file, const std::vector<std::string>& lines);
// The model of an IVAO file, from its folder .../IVAO_MTL/SimObjects/Airplanes/IVAO_<model>/aircraft.cfg
// (or ivao_x-csl; either separator).
std::string lf_modelOfIvaoFile(const std::filesystem::path& file);
void lf_reportModelCode(std::string_view model, const std::filesystem::path& file);

// ---- section headers ----

// The section number of a header line as text; "10000" for a line that only contains "[fltsim." or
// "[FLTSIM."; empty for every other line.
std::string lf_fltSimNumber(std::string_view line);
// False when the file is to be skipped (a number beyond 32 bits or above 10000).
bool lf_checkFltSimNumbers(const std::vector<std::string>& lines, const std::filesystem::path& file);

// ---- sections ----

using SectionLines = std::vector<std::string_view>;

void lf_reportAirlineCode(std::string_view code, const std::filesystem::path& file, std::string_view header);
void lf_reportIncompleteSection(std::string text);

// Zero or one livery of an ordinary section; the lines may lose trailing empty and comment lines.
std::list<LiveryData> lf_procesFltSimSection(int lfolder, SectionLines& lines, const std::string& model,
                                             const std::filesystem::path& file, const std::filesystem::path& folder);
// The livery of an IVAO section; the empty record when there is none.
LiveryData lf_procesIvaoSection(int lfolder, SectionLines& lines, const std::string& model,
                                const std::filesystem::path& file, const std::filesystem::path& folder);
// Claims the title for this scan: the record, or the empty record when the title was met before.
LiveryData lf_makeLivery(std::uint16_t lfolder, const AircraftKey& key, const std::string& title,
                         const std::string& registration);

std::list<LiveryData> lf_searchFltSimSections(int lfolder, const std::vector<std::string>& lines,
                                              const std::string& model, const std::filesystem::path& file,
                                              const std::filesystem::path& folder);
std::list<LiveryData> lf_searchIvaoSections(int lfolder, const std::vector<std::string>& lines,
                                            const std::string& model, const std::filesystem::path& file,
                                            const std::filesystem::path& folder);

// ---- one file (the bodies of the scan tasks) ----

std::list<LiveryData> lf_searchLiveriesinFile(int lfolder, const std::filesystem::path& file);
std::list<LiveryData> lf_searchLiveriesinIVAOFile(int lfolder, const std::filesystem::path& file);
// The same from the file's bytes in memory; the path stands for the file (its folders give the IVAO model
// and the livery folder, and name it in reports).
std::list<LiveryData> lf_searchLiveriesinCfgText(int lfolder, std::string_view bytes,
                                                 const std::filesystem::path& file);
std::list<LiveryData> lf_searchLiveriesinIvaoCfgText(int lfolder, std::string_view bytes,
                                                     const std::filesystem::path& file);

}  // namespace qor
