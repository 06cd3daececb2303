// Tests of the settings table: keys, kinds, defaults, limits, choices, controls and the registries' walk order.
#include "foundation/params.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_window.h"
#include "support/settings_fixture.h"

namespace qor {
namespace {

// Pins the settings table by comparing hand-written rows of keys, defaults, limits, choices,
// control ids and window rows with the registries and the named records. The registry tests check
// the size first and then walk by index, so a record that is added, dropped or moved fails along
// with its values. Other tests check relations between records: keys registered once, control ids
// that don't repeat, override keys that share storage with the records. The records are global to
// the process, so the test that writes values puts the old ones back, and the check for untouched
// defaults runs in a child process.
struct CheckBoxRow {
  const char* key;
  bool defaultValue;
  std::uint16_t id;
  std::uint32_t row;
};

// Row i must describe registry entry i. The order follows neither the ids nor the window rows
// (32775 stands before 32774, and row 147 comes back after 203), so a new check box has to be
// entered here at its exact registry position.
TEST(SettingsTable, CheckBoxesInRegistryOrder) {
  const CheckBoxRow rows[] = {
      {"ALWAYS_ON_TOP", false, 32771, 147},
      {"OBJECTID_LIST", false, 32775, 175},
      {"NAV_LIGHTS_WHILE_PARKED", true, 32774, 175},
      {"VANDREL", false, 32776, 203},
      {"GUID_CHANGES", true, 32773, 203},
      {"SCAN_LIVERIES", true, 32798, 147},
      {"LIG_AUTOMATIC", true, 32799, 147},
      {"LIG_PRIORITIZE", true, 32800, 147},
      {"SCAN_AIRPORTS", true, 32802, 175},
      {"LIGHT_AIRCRAFT", true, 32809, 203},
      {"HELICOPTERS", true, 32810, 203},
      {"HIGH_PERF_AIRCRAFT", true, 32811, 203},
      {"AUTO_RANGE", true, 32819, 231},
      {"AIRBORNE_ONLY", false, 32821, 231},
      {"COLLISION_USER_GND", true, 32834, 287},
      {"COLLISION_USER_AIR", true, 32833, 287},
      {"COLLISION_LIVE_PARKED_GND", false, 32835, 287},
      {"STRAIGHT_PBS_ONLY", false, 32855, 315},
      {"INITIAL_LOAD_ONLY", false, 32851, 371},
      {"WEEK", false, 32853, 371},
      {"PARK_SOFT", false, 32852, 371},
  };
  // An ASSERT, because the loop indexes the registry by the table's size; with a shorter registry
  // it would read past the end.
  ASSERT_EQ(std::size(rows), g_checkBoxParams.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const CheckBoxParam& p = *g_checkBoxParams[i];
    // Prints the index, since on a key mismatch the expected name alone would not tell which
    // registry position is off.
    EXPECT_EQ(p.key(), rows[i].key) << i;
    EXPECT_EQ(p.defaultValue(), rows[i].defaultValue) << rows[i].key;
    EXPECT_EQ(p.controlId(), rows[i].id) << rows[i].key;
    EXPECT_EQ(p.row(), rows[i].row) << rows[i].key;
  }
  ASSERT_EQ(g_boolParams.size(), 1u);
  // Compares addresses, so a second record with the same key would not pass for RANDOM.
  EXPECT_EQ(g_boolParams[0], &RANDOM);
  EXPECT_EQ(RANDOM.key(), "RANDOM");
  EXPECT_TRUE(RANDOM.defaultValue());
}

struct IntRow {
  const char* key;
  std::int32_t defaultValue;
  std::int32_t minimum;
  std::int32_t maximum;
};

// Limits are pinned along with defaults, and a default may sit exactly on a limit:
// CUSTOM_PARKING_PERCENTAGE starts at its minimum of -1 and MAX_FIT at its maximum of 47. The
// colon in "LAST_EPOCH_TIME:" belongs to the key and is compared like any other character.
TEST(SettingsTable, IntegersInRegistryOrderWithTheWindowPositionFirst) {
  const IntRow rows[] = {
      {"MAIN_WINDOW_X", 400, -30000, 30000},
      {"MAIN_WINDOW_Y", 20, -30000, 30000},
      {"LAST_EPOCH_TIME:", 0, 0, 2147483647},
      {"CUSTOM_PARKING_PERCENTAGE", -1, -1, 100},
      {"HOLDING_THRESHOLD_METERS", 250, 10, 4000},
      {"MAX_HOLDING_MINUTES", 20, 1, 60},
      {"MAX_FIT", 47, 0, 47},
  };
  ASSERT_EQ(std::size(rows), g_intParams.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const IntParam& p = *g_intParams[i];
    EXPECT_EQ(p.key(), rows[i].key) << i;
    EXPECT_EQ(p.defaultValue(), rows[i].defaultValue) << rows[i].key;
    EXPECT_EQ(p.minimum(), rows[i].minimum) << rows[i].key;
    EXPECT_EQ(p.maximum(), rows[i].maximum) << rows[i].key;
  }
  // The first two registry entries must point at the members of the global window object itself,
  // so that a value changed through the registry is the one the window holds.
  EXPECT_EQ(g_intParams[0], &g_mainWindow.mainWindowX);
  EXPECT_EQ(g_intParams[1], &g_mainWindow.mainWindowY);
}

struct ListRow {
  // Points at the record rather than looking it up by registry index, which lets the table also
  // cover a record that no registry lists.
  const IntComboParam* record;
  const char* key;
  std::int32_t defaultValue;
  // Must be non-empty and ascending, because its first and last elements serve as the expected
  // minimum and maximum.
  std::vector<std::int32_t> choices;
  std::uint16_t id;
  std::uint32_t row;
};

TEST(SettingsTable, NumberListsWithTheirChoices) {
  const std::vector<std::int32_t> selection{0, 10, 25, 50, 75, 100, 500};
  std::vector<std::int32_t> percentages;
  // The bound is inclusive: 0, 5, 10 and so on up to 100 makes 21 choices.
  for (std::int32_t v = 0; v <= 100; v += 5) percentages.push_back(v);
  const ListRow rows[] = {
      {&MATCHING_DEPTH, "MATCHING_DEPTH", 4, {1, 2, 3, 4}, 32808, 203},
      {&RANGE, "RANGE", 40, {2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 25, 30, 35, 40, 50, 65, 80, 100}, 32818, 231},
      {&AR_ABOVE_HEIGHT,
       "AR_ABOVE_HEIGHT",
       48000,
       {18000, 21000, 24000, 27000, 30000, 33000, 36000, 39000, 42000, 45000, 48000},
       32820,
       231},
      {&MAX_PARK_SEL, "MAX_PARK_SEL", 500, selection, 32848, 315},
      {&MAX_LIVE_SEL, "MAX_LIVE_SEL", 500, selection, 32849, 315},
      {&AIRP_RANGE, "AIRP_RANGE", 20, {5, 10, 15, 20, 25, 30}, 32840, 343},
      {&AIRP_HEIGHT,
       "AIRP_HEIGHT",
       18000,
       {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 36000, 48000},
       32841,
       343},
      {&parking_percentage, "parking_percentage", 30, percentages, 32850, 371},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const ListRow& r = rows[i];
    const IntComboParam& p = *r.record;
    EXPECT_EQ(p.key(), r.key);
    EXPECT_EQ(p.defaultValue(), r.defaultValue) << r.key;
    // Both sides are turned into vectors so that the lists are compared element by element, in
    // order, whatever container choices() returns.
    EXPECT_EQ(std::vector<std::int32_t>(p.choices().begin(), p.choices().end()), r.choices) << r.key;
    // A list record has no limits of its own in this table; they must equal the ends of its
    // choices. RANGE, for example, has to report 2 and 100.
    EXPECT_EQ(p.minimum(), r.choices.front()) << r.key;
    EXPECT_EQ(p.maximum(), r.choices.back()) << r.key;
    EXPECT_EQ(p.controlId(), r.id) << r.key;
    EXPECT_EQ(p.row(), r.row) << r.key;
    // The first seven rows are the registry, in its order.
    if (i < g_intComboParams.size()) {
      // Compares addresses. Row 7, parking_percentage, lies beyond the seven registry entries and
      // is checked by its values alone.
      EXPECT_EQ(g_intComboParams[i], r.record) << r.key;
    }
  }
  // Needed besides the loop: the bound there skips the address check for rows beyond the registry,
  // so a registry that lost its last entry would otherwise go unnoticed.
  EXPECT_EQ(g_intComboParams.size(), 7u);

  // This record has float choices and so cannot be a ListRow; it gets the same checks one by one.
  // Exact comparison works because whole numbers and halves of this size have exact binary forms.
  EXPECT_EQ(MAX_FIT_FL.key(), "MAX_FIT_FL");
  EXPECT_EQ(MAX_FIT_FL.defaultValue(), 24.0f);
  EXPECT_EQ(std::vector<float>(MAX_FIT_FL.choices().begin(), MAX_FIT_FL.choices().end()),
            (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 6, 7, 8, 9, 10, 12, 15, 18, 21, 24}));
  EXPECT_EQ(MAX_FIT_FL.controlId(), 32854);
  EXPECT_EQ(MAX_FIT_FL.row(), 371u);
}

struct TextRow {
  const char* key;
  const char* defaultValue;
  int id;  // 0: no control
  std::uint32_t row;
};

// A text may or may not have a control on the window. Both kinds share one registry, and an id of
// 0 in the table says which kind is expected; the row number is then not compared.
TEST(SettingsTable, TextsInRegistryOrder) {
  const TextRow rows[] = {
      {"PROGRAM_VERSION", "", 0, 0},
      {"MSFS_INSTALL_PATH", "", 0, 0},
      {"PORT_NUMBER", "10747", 0, 0},
      {"lfolder0", "", 0, 0},
      {"lfolder1", "", 0, 0},
      {"lfolder2", "", 0, 0},
      {"lfolder3", "", 0, 0},
      {"lfolder4", "", 0, 0},
      {"lfolder5", "", 0, 0},
      {"lfolder6", "", 0, 0},
      {"lfolder7", "", 0, 0},
      {"lfolder8", "", 0, 0},
      {"lfolder9", "", 0, 0},
      {"AIG_VERSION", "", 0, 0},
      {"DBASE_VERSION", "", 0, 0},
      {"AIRPORTS_VERSION", "", 0, 0},
      {"LIV_SCAN_VERSION", "", 0, 0},
      {"ADDONS_SCAN_VERSION", "", 0, 0},
      {"MYSIMADDON24_VERSION", "", 0, 0},
      {"MSFS_2024_INSTALL_PATH", "", 0, 0},
      {"AI_PACKAGE_SELECTOR", "AIG, FSLTL, JF, MTL", 32790, 147},
      {"DESTINATION", "", 32839, 343},
  };
  ASSERT_EQ(std::size(rows), g_stringParams.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const StringParam& p = *g_stringParams[i];
    EXPECT_EQ(p.key(), rows[i].key) << i;
    EXPECT_EQ(p.defaultValue(), rows[i].defaultValue) << rows[i].key;
    // The registry holds StringParam pointers, so a cast across to ParamControl finds out whether
    // the record is also a control. It yields null for a plain text.
    const auto* control = dynamic_cast<const ParamControl*>(&p);
    // Fails in both directions: for a text that gained a control and for one that lost it.
    ASSERT_EQ(control != nullptr, rows[i].id != 0) << rows[i].key;
    if (control) {
      EXPECT_EQ(control->controlId(), rows[i].id) << rows[i].key;
      EXPECT_EQ(control->row(), rows[i].row) << rows[i].key;
    }
  }
  // Index 20 is AI_PACKAGE_SELECTOR. Beyond being a control it must be a combo box, which the loop
  // above does not tell apart.
  EXPECT_NE(dynamic_cast<const StringComboParam*>(g_stringParams[20]), nullptr);

  // These two texts live in a registry of their own and must not be expected among the 22 above.
  ASSERT_EQ(g_stringControlParams.size(), 2u);
  EXPECT_EQ(g_stringControlParams[0], &BLOCK_CALLSIGN);
  EXPECT_EQ(BLOCK_CALLSIGN.key(), "BLOCK_CALLSIGN");
  EXPECT_EQ(BLOCK_CALLSIGN.defaultValue(), "");
  EXPECT_EQ(BLOCK_CALLSIGN.controlId(), 32828);
  EXPECT_EQ(BLOCK_CALLSIGN.row(), 259u);
  EXPECT_EQ(g_stringControlParams[1], &SIM_CHOICE);
  EXPECT_EQ(SIM_CHOICE.key(), "SIM_CHOICE");
  EXPECT_EQ(SIM_CHOICE.defaultValue(), "MSFS 2020");
  EXPECT_EQ(SIM_CHOICE.choices(), (std::vector<std::string>{"MSFS 2020", "MSFS 2024"}));
  EXPECT_EQ(SIM_CHOICE.controlId(), 32789);
  EXPECT_EQ(SIM_CHOICE.row(), 119u);
}

TEST(SettingsTable, FourRecordsAreInNoRegistry) {
  EXPECT_EQ(ALL_INSTALL_PATH.key(), "ALL_INSTALL_PATH");
  EXPECT_EQ(ALL_INSTALL_PATH.defaultValue(), "");
  EXPECT_EQ(ALL_INSTALL_PATH.controlId(), 32788);
  EXPECT_EQ(ALL_INSTALL_PATH.row(), 119u);
  EXPECT_EQ(CALLSIGN_2_OBJECTID.key(), "CALLSIGN_2_OBJECTID");
  EXPECT_EQ(CALLSIGN_2_OBJECTID.defaultValue(), "");
  EXPECT_EQ(CALLSIGN_2_OBJECTID.controlId(), 32831);
  EXPECT_EQ(CALLSIGN_2_OBJECTID.row(), 259u);
  // The record must use the shared list object itself; a separate list with equal content would
  // fail here.
  EXPECT_EQ(&CALLSIGN_2_OBJECTID.items(), &g_callsignItems);

  const auto keys = test::registeredKeys();
  const std::set<std::string> registered(keys.begin(), keys.end());
  // The set drops repeated keys, so it is smaller than the list as soon as one key occurs twice.
  EXPECT_EQ(registered.size(), keys.size()) << "a key is registered twice";
  // The total is the sum of the registries: 21 check boxes, 1 plain boolean, 7 integers, 7 number
  // lists, 22 texts and 2 text controls make 60. Registering a new record changes this number as
  // well as that registry's own table.
  EXPECT_EQ(keys.size(), 60u);
  for (const char* key : {"ALL_INSTALL_PATH", "CALLSIGN_2_OBJECTID", "MAX_FIT_FL", "parking_percentage"})
    EXPECT_EQ(registered.count(key), 0u) << key;
}

struct ButtonRow {
  const ButtonParam* record;
  const char* caption;
  std::uint16_t id;
  std::uint32_t row;
};

// A button's key is its caption, so changing the wording on a button changes its key and fails
// here.
TEST(SettingsTable, PushButtons) {
  const ButtonRow rows[] = {
      {&g_flushStaticButton, "Flush static", 32857, 369}, {&g_tbloZipButton, "tblo.zip", 32804, 175},
      {&g_unblockButton, "Unblock", 32829, 257},          {&g_csOidButton, "cs->oid:", 32830, 257},
      {&g_blockButton, "Block", 32832, 257},              {&g_nowButton, "Now", 32847, 313},
      {&g_rereadButton, "Re-read", 32838, 341},
  };
  for (const ButtonRow& r : rows) {
    EXPECT_EQ(r.record->key(), r.caption);
    EXPECT_EQ(r.record->controlId(), r.id) << r.caption;
    EXPECT_EQ(r.record->row(), r.row) << r.caption;
  }
}

TEST(SettingsTable, ControlIdsAreUniqueAndInTheirRange) {
  // Collects the controls as base pointers from two registries, then adds by hand those that these
  // two do not hold. A new control outside them must be added to the hand-written list, or its id
  // is not checked for clashes.
  std::vector<const ParamControl*> controls(g_checkBoxParams.begin(), g_checkBoxParams.end());
  controls.insert(controls.end(), g_intComboParams.begin(), g_intComboParams.end());
  for (const ParamControl* c : std::initializer_list<const ParamControl*>{
           &parking_percentage, &MAX_FIT_FL, &AI_PACKAGE_SELECTOR, &DESTINATION, &BLOCK_CALLSIGN, &SIM_CHOICE,
           &ALL_INSTALL_PATH, &CALLSIGN_2_OBJECTID, &g_flushStaticButton, &g_tbloZipButton, &g_unblockButton,
           &g_csOidButton, &g_blockButton, &g_nowButton, &g_rereadButton})
    controls.push_back(c);
  // 21 check boxes, 7 number lists and the 15 named records.
  EXPECT_EQ(controls.size(), 43u);
  std::set<std::uint16_t> ids;
  for (const ParamControl* c : controls) {
    // insert() reports false in second when the id is already in the set, so the clash shows at
    // the second control that uses it.
    EXPECT_TRUE(ids.insert(c->controlId()).second) << c->controlId();
    // Both bounds are ids in use: 32771 is ALWAYS_ON_TOP and 32857 the "Flush static" button. A
    // control numbered outside them needs the bounds moved.
    EXPECT_GE(c->controlId(), 32771);
    EXPECT_LE(c->controlId(), 32857);
  }
}

struct OrderRow {
  std::size_t index;
  const char* order;
};

// The choices are the ordered selections of one to four of the four package names: 24 orders of
// four names, 24 of three, 12 of two and 4 of one, together 64. Longer orders come first, so the
// groups start at 0, 24, 48 and 60, and the rows below probe both ends of each group.
TEST(SettingsTable, SixtyFourAiPackageOrders) {
  const auto& orders = gf_aiPackageOrders();
  ASSERT_EQ(orders.size(), 64u);
  EXPECT_EQ(std::set<std::string>(orders.begin(), orders.end()).size(), 64u);
  const OrderRow rows[] = {
      {0, "AIG, FSLTL, JF, MTL"}, {1, "AIG, FSLTL, MTL, JF"}, {23, "MTL, JF, FSLTL, AIG"}, {24, "AIG, FSLTL, JF"},
      {29, "JF, FSLTL, AIG"},     {30, "AIG, FSLTL, MTL"},     {47, "MTL, JF, FSLTL"},      {48, "AIG, FSLTL"},
      {49, "FSLTL, AIG"},         {50, "AIG, JF"},             {59, "MTL, JF"},             {60, "AIG"},
      {63, "MTL"},
  };
  for (const OrderRow& r : rows) EXPECT_EQ(orders[r.index], r.order) << r.index;
  EXPECT_EQ(AI_PACKAGE_SELECTOR.choices(), orders);
}

struct IndexRow {
  const char* name;
  const StringComboParam* record;
  const char* value;
  // Empty when the value is expected to match no choice.
  std::optional<std::size_t> index;
};

// A match needs the whole text in the same case. "AIG, FSLTL" begins the first order but must give
// 48, not 0. For a text that is no choice the result must be empty, so setValue() must not fall
// back to the default, which would give index 0.
TEST(SettingsTable, IndexOfValueIsTheExactChoice) {
  const IndexRow rows[] = {
      {"a prefix of the first order is its own choice", &AI_PACKAGE_SELECTOR, "AIG, FSLTL", 48},
      {"the default", &AI_PACKAGE_SELECTOR, "AIG, FSLTL, JF, MTL", 0},
      {"no order", &AI_PACKAGE_SELECTOR, "AIG, AIG", std::nullopt},
      {"case counts", &SIM_CHOICE, "msfs 2020", std::nullopt},
      {"second generation", &SIM_CHOICE, "MSFS 2024", 1},
  };
  for (const IndexRow& r : rows) {
    // The table holds const pointers, while setValue() needs a mutable record.
    auto& record = const_cast<StringComboParam&>(*r.record);
    // A copy, taken before the write, because the record is shared with the other tests in this
    // process and must get its old value back.
    const std::string before = record.value();
    record.setValue(r.value);
    EXPECT_EQ(record.indexOfValue(), r.index) << r.name;
    record.setValue(before);
  }
}

TEST(SettingsTable, AirportOverrideKeysAreViewsOfTheRecordsKeys) {
  const std::string_view keys[] = {RANGE.key(),     AUTO_RANGE.key(), INITIAL_LOAD_ONLY.key(), PARK_SOFT.key(),
                                   parking_percentage.key(), MAX_FIT.key(), WEEK.key(),             MAX_LIVE_SEL.key()};
  const char* expected[] = {"RANGE",   "AUTO_RANGE", "INITIAL_LOAD_ONLY", "PARK_SOFT",
                            "parking_percentage", "MAX_FIT", "WEEK", "MAX_LIVE_SEL"};
  for (std::size_t i = 0; i < g_airportOverrideKeys.size(); ++i) {
    EXPECT_EQ(g_airportOverrideKeys[i], expected[i]);
    // Equal text is not enough: the view must point at the very characters of the record's key, so
    // that the two cannot drift apart.
    EXPECT_EQ(g_airportOverrideKeys[i].data(), keys[i].data()) << expected[i];
  }
}

// A fresh process, so no other test has touched a value yet.
int lf_everyValueIsItsDefault() {
  // Each group of checks returns its own code from 1 to 8, so the exit status of the child process
  // tells which group failed.
  for (const auto* p : g_checkBoxParams)
    if (p->value() != p->defaultValue()) return 1;
  for (const auto* p : g_intParams)
    if (p->value() != p->defaultValue()) return 2;
  for (const auto* p : g_intComboParams)
    if (p->value() != p->defaultValue()) return 3;
  for (const auto* p : g_stringParams)
    if (p->value() != p->defaultValue()) return 4;
  if (!RANDOM.value() || SIM_CHOICE.value() != "MSFS 2020" || PORT_NUMBER.value() != "10747") return 5;
  if (parking_percentage.value() != 30 || MAX_FIT_FL.value() != 24.0f) return 6;
  // The derived ranges must already agree with the default of RANGE before anything is loaded: 40
  // nautical miles of 1852 metres are 74080 metres.
  if (g_rangeNm.load() != 40.0 || g_rangeMeters.load() != 74080u) return 7;
  // The list starts with one empty entry, which differs from an empty list.
  if (g_callsignItems.items() != std::vector<std::string>{""}) return 8;
  return 0;
}

TEST(SettingsTableDeathTest, BeforeTheFirstLoadEveryValueIsItsDefault) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // whatever values earlier tests left in the records.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(lf_everyValueIsItsDefault()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor
