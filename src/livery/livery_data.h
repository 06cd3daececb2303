// One scanned AI livery, the scanned livery list and its file output/LiveriesScanned.xml.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "refdata/code_tables.h"

namespace qor {

struct LiveryData {
  std::string title;     // UTF-8, as the fltsim section gives it
  std::string regcode;   // "atc_id"; empty = none
  AircraftKey key;
  std::int16_t lfolder = 0;  // 1..10 from the scan (lower wins); 0 when read back from the file
};

// Holds data only during a scan and during the start-up processing; changed on the start-up worker only.
extern std::list<LiveryData> g_scannedLiveries;

// True when the airline or the model index is 0; such liveries never enter the scanned list.
bool lf_liveryIncomplete(const LiveryData& livery);
// Airline text, then (same airline) operator text, then (same airline and operator) model text, then
// (same key) title; byte-wise. Regcode, cargo and folder take no part.
bool lf_liveryLess(const LiveryData& a, const LiveryData& b);
// Removes neighbours equal in title, airline, operator, model and regcode; returns the number removed.
std::int64_t lf_removeDuplicateLiveries();
// Priority pruning: keeps, for each airline-operator-model combination (cargo not compared), only the
// liveries of the lowest folder number in which it occurs. One pass to find each combination's lowest
// number and one to erase; returns the number removed.
std::int64_t gf_pruneByFolderPriority(std::list<LiveryData>& liveries);
// Writes g_scannedLiveries to output/LiveriesScanned.xml; an empty list writes nothing. A failed save keeps
// the old file and throws UserErrorException 54.
void lf_writeScannedLiveries();
// Fills g_scannedLiveries from output/LiveriesScanned.xml, sorted; throws UserErrorException 51, 52, 533, 999.
void lf_readScannedLiveries();

}  // namespace qor
