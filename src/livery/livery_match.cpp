// Livery matching: the relaxing steps from the registration down to substitute models, for live and static
// aircraft, and the match summary.
#include "livery/livery_match.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/util.h"
#include "livery/livery_index.h"
#include "refdata/dbase.h"

namespace qor {

namespace {

// How many random draws lf_pickTitle makes before it builds the filtered list; it affects cost,
// not which titles can win.
constexpr std::size_t kSpecialDraws = 5;
constexpr std::string_view kPrivateAirline = "PVT";
constexpr std::string_view kFsltlMark = "FSLTL_";
constexpr std::string_view kNameNotFound = "not found";

struct AirlineNameRow {
  std::string_view code;
  std::string_view name;
};

// The names are searched for inside livery titles with a case-sensitive find, so each must be
// spelled as titles spell it ("easyjet", not "EasyJet"). Keep the array size equal to the number
// of rows: a larger size would add rows with an empty code and name, and an empty name is found in
// every title.
constexpr std::array<AirlineNameRow, 35> kAirlineNames{{
    {"AAL", "American"},  {"ACA", "Canada"},     {"AFR", "France"},     {"ASA", "Alaska"},
    {"ASH", "Mesa"},      {"AVA", "Avianca"},    {"BAW", "British"},    {"BOX", "Aerologic"},
    {"CAI", "Corendon"},  {"CFE", "Cityflyer"},  {"DAE", "DHL Aero"},   {"DAL", "Delta"},
    {"DHK", "DHL Air"},   {"EDV", "Endeavor"},   {"EZY", "easyjet"},    {"FDX", "FedEx"},
    {"FJO", "Flexjet"},   {"GJS", "GoJet"},      {"IBE", "Iberia"},     {"JIA", "PSA Airlines"},
    {"JZA", "Jazz"},      {"KLC", "Cityhopper"}, {"LRC", "Avianca"},    {"PDT", "Piedmont"},
    {"PRM", "Prime"},     {"QLK", "Quantaslink"}, {"QXE", "Horizon"},   {"RPA", "Republic"},
    {"RYR", "Ryanair"},   {"SWA", "Southwest"},  {"SKW", "SkyWest"},    {"UAL", "United"},
    {"UPS", "UPS"},       {"VJT", "VistaJet"},   {"WJA", "WestJet"},
}};

// Any nonzero cargo value selects slot 1. A null result means there is no list for this airline
// and model. The pointer leads into the index itself, so it must not be kept across a reset of the
// indexes.
const TitleViewList* lf_airlineModelList(std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model) {
  const auto& index = g_titlesByAirlineModel[cargo != 0 ? 1 : 0];
  const auto airline = index.find(airlineKey);
  if (airline == index.end()) return nullptr;
  const auto list = airline->second.find(model);
  return list == airline->second.end() ? nullptr : &list->second;
}

const TitleViewList* lf_modelList(std::uint8_t cargo, std::uint16_t model) {
  const auto& index = g_titlesByModel[cargo != 0 ? 1 : 0];
  const auto list = index.find(model);
  return list == index.end() ? nullptr : &list->second;
}

bool lf_isSpecial(TitleView title) { return g_specialTitleSet.contains(title); }

bool lf_isFailed(TitleView title) { return g_failedLiveries.find(title) != g_failedLiveries.end(); }

bool lf_hasTitle(const AcProfile& profile) { return !profile.liveryTitle.empty(); }

bool lf_isPrivate(std::uint16_t airlineIdx) { return g_airlineCodes.text(airlineIdx) == kPrivateAirline; }

std::uint16_t lf_genericAirline() { return gf_internAirlineCode(g_genericAirlineCode); }

// The prefix first, then the prefixes of its group; the first that yields a title ends the search.
bool lf_pickByPrefixes(AcProfile& profile, const TitleViewList& titles, std::string_view prefix) {
  TitleViewList candidates;
  lf_filterTitlesByRegPrefix(titles, prefix, candidates);
  lf_pickTitle(profile, candidates);
  if (lf_hasTitle(profile)) return true;
  for (const std::string& similar : gf_similarPrefixes(prefix)) {
    // lf_filterTitlesByRegPrefix appends, so without this the titles of an earlier prefix would
    // stay in the draw.
    candidates.clear();
    lf_filterTitlesByRegPrefix(titles, similar, candidates);
    lf_pickTitle(profile, candidates);
    if (lf_hasTitle(profile)) return true;
  }
  return false;
}

bool lf_onlyForSmallClasses(SizeClass sizeClass) {
  return sizeClass == SizeClass::Light || sizeClass == SizeClass::Buzjets || sizeClass == SizeClass::Rotorcraft;
}

// 0 stands for "no model", both for the other classes and for an empty class list; the caller
// tests for it before using the result.
std::uint16_t lf_randomModelOfClass(SizeClass sizeClass) {
  switch (sizeClass) {
    case SizeClass::Light: return lf_randomLightModel();
    case SizeClass::Buzjets: return lf_randomBuzjetModel();
    case SizeClass::Rotorcraft: return lf_randomRotorcraftModel();
    default: return 0;
  }
}

// Settings outside the range still give a usable depth: 0 becomes 1, 9 becomes 4. Depth 1 allows
// the registration step, 2 adds airline and model, 3 similar models, 4 generic liveries and
// substitutes.
std::int32_t lf_depth() { return std::clamp<std::int32_t>(MATCHING_DEPTH.value(), 1, 4); }

// Affects only the step number that is logged and counted; the title has already been chosen by
// lf_matchRegcode.
LiveryMatchStep lf_regcodeStep(const AcProfile& profile) {
  return g_uniqueRegcodes.contains(profile.flight.registration) ? LiveryMatchStep::UniqueRegcode
                                                                : LiveryMatchStep::Regcode;
}

void lf_logHit(const AcProfile& profile, std::string_view stepText) {
  gf_logLine(fmt::format("          {} ={}= {}", profile.flight.text(), stepText, profile.liveryTitle));
}

}  // namespace

// The dash belongs to the prefix: in "VH-ABC" it is at index 2, so three characters, "VH-", are
// returned. With no dash, or one in first place, the first character alone is the prefix. The
// result is a view into the argument and lives no longer than its text.
std::string_view gf_registrationPrefix(std::string_view registration) {
  if (registration.empty()) return {};
  const std::size_t dash = registration.find('-');
  if (dash == std::string_view::npos || dash == 0) return registration.substr(0, 1);
  return registration.substr(0, dash + 1);
}

// A special title is the outcome only when every candidate is special. Empty candidates leave the
// profile's title as it was.
void lf_pickTitle(AcProfile& profile, const TitleViewList& candidates) {
  if (candidates.empty()) return;
  for (std::size_t draw = 0; draw < kSpecialDraws; ++draw) {
    profile.liveryTitle = candidates[gf_randomIndex(candidates.size())];
    if (g_specialTitleSet.empty() || !lf_isSpecial(profile.liveryTitle)) return;
  }
  // Reached when all draws hit special titles, which happens often if they dominate: with 9
  // special titles out of 10, about 59% of the time (0.9 to the 5th). Choosing among the ordinary
  // ones then settles it; if there are none, the last special draw stands.
  TitleViewList ordinary;
  for (const TitleView title : candidates) {
    if (!lf_isSpecial(title)) ordinary.push_back(title);
  }
  if (!ordinary.empty()) profile.liveryTitle = ordinary[gf_randomIndex(ordinary.size())];
}

// With a registration, the title is overwritten either way, so a miss clears it. Without one, the
// title is not touched.
bool lf_matchRegcode(AcProfile& profile) {
  if (profile.flight.registration.empty()) return false;
  const auto it = g_regcodeTitles.find(profile.flight.registration);
  profile.liveryTitle = it == g_regcodeTitles.end() ? TitleView{} : it->second;
  return lf_hasTitle(profile);
}

bool lf_matchAirlineModelTitles(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model) {
  const TitleViewList* titles = lf_airlineModelList(cargo, airlineKey, model);
  if (titles == nullptr) return false;
  lf_pickTitle(profile, *titles);
  return lf_hasTitle(profile);
}

std::string_view lf_airlineName(std::string_view code) {
  for (const AirlineNameRow& row : kAirlineNames) {
    if (row.code == code) return row.name;
  }
  return kNameNotFound;
}

// Takes the first title in list order that contains the other airline's name, without a random
// draw and without regard to special titles. A code missing from the table is searched for as "not
// found".
bool lf_matchTitleWithName(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model,
                           std::string_view otherCode) {
  const TitleViewList* titles = lf_airlineModelList(cargo, airlineKey, model);
  if (titles == nullptr) return false;
  const std::string_view name = lf_airlineName(otherCode);
  for (const TitleView title : *titles) {
    if (title.find(name) != std::string_view::npos) {
      profile.liveryTitle = title;
      return true;
    }
  }
  return false;
}

// Appends to out without clearing it. Titles with no known registration are dropped. The test is a
// plain starts_with, so "N" accepts "N123AB" and any other registration beginning with N.
void lf_filterTitlesByRegPrefix(const TitleViewList& titles, std::string_view prefix, TitleViewList& out) {
  for (const TitleView title : titles) {
    const auto it = g_titleRegcodes.find(title);
    if (it != g_titleRegcodes.end() && it->second.starts_with(prefix)) out.push_back(title);
  }
}

bool lf_matchPrivateByRegPrefix(AcProfile& profile, std::uint8_t cargo, std::uint16_t airlineKey, std::uint16_t model) {
  const std::string_view prefix = gf_registrationPrefix(profile.flight.registration);
  if (prefix.empty()) return false;
  const TitleViewList* titles = lf_airlineModelList(cargo, airlineKey, model);
  if (titles == nullptr) return false;
  return lf_pickByPrefixes(profile, *titles, prefix);
}

// Ignores the airline. Titles from the same registration group are preferred, then any title of
// the model will do. Without a registration it gives up before looking, and unlike
// lf_matchAirlineModel it does not go from the cargo list to the other one.
bool lf_matchModelByRegPrefix(AcProfile& profile, std::uint16_t model) {
  const std::string_view prefix = gf_registrationPrefix(profile.flight.registration);
  if (prefix.empty()) return false;
  const TitleViewList* titles = lf_modelList(profile.flight.key.cargo, model);
  if (titles == nullptr) return false;
  if (lf_pickByPrefixes(profile, *titles, prefix)) return true;
  lf_pickTitle(profile, *titles);
  return lf_hasTitle(profile);
}

// Without an operator, a private aircraft first tries titles whose registration shares its prefix,
// then any title of that airline and model.
bool lf_matchAirlineOperatorModel(AcProfile& profile, const AircraftKey& key, std::uint8_t cargo) {
  const std::uint16_t airline = key.airlineIdx;
  const std::uint16_t model = key.modelIdx;
  if (key.operatorIdx == 0) {
    if (lf_isPrivate(airline) && lf_matchPrivateByRegPrefix(profile, cargo, airline, model)) return true;
    return lf_matchAirlineModelTitles(profile, cargo, airline, model);
  }
  const std::uint16_t op = key.operatorIdx;
  // The order runs from the most exact livery to the loosest, and the first hit ends it. For
  // airline DAL with operator SKW: titles stored under the combined key, SKW titles containing
  // "Delta", DAL titles containing "SkyWest", any SKW title, any DAL title.
  return lf_matchAirlineModelTitles(profile, cargo, gf_airlineOperatorKey(airline, op), model) ||
         lf_matchTitleWithName(profile, cargo, op, model, g_airlineCodes.text(airline)) ||
         lf_matchTitleWithName(profile, cargo, airline, model, g_airlineCodes.text(op)) ||
         lf_matchAirlineModelTitles(profile, cargo, op, model) ||
         lf_matchAirlineModelTitles(profile, cargo, airline, model);
}

// A cargo aircraft may fall back to a non-cargo livery, but only after every cargo combination has
// missed; a non-cargo aircraft never gets a title from the cargo index here.
bool lf_matchAirlineModel(AcProfile& profile, const AircraftKey& key) {
  if (lf_matchAirlineOperatorModel(profile, key, key.cargo)) return true;
  return key.cargo != 0 && lf_matchAirlineOperatorModel(profile, key, 0);
}

// The operator, when there is one, decides whose similar models are used, yet the lookup for each
// model still runs with the full airline and operator key.
bool lf_matchSimilarModel(AcProfile& profile, const AircraftKey& key) {
  const std::uint16_t airlineKey = key.operatorIdx != 0 ? key.operatorIdx : key.airlineIdx;
  const auto airline = g_airlineSimilarModels.find(airlineKey);
  if (airline == g_airlineSimilarModels.end()) return false;
  const auto list = airline->second.find(key.modelIdx);
  if (list == airline->second.end()) return false;
  // Shuffles the shared table in place, so the order differs between calls and the same substitute
  // is not always favoured. Nothing may rely on the order of these lists.
  gf_shuffle(list->second);
  for (const std::uint16_t model : list->second) {
    // A similar model of another size class is skipped, so the substitute keeps the aircraft's
    // class.
    if (gf_sizeClassOfModel(model) != profile.sizeClass) continue;
    AircraftKey similar = key;
    similar.modelIdx = model;
    if (lf_matchAirlineModel(profile, similar)) return true;
  }
  return false;
}

// Returns nothing: the caller learns of a hit from the title, which must be empty beforehand, and
// step is written only on a hit.
void lf_matchGenericOrSubstitute(AcProfile& profile, bool forceCargo, LiveryMatchStep& step) {
  AircraftKey generic = profile.flight.key;
  // Just the airline is replaced. An operator in the key stays and still takes part in the lookup.
  generic.airlineIdx = lf_genericAirline();
  // forceCargo can only turn cargo on, and it affects this generic lookup alone; the model lookups
  // below use the aircraft's own cargo flag.
  generic.cargo = (generic.cargo != 0 || forceCargo) ? 1 : 0;
  if (lf_matchAirlineModel(profile, generic)) {
    step = LiveryMatchStep::Generic;
    return;
  }
  // Other size classes stop here with no title rather than wear another airline's livery.
  if (!lf_onlyForSmallClasses(profile.sizeClass)) return;
  if (lf_matchModelByRegPrefix(profile, profile.flight.key.modelIdx)) {
    step = LiveryMatchStep::SameModel;
    return;
  }
  ModelIndexList single;
  // Points either at the local list or into g_similarModels, so one loop serves both. If the model
  // has no similar entry and its class has no model, the local list stays empty and the loop does
  // nothing.
  ModelIndexList* substitutes = &single;
  if (const auto similar = g_similarModels.find(profile.flight.key.modelIdx); similar != g_similarModels.end()) {
    gf_shuffle(similar->second);
    substitutes = &similar->second;
  } else if (const std::uint16_t model = lf_randomModelOfClass(profile.sizeClass); model != 0) {
    single.push_back(model);
  }
  for (const std::uint16_t model : *substitutes) {
    if (lf_matchModelByRegPrefix(profile, model)) {
      step = LiveryMatchStep::SubstituteModel;
      return;
    }
  }
}

// Clearing a refused title matters because the next step reads success from it. A refusal ends the
// step: no second title is drawn from the same list. The step's value indexes g_liveryMatchCounts,
// so a new step needs a slot there.
bool lf_acceptLiveryMatch(AcProfile& profile, LiveryMatchStep step) {
  if (lf_isFailed(profile.liveryTitle)) {
    profile.liveryTitle = {};
    return false;
  }
  ++g_liveryMatchCounts[static_cast<std::size_t>(step)];
  lf_logHit(profile, std::to_string(static_cast<int>(step)));
  profile.fsltl = profile.liveryTitle.find(kFsltlMark) != std::string_view::npos ? 1 : 0;
  return true;
}

void gf_matchLiveryLive(AcProfile& profile) {
  const std::int32_t depth = lf_depth();
  if (lf_matchRegcode(profile) && lf_acceptLiveryMatch(profile, lf_regcodeStep(profile))) return;
  if (depth == 1) return;

  const AircraftKey& key = profile.flight.key;
  // A private aircraft tries the generic airline's liveries before those stored under its own
  // code.
  if (lf_isPrivate(key.airlineIdx)) {
    AircraftKey generic = key;
    generic.airlineIdx = lf_genericAirline();
    if (lf_matchAirlineModel(profile, generic) && lf_acceptLiveryMatch(profile, LiveryMatchStep::Generic)) return;
  }
  if (lf_matchAirlineModel(profile, key) && lf_acceptLiveryMatch(profile, LiveryMatchStep::AirlineModel)) return;
  if (depth == 2) return;

  if (lf_matchSimilarModel(profile, key) && lf_acceptLiveryMatch(profile, LiveryMatchStep::SimilarModel)) return;
  if (depth == 3) return;

  LiveryMatchStep step = LiveryMatchStep::Generic;
  // The result of the last step is read from the title, so nothing older may remain in it.
  profile.liveryTitle = {};
  lf_matchGenericOrSubstitute(profile, false, step);
  if (lf_hasTitle(profile)) (void)lf_acceptLiveryMatch(profile, step);
}

bool gf_matchLiveryStatic(AcProfile& profile, const Stand& stand) {
  // A title already present is kept and no step runs.
  if (lf_hasTitle(profile)) {
    lf_logHit(profile, "s");
    return true;
  }
  const std::int32_t depth = lf_depth();
  // A failed title is dropped and the sequence goes on as after a step that found nothing.
  const auto accept = [&profile](LiveryMatchStep step) {
    if (lf_isFailed(profile.liveryTitle)) {
      profile.liveryTitle = {};
      return false;
    }
    lf_logHit(profile, std::to_string(static_cast<int>(step)));
    return true;
  };

  const AircraftKey& key = profile.flight.key;
  if (lf_matchRegcode(profile) && accept(lf_regcodeStep(profile))) return true;
  if (depth >= 2) {
    if (lf_isPrivate(key.airlineIdx)) {
      AircraftKey standKey = key;
      // The stand's flag replaces the aircraft's in both directions: a cargo aircraft on a
      // non-cargo stand is looked up as non-cargo. In the depth 4 step the stand can only add
      // cargo.
      standKey.cargo = stand.cargo != 0 ? 1 : 0;
      standKey.airlineIdx = lf_genericAirline();
      if (lf_matchAirlineModel(profile, standKey) && accept(LiveryMatchStep::Generic)) return true;
    }
    if (lf_matchAirlineModel(profile, key) && accept(LiveryMatchStep::AirlineModel)) return true;
  }
  if (depth >= 3 && lf_matchSimilarModel(profile, key) && accept(LiveryMatchStep::SimilarModel)) return true;
  if (depth >= 4) {
    LiveryMatchStep step = LiveryMatchStep::Generic;
    profile.liveryTitle = {};
    lf_matchGenericOrSubstitute(profile, stand.cargo != 0, step);
    if (lf_hasTitle(profile) && accept(step)) return true;
  }

  // Keeps a false result and an empty title together, even where no step has touched the title.
  profile.liveryTitle = {};
  gf_logLine(fmt::format("{:8}: {} no livery match ...", stand.id, profile.flight.shortText()));
  return false;
}

void gf_logLiveryMatchSummary() {
  // The set keeps no order; sorted, two summaries list the same keys alike.
  std::vector<std::string> failed;
  failed.reserve(g_failedLiveryKeys.size());
  for (const std::string& key : g_failedLiveryKeys) failed.push_back("  " + key);
  std::sort(failed.begin(), failed.end());

  // Static hits are not counted, so a process with static matches or refused creations alone logs
  // no summary.
  if (std::none_of(g_liveryMatchCounts.begin(), g_liveryMatchCounts.end(), [](std::int32_t n) { return n > 0; })) {
    return;
  }
  std::vector<std::string> block;
  block.push_back(gf_bannerLine(64, 0, true, false, "live traffic livery matching summary"));
  block.emplace_back("Matches at step: ");
  // The number printed is the step's enum value, the same one that appears in the hit lines of the
  // log.
  for (std::size_t step = 0; step < g_liveryMatchCounts.size(); ++step) {
    block.push_back(fmt::format("  {}: {}", step, g_liveryMatchCounts[step]));
  }
  if (!failed.empty()) {
    block.emplace_back("\nCould not be created");
    block.insert(block.end(), failed.begin(), failed.end());
  }
  block.push_back(gf_bannerLine(64, 36, false, true, ""));
  for (const std::string& line : block) gf_logLine(line);
}

}  // namespace qor
