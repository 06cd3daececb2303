// The settings table: every record with its default, limits, choices, control id and row, and the registries.
#include "foundation/params.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "shell/main_window.h"

namespace qor {

namespace {

// Keys that a second table (the airport overrides) names too: one literal for both.
constexpr std::string_view kRange = "RANGE";
constexpr std::string_view kAutoRange = "AUTO_RANGE";
constexpr std::string_view kInitialLoadOnly = "INITIAL_LOAD_ONLY";
constexpr std::string_view kParkSoft = "PARK_SOFT";
constexpr std::string_view kParkingPercentage = "parking_percentage";
constexpr std::string_view kMaxFit = "MAX_FIT";
constexpr std::string_view kWeek = "WEEK";
constexpr std::string_view kMaxLiveSel = "MAX_LIVE_SEL";

// Feeds the default of RANGE and the start values of g_rangeNm and g_rangeMeters, so the three
// agree before anything is loaded. It has to be one of kRangeChoices, or the list has no entry to
// select for it.
constexpr std::int32_t kRangeDefault = 40;
constexpr std::uint32_t kMetersPerNm = 1852;

constexpr std::array<std::int32_t, 4> kMatchingDepthChoices{1, 2, 3, 4};
constexpr std::array<std::int32_t, 20> kRangeChoices{2,  3,  4,  5,  6,  8,  10, 12, 14, 16,
                                                     18, 20, 25, 30, 35, 40, 50, 65, 80, 100};
constexpr std::array<std::int32_t, 11> kArAboveHeightChoices{18000, 21000, 24000, 27000, 30000, 33000,
                                                             36000, 39000, 42000, 45000, 48000};
// Shared by MAX_PARK_SEL and MAX_LIVE_SEL; a change here alters both lists.
constexpr std::array<std::int32_t, 7> kSelectionChoices{0, 10, 25, 50, 75, 100, 500};
constexpr std::array<std::int32_t, 6> kAirpRangeChoices{5, 10, 15, 20, 25, 30};
constexpr std::array<std::int32_t, 11> kAirpHeightChoices{2000,  4000,  6000,  8000,  10000, 12000,
                                                          14000, 16000, 18000, 36000, 48000};
constexpr std::array<std::int32_t, 21> kParkingPercentageChoices{0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                                                 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
// Each value is a multiple of 0.5 and so exact in a float, which lets indexOfValue compare with
// plain equality. A step such as 0.1 would be rounded and could miss a value computed another way.
constexpr std::array<float, 20> kMaxFitHoursChoices{0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f,  3.5f,  4.0f,  4.5f,  5.0f,
                                                    6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 12.0f, 15.0f, 18.0f, 21.0f, 24.0f};

constexpr std::array<std::string_view, 4> kAiPackages{"AIG", "FSLTL", "JF", "MTL"};

// Every ordering of every subset of size k, subsets in lexicographic order, each subset's orderings too.
void lf_appendOrders(std::vector<std::string>& out, std::size_t k) {
  const std::size_t n = kAiPackages.size();
  std::vector<bool> pick(n, false);
  // With the k true flags in front, pick is the last of its permutations in sort order, so
  // prev_permutation below visits each subset once before it returns false. For k = 2 the flags
  // run from 1100 down to 0011, which makes six subsets.
  std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(k), true);
  do {
    std::vector<std::size_t> order;
    // The indices are collected in ascending order, and next_permutation needs that start to reach
    // every ordering. For the subset {0, 1} it yields "AIG, FSLTL" and then "FSLTL, AIG".
    for (std::size_t i = 0; i < n; ++i)
      if (pick[i]) order.push_back(i);
    do {
      std::string text;
      for (std::size_t i : order) {
        if (!text.empty()) text += ", ";
        text += kAiPackages[i];
      }
      out.push_back(std::move(text));
    } while (std::next_permutation(order.begin(), order.end()));
  } while (std::prev_permutation(pick.begin(), pick.end()));
}

}  // namespace

// Built once, on the first call, and returned by reference afterwards. The four packages give 24 +
// 24 + 12 + 4 = 64 entries, for k = 4, 3, 2 and 1.
const std::vector<std::string>& gf_aiPackageOrders() {
  static const std::vector<std::string> orders = [] {
    std::vector<std::string> out;
    // Longest orders come first, so entry 0 is "AIG, FSLTL, JF, MTL", the default of
    // AI_PACKAGE_SELECTOR. The unsigned k stops at 0 and is not decremented past it.
    for (std::size_t k = kAiPackages.size(); k >= 1; --k) lf_appendOrders(out, k);
    return out;
  }();
  return orders;
}

const std::vector<std::string>& gf_simChoices() {
  static const std::vector<std::string> choices{"MSFS 2020", "MSFS 2024"};
  return choices;
}

std::string_view gf_programVersionText() {
  // The string is deliberately never deleted: the returned view stays valid until the process
  // ends, even for code that runs while other statics are being destroyed.
  static const std::string* const text = new std::string(g_programVersion.text());
  return *text;
}

// ---- the records (all constant-initialised, so no start-up order can see one unbuilt) ----

constinit CheckBoxParam ALWAYS_ON_TOP{"ALWAYS_ON_TOP", false, 32771, 147};
constinit CheckBoxParam OBJECTID_LIST{"OBJECTID_LIST", false, 32775, 175};
constinit CheckBoxParam NAV_LIGHTS_WHILE_PARKED{"NAV_LIGHTS_WHILE_PARKED", true, 32774, 175};
constinit CheckBoxParam VANDREL{"VANDREL", false, 32776, 203};
constinit CheckBoxParam GUID_CHANGES{"GUID_CHANGES", true, 32773, 203};
constinit CheckBoxParam SCAN_LIVERIES{"SCAN_LIVERIES", true, 32798, 147};
constinit CheckBoxParam LIG_AUTOMATIC{"LIG_AUTOMATIC", true, 32799, 147};
constinit CheckBoxParam LIG_PRIORITIZE{"LIG_PRIORITIZE", true, 32800, 147};
constinit CheckBoxParam SCAN_AIRPORTS{"SCAN_AIRPORTS", true, 32802, 175};
constinit CheckBoxParam LIGHT_AIRCRAFT{"LIGHT_AIRCRAFT", true, 32809, 203};
constinit CheckBoxParam HELICOPTERS{"HELICOPTERS", true, 32810, 203};
constinit CheckBoxParam HIGH_PERF_AIRCRAFT{"HIGH_PERF_AIRCRAFT", true, 32811, 203};
constinit CheckBoxParam AUTO_RANGE{kAutoRange, true, 32819, 231};
constinit CheckBoxParam AIRBORNE_ONLY{"AIRBORNE_ONLY", false, 32821, 231};
constinit CheckBoxParam COLLISION_USER_GND{"COLLISION_USER_GND", true, 32834, 287};
constinit CheckBoxParam COLLISION_USER_AIR{"COLLISION_USER_AIR", true, 32833, 287};
constinit CheckBoxParam COLLISION_LIVE_PARKED_GND{"COLLISION_LIVE_PARKED_GND", false, 32835, 287};
constinit CheckBoxParam STRAIGHT_PBS_ONLY{"STRAIGHT_PBS_ONLY", false, 32855, 315};
constinit CheckBoxParam INITIAL_LOAD_ONLY{kInitialLoadOnly, false, 32851, 371};
constinit CheckBoxParam WEEK{kWeek, false, 32853, 371};
constinit CheckBoxParam PARK_SOFT{kParkSoft, false, 32852, 371};

constinit BoolParam RANDOM{"RANDOM", true};

// The upper limit is the largest std::int32_t, so clamping can cut off only negative values.
constinit IntParam LAST_EPOCH_TIME{"LAST_EPOCH_TIME:", 0, 0, 2147483647};
// The default of -1 lies outside the percentages 0 to 100, so the lower limit has to be -1 as well
// for clamping to leave it alone.
constinit IntParam CUSTOM_PARKING_PERCENTAGE{"CUSTOM_PARKING_PERCENTAGE", -1, -1, 100};
constinit IntParam HOLDING_THRESHOLD_METERS{"HOLDING_THRESHOLD_METERS", 250, 10, 4000};
constinit IntParam MAX_HOLDING_MINUTES{"MAX_HOLDING_MINUTES", 20, 1, 60};
constinit IntParam MAX_FIT{kMaxFit, 47, 0, 47};

// For the combo records the default must also appear in the choices array, because indexOfValue
// looks for an exact match and returns nothing otherwise.
constinit IntComboParam MATCHING_DEPTH{"MATCHING_DEPTH", 4, kMatchingDepthChoices, 32808, 203};
constinit IntComboParam RANGE{kRange, kRangeDefault, kRangeChoices, 32818, 231};
constinit IntComboParam AR_ABOVE_HEIGHT{"AR_ABOVE_HEIGHT", 48000, kArAboveHeightChoices, 32820, 231};
constinit IntComboParam MAX_PARK_SEL{"MAX_PARK_SEL", 500, kSelectionChoices, 32848, 315};
constinit IntComboParam MAX_LIVE_SEL{kMaxLiveSel, 500, kSelectionChoices, 32849, 315};
constinit IntComboParam AIRP_RANGE{"AIRP_RANGE", 20, kAirpRangeChoices, 32840, 343};
constinit IntComboParam AIRP_HEIGHT{"AIRP_HEIGHT", 18000, kAirpHeightChoices, 32841, 343};
constinit IntComboParam parking_percentage{kParkingPercentage, 30, kParkingPercentageChoices, 32850, 371};
constinit FloatComboParam MAX_FIT_FL{"MAX_FIT_FL", 24.0f, kMaxFitHoursChoices, 32854, 371};

constinit StringParam PROGRAM_VERSION{"PROGRAM_VERSION", ""};
constinit StringParam MSFS_INSTALL_PATH{"MSFS_INSTALL_PATH", ""};
constinit StringParam PORT_NUMBER{"PORT_NUMBER", "10747"};
constinit std::array<StringParam, 10> g_lfolders{{
    {"lfolder0", ""},
    {"lfolder1", ""},
    {"lfolder2", ""},
    {"lfolder3", ""},
    {"lfolder4", ""},
    {"lfolder5", ""},
    {"lfolder6", ""},
    {"lfolder7", ""},
    {"lfolder8", ""},
    {"lfolder9", ""},
}};
constinit StringParam AIG_VERSION{"AIG_VERSION", ""};
constinit StringParam DBASE_VERSION{"DBASE_VERSION", ""};
constinit StringParam AIRPORTS_VERSION{"AIRPORTS_VERSION", ""};
constinit StringParam LIV_SCAN_VERSION{"LIV_SCAN_VERSION", ""};
constinit StringParam ADDONS_SCAN_VERSION{"ADDONS_SCAN_VERSION", ""};
constinit StringParam MYSIMADDON24_VERSION{"MYSIMADDON24_VERSION", ""};
constinit StringParam MSFS_2024_INSTALL_PATH{"MSFS_2024_INSTALL_PATH", ""};
// The record keeps the address of the function, not the list, so it can be constant-initialised
// while the strings are built on first use. The default has to match an entry exactly, including
// the comma and space between names.
constinit StringComboParam AI_PACKAGE_SELECTOR{"AI_PACKAGE_SELECTOR", "AIG, FSLTL, JF, MTL", &gf_aiPackageOrders, 32790,
                                               147};
constinit StringEditParam DESTINATION{"DESTINATION", "", 32839, 343};
constinit StringEditParam BLOCK_CALLSIGN{"BLOCK_CALLSIGN", "", 32828, 259};
constinit StringComboParam SIM_CHOICE{"SIM_CHOICE", "MSFS 2020", &gf_simChoices, 32789, 119};
constinit StringEditParam ALL_INSTALL_PATH{"ALL_INSTALL_PATH", "", 32788, 119};

SharedTextList g_callsignItems;
// Needs only the address of g_callsignItems, which is a constant, so this record does not depend
// on the list having been constructed first.
constinit SharedComboParam CALLSIGN_2_OBJECTID{"CALLSIGN_2_OBJECTID", "", g_callsignItems, 32831, 259};

// The row value of most buttons is 2 less than that of the settings beside them, such as 257
// against 259 and 313 against 315; g_tbloZipButton uses 175 unchanged.
constinit ButtonParam g_flushStaticButton{"Flush static", 32857, 369};
constinit ButtonParam g_tbloZipButton{"tblo.zip", 32804, 175};
constinit ButtonParam g_unblockButton{"Unblock", 32829, 257};
constinit ButtonParam g_csOidButton{"cs->oid:", 32830, 257};
constinit ButtonParam g_blockButton{"Block", 32832, 257};
constinit ButtonParam g_nowButton{"Now", 32847, 313};
constinit ButtonParam g_rereadButton{"Re-read", 32838, 341};

// ---- registries: addresses only, so they are constant too ----

constinit const std::array<BoolParam*, 1> g_boolParams{&RANDOM};

// The array size is written by hand here and in the other registries. Too many entries fail to
// compile, but too few leave null pointers at the end, so change the size together with the list,
// here and in the header.
constinit const std::array<CheckBoxParam*, 21> g_checkBoxParams{
    &ALWAYS_ON_TOP,      &OBJECTID_LIST,      &NAV_LIGHTS_WHILE_PARKED,   &VANDREL,           &GUID_CHANGES,
    &SCAN_LIVERIES,      &LIG_AUTOMATIC,      &LIG_PRIORITIZE,            &SCAN_AIRPORTS,     &LIGHT_AIRCRAFT,
    &HELICOPTERS,        &HIGH_PERF_AIRCRAFT, &AUTO_RANGE,                &AIRBORNE_ONLY,     &COLLISION_USER_GND,
    &COLLISION_USER_AIR, &COLLISION_LIVE_PARKED_GND, &STRAIGHT_PBS_ONLY, &INITIAL_LOAD_ONLY, &WEEK,
    &PARK_SOFT,
};

// The two window coordinates live in g_mainWindow, but they are registered here like the other
// integers.
constinit const std::array<IntParam*, 7> g_intParams{
    &g_mainWindow.mainWindowX, &g_mainWindow.mainWindowY, &LAST_EPOCH_TIME,  &CUSTOM_PARKING_PERCENTAGE,
    &HOLDING_THRESHOLD_METERS, &MAX_HOLDING_MINUTES,       &MAX_FIT,
};

constinit const std::array<IntComboParam*, 7> g_intComboParams{
    &MATCHING_DEPTH, &RANGE, &AR_ABOVE_HEIGHT, &MAX_PARK_SEL, &MAX_LIVE_SEL, &AIRP_RANGE, &AIRP_HEIGHT,
};

constinit const std::array<StringParam*, 22> g_stringParams{
    &PROGRAM_VERSION,  &MSFS_INSTALL_PATH, &PORT_NUMBER,           &g_lfolders[0],         &g_lfolders[1],
    &g_lfolders[2],    &g_lfolders[3],     &g_lfolders[4],         &g_lfolders[5],         &g_lfolders[6],
    &g_lfolders[7],    &g_lfolders[8],     &g_lfolders[9],         &AIG_VERSION,           &DBASE_VERSION,
    &AIRPORTS_VERSION, &LIV_SCAN_VERSION,  &ADDONS_SCAN_VERSION,   &MYSIMADDON24_VERSION,  &MSFS_2024_INSTALL_PATH,
    &AI_PACKAGE_SELECTOR, &DESTINATION,
};

// SIM_CHOICE is a StringComboParam and is held through its StringEditParam base.
constinit const std::array<StringEditParam*, 2> g_stringControlParams{&BLOCK_CALLSIGN, &SIM_CHOICE};

constinit const std::array<std::string_view, 8> g_airportOverrideKeys{
    kRange, kAutoRange, kInitialLoadOnly, kParkSoft, kParkingPercentage, kMaxFit, kWeek, kMaxLiveSel,
};

constinit std::atomic<double> g_rangeNm{static_cast<double>(kRangeDefault)};
// The same default radius in metres: 40 * 1852 = 74080. It is a separate atomic from g_rangeNm, so
// a reader of both can meet one updated and the other not yet.
constinit std::atomic<std::uint32_t> g_rangeMeters{static_cast<std::uint32_t>(kRangeDefault) * kMetersPerNm};

// ---- record values ----

std::string StringParam::value() const {
  std::lock_guard lock(mutex_);
  return holdsDefault_ ? std::string(default_) : value_;
}

void StringParam::setValue(std::string value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
  // Cleared even when the new text equals the default; from here on a later change of the default
  // no longer concerns this record.
  holdsDefault_ = false;
}

std::string StringParam::defaultValue() const {
  std::lock_guard lock(mutex_);
  return std::string(default_);
}

void StringParam::setDefaultValue(std::string_view defaultValue) {
  std::lock_guard lock(mutex_);
  // A record still at its old default keeps its value, not the new default.
  if (holdsDefault_) {
    // The old default must be copied before default_ is replaced below. A port record at "10747"
    // given the new default "20000" still returns "10747" from value() and "20000" from
    // defaultValue().
    value_ = std::string(default_);
    holdsDefault_ = false;
  }
  default_ = defaultValue;
}

void StringParam::setAndSave(const std::string& value) {
  // setValue releases mutex_ before save starts, so the lock is not held across the save, and
  // another thread may set a different value in between.
  setValue(value);
  save();
}

void StringParam::log() const { gf_logUnlessStopping(fmt::format("{}=\"{}\"", key(), value())); }
void BoolParam::log() const { gf_logUnlessStopping(fmt::format("{}={}", key(), value())); }

template <typename T>
void NumParam<T>::log() const {
  gf_logUnlessStopping(fmt::format("{}={}", key(), value()));
}

// The body of log() exists only in this file, so both number types must be instantiated here for
// other files to link against it. A further number type needs its own line.
template class NumParam<std::int32_t>;
template class NumParam<float>;

// Hands out a copy, so a caller can walk the list without the lock while setItems replaces it.
std::vector<std::string> SharedTextList::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void SharedTextList::setItems(std::vector<std::string> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
}

template <typename T>
std::optional<std::size_t> NumComboParam<T>::indexOfValue() const {
  // The value is read once, so the whole search compares against the same number. RANGE at 40
  // gives index 15, while 45 is not among its choices and gives no index.
  const T v = this->value();
  const auto it = std::find(choices_.begin(), choices_.end(), v);
  if (it == choices_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - choices_.begin());
}

std::optional<std::size_t> StringComboParam::indexOfValue() const {
  // The comparison covers the whole text and is case-sensitive: "FSLTL, AIG" is found, "FSLTL,AIG"
  // without the space is not.
  const std::string v = value();
  const auto& list = choices();
  const auto it = std::find(list.begin(), list.end(), v);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// These must follow the definition of indexOfValue, since an explicit instantiation covers only
// members already defined at that point.
template class NumComboParam<std::int32_t>;
template class NumComboParam<float>;

}  // namespace qor
