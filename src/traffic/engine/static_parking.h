// Static parked aircraft at the park airport.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "apf/stands.h"
#include "foundation/timeutil.h"
#include "refdata/code_tables.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// One chosen stand option waiting to be placed as a static aircraft.
struct StaticCandidate {
  std::uint32_t standId = 0;
  std::int32_t step = 0;  // half hours back from now at which the option matched
  AircraftKey key;
  std::string csPart1;
  std::string csPart2;
  std::string reg;
  std::uint8_t staysNextSlot = 0;
};

// Candidates still to be placed, taken from the back. Start-up worker only.
extern std::vector<StaticCandidate> g_staticCandidates;
// The feed's callsigns collected while the park airport's file was read. Start-up worker only.
extern std::unordered_set<std::string> g_feedCallsigns;
// The last number given to a static aircraft (1..9999); 0 before the first.
extern std::uint32_t g_staticHexidCounter;
// Fit step reached by the last real pass; 0 before any.
extern std::int32_t g_lastRealFitStep;
// Fit step reached by the last pass when it was a soft one; -1 after a real pass or before any.
extern std::int32_t g_lastSoftFitStep;

// The whole calculation after the park airport's file was read.
void gf_calcStaticPositions();
// The wanted number of static (and parked live) aircraft; the airport band shows it.
std::int32_t gf_wantedStaticCount();
// Places the next static candidate; one per creation slot that sent no live creation.
void gf_placeStaticAircraft();
// Gives a live aircraft the callsign parts of the first learned option of its flight near now.
void gf_applyStandOptionNames(DaySlot now, LiveAc& ac);
// The callsign parts of options of that stand's list were changed in place: gf_applyStandOptionNames takes the
// stand's names anew. Options added or removed, and a stand list emptied, need no word.
void gf_standOptionsRenamed(const std::vector<StandOption>& options);
// Takes the callsign parts that gf_applyStandOptionNames looks up now, rather than in its next call.
void gf_takeStandOptionNames();
// The stand holds a static aircraft from now on; its adjacent stands are kept free.
void gf_takeStandForStatic(Stand& stand);

// Shared with the parking adjustments.
DaySlot lf_logDayHeader();
void lf_takeFeedCallsigns();
void lf_markKeptFreeStands();
// The four passes, as the settings allow; present aircraft count against wanted.
void lf_runSearchPasses(DaySlot now, std::int64_t wanted, std::int64_t present);

// The slot n (0..47) half hours before at, across midnight into the day before.
DaySlot lf_slotBefore(DaySlot at, std::int32_t n);
// The option may stand on the stand at that weekday and slot (real: real options, else soft; day: that weekday
// only).
bool lf_optionFits(const StandOption& option, bool real, bool day, DaySlot at, const Stand& stand);
// The option's aircraft or flight is live, already placed or already chosen, as the in-use sets last taken
// with lf_refreshInUse and the candidates found since say.
bool lf_optionInUse(const StandOption& option);
// Takes the in-use sets anew from the candidates, the static aircraft and the parked live list.
void lf_refreshInUse();
// The callsign a placed candidate shows; number is its static number.
std::string lf_detcs(const StaticCandidate& candidate, std::uint32_t number);
// The next static number 1..9999 held by no static record; 0 when every one is held.
std::uint32_t lf_nextStaticNumber();

}  // namespace qor
