// The nearest stand of an airport's file to a position, and the hooks that hand the catalogue's answers
// to the reference data.
#pragma once

#include <string>

#include "foundation/util.h"

namespace qor {

// gf_readDestApfForClosestStand (declared with the closest-airport search in refdata/airports_list.h)
// reads the airport's file without touching g_stands: nautical miles to its nearest stand, whose id goes
// into standId; 100.0 with standId untouched when no stand is nearer or the file cannot be had. No
// "airport.xml" is left in the working folder on any way out.

// Installs gf_readDestApfForClosestStand as the closest-airport search's stand lookup and
// gf_addScanLogLine as the publisher detection's scan log. Idempotent; once per process.
void gf_installAirportCatalogueHooks();

}  // namespace qor
