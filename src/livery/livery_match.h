// Choosing an installed livery for a live or a static aircraft, step by step up to MATCHING_DEPTH, and the
// match summary.
#pragma once

#include <cstdint>
#include <string_view>

#include "apf/stands.h"
#include "livery/livery_tables.h"
#include "refdata/code_tables.h"
#include "traffic/engine/aircraft.h"

namespace qor {

// Leaves the accepted title (or none) in the profile, sets its FSLTL flag and counts the step.
void gf_matchLiveryLive(AcProfile& profile);
// The stand's cargo flag takes part; logs hit and miss, counts nothing. True when the profile has a title.
bool gf_matchLiveryStatic(AcProfile& profile, const Stand& stand);
// Counts per step since the process started and the refused creations; nothing before the first hit.
void gf_logLiveryMatchSummary();

// The steps, shared by both matchings. Those with a bool answer whether the profile now holds a title.
void lf_pickTitle(AcProfile& profile, const TitleViewList& candidates);
bool lf_matchRegcode(AcProfile& profile);
bool lf_matchAirlineModelTitles(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model);
// The name an airline goes by inside livery titles; "not found" for a code without one.
std::string_view lf_airlineName(std::string_view code);
bool lf_matchTitleWithName(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model,
                           std::string_view otherCode);
void lf_filterTitlesByRegPrefix(const TitleViewList& titles, std::string_view prefix, TitleViewList& out);
bool lf_matchPrivateByRegPrefix(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model);
bool lf_matchModelByRegPrefix(AcProfile& profile, std::uint16_t model);
bool lf_matchAirlineOperatorModel(AcProfile& profile, const AircraftKey& key, std::uint8_t cargo);
bool lf_matchAirlineModel(AcProfile& profile, const AircraftKey& key);
bool lf_matchSimilarModel(AcProfile& profile, const AircraftKey& key);
void lf_matchGenericOrSubstitute(AcProfile& profile, bool forceCargo, LiveryMatchStep& step);
bool lf_acceptLiveryMatch(AcProfile& profile, LiveryMatchStep step);

// "D-" of "D-AIBL", "N" of "N123AB"; empty for no registration.
std::string_view gf_registrationPrefix(std::string_view registration);

}  // namespace qor
