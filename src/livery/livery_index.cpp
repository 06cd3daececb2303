// Builds the livery title store, its indexes and the similar-model tables from the scanned liveries, once
// per process, and sums the installed liveries up per aircraft class.
#include "livery/livery_index.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/util.h"
#include "livery/livery_data.h"
#include "livery/regcodes.h"
#include "platform/user_api.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "shell/run_state.h"

namespace qor {

namespace {

// Turns the sorted livery list into a store keyed by airline and then model, and derives lookups
// from it by title, by airline and model, by model, and for similar models.
// gf_processScannedLiveries runs the steps in order; the store must be complete first, because the
// title indexes hold views into its strings. The class summaries follow, since they read the
// per-model index, fill the lists for random models and switch off settings of classes without
// liveries. A reset clears the store last, and a request for one only lowers the processed flag,
// leaving the clearing to the next start-up.
constexpr std::size_t kStoreAirlineCapacity = 2048;
constexpr std::size_t kPaxAirlineCapacity = 2048;
constexpr std::size_t kCargoAirlineCapacity = 256;
constexpr std::size_t kPaxModelCapacity = 324;
constexpr std::size_t kCargoModelCapacity = 75;
constexpr std::size_t kRegcodeCapacity = 36000;
constexpr float kRegcodeMaxLoadFactor = 0.7f;
constexpr std::size_t kModelsPerLogLine = 20;
constexpr RECT kStatusBandRect{0, 28, 880, 112};

// Installed title -> its first entry in the store's iteration order; views into the store.
std::unordered_map<std::string_view, TitleView> g_storedTitleIndex;

// The setting a class without liveries switches off, and the words of its log line.
struct ClassSwitch {
  SizeClass sizeClass;
  CheckBoxParam* setting;
  std::string_view offText;
};

const std::array<ClassSwitch, 3> kClassSwitches{{
    {SizeClass::Light, &LIGHT_AIRCRAFT, "{} temporarily switched off because you do not have light aircraft installed"},
    {SizeClass::HighPerf, &HIGH_PERF_AIRCRAFT,
     "{} temporarily switched off because you do not have High Perf aircraft installed"},
    {SizeClass::Rotorcraft, &HELICOPTERS,
     "{} temporarily switched off because you do not have Helicopters installed"},
}};

// Returns nullptr for a class without a row in the table; such a class has no setting to switch,
// and the caller has to test for it.
const ClassSwitch* lf_classSwitch(SizeClass sizeClass) {
  for (const ClassSwitch& row : kClassSwitches) {
    if (row.sizeClass == sizeClass) return &row;
  }
  return nullptr;
}

void lf_repaintStatusBand() {
  // The handle is null while there is no window. InvalidateRect only marks the band; the drawing
  // follows with the window's next paint message.
  if (HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &kStatusBandRect, TRUE);
}

// Groups consecutive liveries of the sorted list into the store. Storing never replaces.
class StoreGrouper {
 public:
  explicit StoreGrouper(bool withOperator) : withOperator_(withOperator) {}

  // Expects liveries in lf_liveryLess order. Titles gather until the model changes and models
  // until the airline (or operator) changes; each finished group is then moved one level up.
  void add(const LiveryData& livery) {
    if (livery.key.modelIdx != model_) {
      // Flushed before model_ changes, because the gathered titles belong to the old model.
      flushTitles();
      model_ = livery.key.modelIdx;
    }
    if (livery.key.airlineIdx != airline_ || (withOperator_ && livery.key.operatorIdx != operator_)) {
      // Needed when the next airline starts with the same model: the test above then saw no change
      // and the titles are still pending. Otherwise this call finds nothing to do.
      flushTitles();
      flushModels();
      airline_ = livery.key.airlineIdx;
      operator_ = livery.key.operatorIdx;
    }
    LiveryTitle title{livery.title, livery.key.cargo};
    title.title.shrink_to_fit();
    titles_.push_back(std::move(title));
  }

  // Groups are stored only when the next one begins, so without this call the last airline would
  // be missing.
  void finish() {
    flushTitles();
    flushModels();
  }

 private:
  void flushTitles() {
    if (titles_.empty()) return;
    titles_.shrink_to_fit();
    // An existing model entry is kept, so a model that came back later within the same airline
    // would lose its later titles; the sorted input prevents that.
    models_.try_emplace(model_, std::move(titles_));
    // Assigned anew because a moved-from vector has no guaranteed content, and try_emplace moves
    // nothing when the key exists.
    titles_ = {};
  }
  void flushModels() {
    if (models_.empty()) return;
    const std::uint16_t key = withOperator_ ? gf_airlineOperatorKey(airline_, operator_) : airline_;
    g_liveryTitles.try_emplace(key, std::move(models_));
    models_ = {};
  }

  bool withOperator_;
  std::uint16_t airline_ = 0;
  std::uint16_t operator_ = 0;
  std::uint16_t model_ = 0;
  std::vector<LiveryTitle> titles_;
  ModelTitleMap models_;
};

// Hash maps have no dependable order; sorted keys make whatever is built from them repeatable.
template <typename Map>
std::vector<std::uint16_t> lf_sortedKeys(const Map& map) {
  std::vector<std::uint16_t> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::uint16_t lf_randomModelOf(const ModelIndexList& models) {
  // 0 stands for no model, and callers must expect it.
  if (models.empty()) return 0;
  return models[gf_randomIndex(models.size())];
}

// Reads the per-model index, so it answers false for every model until lf_indexTitlesByModel has
// run.
bool lf_hasTitlesOfModel(std::uint16_t model) {
  return g_titlesByModel[0].contains(model) || g_titlesByModel[1].contains(model);
}

}  // namespace

std::uint16_t gf_airlineOperatorKey(std::uint16_t airlineIdx, std::uint16_t operatorIdx) {
  // The joined text is interned as an airline code of its own: "AAA" and "BBB" share the key of
  // "AAABBB". Store lookups for an airline with operator must use this key.
  return gf_internAirlineCode(fmt::format("{}{}", g_airlineCodes.text(airlineIdx), g_airlineCodes.text(operatorIdx)));
}

void lf_groupLiveriesByAirline() {
  g_liveryTitles.reserve(kStoreAirlineCapacity);
  // Two passes, as the key differs: liveries without operator go under the plain airline index,
  // the others under the joined key. Should a joined key equal a plain one, the entry stored first
  // stays.
  StoreGrouper withoutOperator(false);
  for (const LiveryData& livery : g_scannedLiveries) {
    if (livery.key.operatorIdx == 0) withoutOperator.add(livery);
  }
  withoutOperator.finish();
  StoreGrouper withOperator(true);
  for (const LiveryData& livery : g_scannedLiveries) {
    if (livery.key.operatorIdx != 0) withOperator.add(livery);
  }
  withOperator.finish();

  // The store no longer changes, so its texts can be indexed by view.
  g_storedTitleIndex.clear();
  g_storedTitleIndex.reserve(g_scannedLiveries.size());
  for (const auto& [airline, models] : g_liveryTitles) {
    for (const auto& [model, titles] : models) {
      for (const LiveryTitle& title : titles) g_storedTitleIndex.try_emplace(title.title, title.title);
    }
  }
}

void lf_indexTitlesByAirlineModel() {
  g_titlesByAirlineModel[0].reserve(kPaxAirlineCapacity);
  g_titlesByAirlineModel[1].reserve(kCargoAirlineCapacity);
  for (const auto& [airline, models] : g_liveryTitles) {
    for (const auto& [model, titles] : models) {
      std::array<TitleViewList, 2> split;
      // Slot 0 takes passenger titles, slot 1 cargo titles. The lists hold views, so the store
      // must not change while they are in use.
      for (const LiveryTitle& title : titles) split[title.cargo != 0 ? 1 : 0].push_back(title.title);
      for (std::size_t kind = 0; kind < 2; ++kind) {
        // No empty lists are stored, so finding an entry means there is at least one title of that
        // kind.
        if (split[kind].empty()) continue;
        split[kind].shrink_to_fit();
        g_titlesByAirlineModel[kind][airline][model] = std::move(split[kind]);
      }
    }
  }
}

void lf_indexTitlesByModel() {
  // Airline keys in ascending order give each model's list a fixed order, whatever the hash order.
  for (const std::uint16_t airline : lf_sortedKeys(g_liveryTitles)) {
    const ModelTitleMap& models = g_liveryTitles.at(airline);
    for (const auto& [model, titles] : models) {
      // Appends across airlines, so a title stored under two airlines is listed twice for its
      // model.
      for (const LiveryTitle& title : titles) g_titlesByModel[title.cargo != 0 ? 1 : 0][model].push_back(title.title);
    }
  }
}

// The returned view points into the store, not at the argument, so it outlives the caller's text
// and lasts until the reset. An unknown title gives an empty view.
TitleView lf_findStoredTitle(std::string_view title) {
  const auto it = g_storedTitleIndex.find(title);
  return it == g_storedTitleIndex.end() ? TitleView{} : it->second;
}

// Gives the same answer as lf_findStoredTitle by walking the whole store, and does not need the
// title index.
TitleView lf_findStoredTitleLinear(std::string_view title) {
  for (const auto& [airline, models] : g_liveryTitles) {
    for (const auto& [model, titles] : models) {
      for (const LiveryTitle& stored : titles) {
        if (stored.title == title) return stored.title;
      }
    }
  }
  return {};
}

bool gf_airlineHasModel(std::uint16_t airlineKey, std::uint16_t modelIdx) {
  // Uses find, as [] would add empty entries to the store. The key may be a plain airline or a
  // joined airline-operator key.
  const auto airline = g_liveryTitles.find(airlineKey);
  if (airline == g_liveryTitles.end()) return false;
  const auto model = airline->second.find(modelIdx);
  return model != airline->second.end() && !model->second.empty();
}

// These three draw from lists that lf_logCategorySummary fills through lf_logModelList; until
// then, or when the class has no liveries, they return 0.
std::uint16_t lf_randomLightModel() { return lf_randomModelOf(g_lightModels); }
std::uint16_t lf_randomBuzjetModel() { return lf_randomModelOf(g_buzjetModels); }
std::uint16_t lf_randomRotorcraftModel() { return lf_randomModelOf(g_rotorcraftModels); }

// Needs the store and the per-model index. First it finds the similar models that have titles at
// all, then for each airline those it can offer in place of a model it lacks.
void gf_buildSimilarModelTables() {
  g_similarModels.clear();
  g_airlineSimilarModels.clear();

  std::set<std::string> definitions;
  for (const std::vector<std::string>& group : g_similarTypeGroups) {
    for (std::size_t m = 0; m < group.size(); ++m) {
      std::string text = group[m];
      bool hasOther = false;
      for (std::size_t o = 0; o < group.size(); ++o) {
        // For a group A, B, C with titles only for B and C, this gives "A,B,C", "B,C" and "C,B":
        // the leading model needs no titles, the others do.
        if (o == m || !lf_hasTitlesOfModel(gf_internModelCode(group[o]))) continue;
        text += ',';
        text += group[o];
        hasOther = true;
      }
      if (hasOther) definitions.insert(std::move(text));
    }
  }
  // A model in several groups takes the definition that sorts first.
  for (const std::string& definition : definitions) {
    const std::vector<std::string> pieces = gf_splitComma(definition);
    ModelIndexList similar;
    for (std::size_t i = 1; i < pieces.size(); ++i) similar.push_back(gf_internModelCode(pieces[i]));
    // The set is sorted and try_emplace keeps the first, so of "A,B" and "A,C" model A gets B
    // only.
    g_similarModels.try_emplace(gf_internModelCode(pieces[0]), std::move(similar));
  }

  const std::vector<std::uint16_t> models = lf_sortedKeys(g_similarModels);
  for (const std::uint16_t airline : lf_sortedKeys(g_liveryTitles)) {
    std::unordered_map<std::uint16_t, ModelIndexList> lists;
    for (const std::uint16_t model : models) {
      // An airline that has the model needs no substitute, so no entry is made for it.
      if (gf_airlineHasModel(airline, model)) continue;
      ModelIndexList own;
      for (const std::uint16_t similar : g_similarModels.at(model)) {
        if (gf_airlineHasModel(airline, similar)) own.push_back(similar);
      }
      if (!own.empty()) lists.emplace(model, std::move(own));
    }
    if (!lists.empty()) g_airlineSimilarModels.emplace(airline, std::move(lists));
  }
  gf_logLine(fmt::format("{:5} similar model definitions", g_similarModels.size()));
}

void lf_logModelList(bool light, bool buzjet, bool rotorcraft, const ModelIndexList& models) {
  ModelIndexList* target = light ? &g_lightModels : buzjet ? &g_buzjetModels : rotorcraft ? &g_rotorcraftModels : nullptr;
  // Appends, so the lists must have been cleared by gf_resetLiveryIndexes before a new run, or
  // models would be listed twice.
  if (target != nullptr) target->insert(target->end(), models.begin(), models.end());
  // 45 models give lines of 20, 20 and 5; an empty list logs nothing.
  for (std::size_t start = 0; start < models.size(); start += kModelsPerLogLine) {
    std::string line = "  ";
    const std::size_t end = std::min(models.size(), start + kModelsPerLogLine);
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) line += ',';
      line += g_modelCodes.text(models[i]);
    }
    gf_logLine(line);
  }
}

void lf_logCategorySummary(SizeClass sizeClass) {
  std::array<std::size_t, 2> counts{};
  ModelIndexList models;
  for (std::size_t kind = 0; kind < 2; ++kind) {
    for (const auto& [model, titles] : g_titlesByModel[kind]) {
      if (gf_sizeClassOfModel(model) != sizeClass) continue;
      counts[kind] += titles.size();
      // A model with both passenger and cargo titles is added twice here.
      models.push_back(model);
    }
  }
  const auto pax = static_cast<std::int64_t>(counts[0]);
  const auto cargo = static_cast<std::int64_t>(counts[1]);
  const std::string_view className = gf_sizeClassName(static_cast<int>(sizeClass));
  const ClassSwitch* classSwitch = lf_classSwitch(sizeClass);

  if (pax != 0 || cargo != 0) {
    const std::string cargoText = cargo != 0 ? fmt::format(" and {} cargo liverie{}", cargo, gf_pluralS(cargo)) : "";
    gf_logLine(fmt::format("Category {}: {} pax liverie{}{}", className, pax, gf_pluralS(pax), cargoText));
    std::sort(models.begin(), models.end());
    // unique drops only neighbours, hence the sort before it.
    models.erase(std::unique(models.begin(), models.end()), models.end());
    lf_logModelList(sizeClass == SizeClass::Light, sizeClass == SizeClass::Buzjets, sizeClass == SizeClass::Rotorcraft,
                    models);
    // Undoes the disabling by an earlier run without such liveries; the setting's value is left
    // alone.
    if (classSwitch != nullptr) classSwitch->setting->setEnabled(true);
    return;
  }

  gf_logLine(fmt::format("Category {}: No livery found", className));
  if (classSwitch == nullptr) return;
  CheckBoxParam& setting = *classSwitch->setting;
  // Saved and logged only when the setting was on; the control is disabled below in either case.
  if (setting.value()) {
    setting.setValue(false);
    setting.save();
    // The box must not keep showing a tick for a setting that is now off.
    setting.showCheck();
    // The format text comes from the table at run time, so fmt cannot check it while compiling;
    // each text needs exactly one place for the key.
    gf_logLine(fmt::format(fmt::runtime(classSwitch->offText), setting.key()));
  }
  setting.setEnabled(false);
}

void lf_logGenericLiveries() {
  const auto generic = g_liveryTitles.find(gf_internAirlineCode(g_genericAirlineCode));
  if (generic == g_liveryTitles.end()) {
    gf_logLine("No generic liveries");
    return;
  }
  const ModelIndexList models = lf_sortedKeys(generic->second);
  const auto count = static_cast<std::int64_t>(models.size());
  gf_logLine(fmt::format("{} model{} have a generic livery", count, gf_pluralS(count)));
  // With no flag set the models are only logged and join none of the random lists.
  lf_logModelList(false, false, false, models);
}

void gf_processScannedLiveries() {
  // The store outlives a start-up, so a later one in the same process reuses it and only drops the
  // list of its own scan.
  if (g_liveriesProcessed.load()) {
    gf_logLine("Processing scanned liveries skipped; already done in previous start-up");
    g_scannedLiveries.clear();
    return;
  }
  // A stopped scan left no file behind; the run ends by its own reason, not with a missing file.
  if (g_stopRequested.load() || g_windowClosed.load()) {
    g_scannedLiveries.clear();
    return;
  }
  // A reset asked for from another thread left the old store here; it goes before anything is rebuilt.
  gf_resetLiveryIndexes();

  g_titlesByModel[0].reserve(kPaxModelCapacity);
  g_titlesByModel[1].reserve(kCargoModelCapacity);
  g_regcodeTitles.reserve(kRegcodeCapacity);
  g_regcodeTitles.max_load_factor(kRegcodeMaxLoadFactor);

  lf_readScannedLiveries();
  // Taken now because the list is emptied at the end.
  g_mainWindow.liveryCount.store(g_scannedLiveries.size());
  lf_repaintStatusBand();

  lf_groupLiveriesByAirline();
  lf_indexTitlesByAirlineModel();
  lf_addInlineRegcodes();
  lf_processOfflineRegcodes();
  gf_logLine(fmt::format("{:5} registration codes", g_regcodeTitles.size()));
  // Must come before the similar-model tables and the class summaries, which both read this index.
  lf_indexTitlesByModel();
  gf_logLine(fmt::format("{:5} airlines, {} pax aircraft models and {} cargo aircraft models", g_liveryTitles.size(),
                         g_titlesByModel[0].size(), g_titlesByModel[1].size()));
  gf_buildSimilarModelTables();
  gf_logLine(" ");
  // Counts on Rotorcraft being the last class and on the values running from 0 without gaps.
  for (int sizeClass = 0; sizeClass <= static_cast<int>(SizeClass::Rotorcraft); ++sizeClass) {
    lf_logCategorySummary(static_cast<SizeClass>(sizeClass));
  }
  lf_logGenericLiveries();

  // Set only after everything is built, so an exception on the way leaves it false and the next
  // start-up begins again with a reset.
  g_liveriesProcessed.store(true);
  lf_repaintStatusBand();
  // The store has its own copies of the titles, so the list can go.
  g_scannedLiveries.clear();
}

namespace {
std::atomic<TitleStoreViewCheck> g_titleStoreViewCheck{nullptr};
}  // namespace

// A null pointer turns the check off.
void gf_setTitleStoreViewCheck(TitleStoreViewCheck check) { g_titleStoreViewCheck.store(check); }

void gf_resetLiveryIndexes() {
  // The check runs only in builds with assertions on; with NDEBUG the expression is not evaluated
  // at all.
  assert((g_titleStoreViewCheck.load() == nullptr || !g_titleStoreViewCheck.load()()) &&
         "a title view outlives the store");
  g_lightModels.clear();
  g_buzjetModels.clear();
  g_rotorcraftModels.clear();
  g_uniqueRegcodes.clear();
  g_specialTitles.clear();
  g_specialTitleSet.clear();
  g_regcodeTitles.clear();
  g_titleRegcodes.clear();
  g_similarModels.clear();
  g_airlineSimilarModels.clear();
  for (auto& index : g_titlesByModel) index.clear();
  for (auto& index : g_titlesByAirlineModel) index.clear();
  g_storedTitleIndex.clear();
  // Last: every index above views the texts it owns.
  g_liveryTitles.clear();
}

// Clears nothing itself, so existing title views stay valid until the next
// gf_processScannedLiveries finds the flag down and resets the indexes on its own thread.
void gf_requestLiveryIndexReset() { g_liveriesProcessed.store(false); }

}  // namespace qor
