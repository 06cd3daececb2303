// The reference database: aircraft models and their classes, airlines, publishers, wing spans, model fixes,
// add-on airport lists and registrations, read from "dbase.enc", and the lookups built on them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "refdata/code_tables.h"

namespace qor {

// Half wing spans are kept for the model indexes below this.
inline constexpr std::size_t g_wingspanTableSize = 2700;

struct ThirdPartyEntry {
  std::string publisher;
  std::vector<std::string> airports;
};

struct RegistrationRecord {
  std::string registration;
  AircraftKey key;
};

// Filled once by gf_readDbase on the start-up worker; read-only afterwards.
extern std::set<std::string, std::less<>> g_icaoModels;
// Heavy, Large, Buzjets, HighPerf, Rotorcraft, in the order the database lists them.
extern std::array<std::set<std::uint16_t>, 5> g_sizeClassModelSets;
extern std::vector<std::vector<std::string>> g_similarTypeGroups;
extern std::vector<std::vector<std::string>> g_prefixGroups;
extern std::unordered_map<std::string, std::vector<std::string>> g_similarPrefixMap;
extern std::set<std::string, std::less<>> g_icaoAirlines;
// One group per publisher: its own name first, then its aliases.
extern std::vector<std::vector<std::string>> g_publishers;
extern std::array<double, g_wingspanTableSize> g_halfWingspans;  // nautical miles; 0.0 = unknown
extern double g_maxHalfWingspan;
extern std::set<std::string, std::less<>> g_simaddonAirports20;
extern std::vector<ThirdPartyEntry> g_thirdParties20;
extern std::vector<ThirdPartyEntry> g_thirdParties24;
// Sorted by registration, registrations unique and never empty.
extern std::vector<RegistrationRecord> g_registrations;

// Decrypts input/dbase.enc and reads it. False when the plain file does not parse; throws std::runtime_error
// when the file is missing or does not decrypt, qor::UserErrorException 61 for a missing root or required
// section. The plain file is gone on every way out.
bool gf_readDbase();
// The reading of gf_readDbase on a plain file, without touching any table: empty when gf_readDbase would take
// it, else the reason.
std::string gf_checkDbaseXml(const std::filesystem::path& plainFile);
// Empties every table above and both code tables. Only while no other thread uses them (tests).
void gf_resetReferenceTables();

// Lookups.
SizeClass gf_sizeClassOfModel(std::uint16_t modelIdx);
SizeClass gf_sizeClassOfModelCode(std::string_view model);
// 0.0 for a model without a known span; models whose index is beyond the table are logged once each.
double gf_halfWingspanNm(std::uint16_t modelIdx);
bool gf_isIcaoModel(std::string_view model);
bool gf_isIcaoAirline(std::string_view airline);
// The other prefixes of the prefix's group, shuffled in place while RANDOM is on. Start-up worker only.
const std::vector<std::string>& gf_similarPrefixes(std::string_view prefix);
std::vector<std::string> gf_registrationVariants(const std::string& registration);
std::optional<AircraftKey> gf_lookupRegistration(const std::string& registration);
// The first registration in sort order of at most five characters that occurs in the text.
std::optional<std::string> gf_findShortRegistrationIn(std::string_view text);
bool gf_containsNoCase(const std::filesystem::path& path, std::string_view text);
// The publisher's own name when one of its names occurs in the path, ignoring ASCII case.
std::optional<std::string> gf_publisherFromPath(const std::filesystem::path& path);

}  // namespace qor
