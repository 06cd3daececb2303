// The livery title store and its indexes, the similar-model tables, and the start-up processing that
// builds them once per process.
#pragma once

#include <cstdint>
#include <string_view>

#include "livery/livery_tables.h"
#include "refdata/code_tables.h"

namespace qor {

// Build steps, in this order, from g_scannedLiveries (sorted) and then from the store.
void lf_groupLiveriesByAirline();
void lf_indexTitlesByAirlineModel();
void lf_indexTitlesByModel();

// The store's view of an installed title; empty when no livery has it. A hash lookup built with the store.
TitleView lf_findStoredTitle(std::string_view title);
// The same answer by walking the whole store; the reference the hashed form must agree with.
TitleView lf_findStoredTitleLinear(std::string_view title);

bool gf_airlineHasModel(std::uint16_t airlineKey, std::uint16_t modelIdx);
// The interned "{airline}{operator}" code under which liveries with an operator are stored.
std::uint16_t gf_airlineOperatorKey(std::uint16_t airlineIdx, std::uint16_t operatorIdx);

// One model of the class list (the first while RANDOM is off); 0 when the list is empty.
std::uint16_t lf_randomLightModel();
std::uint16_t lf_randomBuzjetModel();
std::uint16_t lf_randomRotorcraftModel();

void gf_buildSimilarModelTables();

// Reads LiveriesScanned.xml and builds every table above once per process; later runs only log the skip.
void gf_processScannedLiveries();
// Empties the store and every index, the store last. Only between runs, on the thread that matches.
void gf_resetLiveryIndexes();
// Tells whether anything outside the catalogue still views the store; installed by its users. Debug builds
// check it before the store is emptied.
using TitleStoreViewCheck = bool (*)();
void gf_setTitleStoreViewCheck(TitleStoreViewCheck check);
// Any thread (the window's handlers): marks the store stale. The next start-up processing, on the worker and
// before any matching of its run, empties it with gf_resetLiveryIndexes and builds it again.
void gf_requestLiveryIndexReset();

void lf_logCategorySummary(SizeClass sizeClass);
void lf_logModelList(bool light, bool buzjet, bool rotorcraft, const ModelIndexList& models);
void lf_logGenericLiveries();

}  // namespace qor
