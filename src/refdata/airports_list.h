// The supported-airports list: every airport the traffic can be placed at, read from "airports.enc".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/util.h"

namespace qor {

struct SupportedAirport {
  IcaoCode icao;
  IataCode iata;  // "XXX" when the file gives none
  double latitude = 0.0;
  double longitude = 0.0;
  float altitude = 0.0F;     // feet
  std::int32_t stands = 0;  // 0 when not given
};

// Sorted by ICAO code; filled once by gf_readAirports on the start-up worker, read-only afterwards.
extern std::vector<SupportedAirport> g_supportedAirports;
extern std::unordered_set<IcaoCode> g_supportedAirportCodes;
extern bool g_supportedAirportsLoaded;

// Decrypts input/airports.enc and reads it, on the first successful call only. True when the list is not
// empty. Throws qor::UserErrorException 88 when the plain file does not load or holds an invalid ICAO code;
// the plain file is gone on every way out.
bool gf_readAirports();
// The reading of gf_readAirports on a plain file, without touching the list: empty when gf_readAirports would
// take it and find the list not empty, else the reason.
std::string gf_checkAirportsXml(const std::filesystem::path& plainFile);
// Empties the list and clears the loaded flag. Only while no other thread reads them (tests).
void gf_resetSupportedAirports();

bool gf_isSupportedAirport(const IcaoCode& icao);
// The supported airport named by the first four characters of the text, in any letter case.
std::optional<IcaoCode> gf_airportFromPrefix(std::string_view text);
// The first supported airport whose code stands between two dashes in the name, in any letter case.
std::optional<IcaoCode> gf_airportFromDashedName(const std::filesystem::path& name);
// "EDDF (FRA)", or the ICAO code alone when the IATA code is "XXX".
std::string gf_airportDisplayName(const SupportedAirport& airport);
// The nearest supported airport within 5 nautical miles, or a neighbour of it whose nearest stand is closer.
// Null when none is that near.
const SupportedAirport* gf_closestAirport(const LatLon& position);

// The airport catalogue's answer to "how far is the nearest stand of this airport": nautical miles, 100.0
// when it knows none; the stand's id goes into standId. Defined by the airport catalogue.
double gf_readDestApfForClosestStand(const IcaoCode& icao, const LatLon& position, std::string& standId);
// How the closest-airport search asks that question; until the airport catalogue installs
// gf_readDestApfForClosestStand here, every airport answers 100.0 ("no stand"). Returns the previous one.
using ClosestStandLookup = double (*)(const IcaoCode& icao, const LatLon& position, std::string& standId);
ClosestStandLookup gf_setClosestStandLookup(ClosestStandLookup lookup);

}  // namespace qor
