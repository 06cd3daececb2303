// The settings upgrade after a version change, and the return of the settings an airport file overrode.
#include "foundation/param_upgrade.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/util.h"
#include "shell/controls.h"

namespace qor {

namespace fs = std::filesystem;

// Loads the settings, reacts to a newly created file or a newer program version, and keeps a
// snapshot of eight settings so that they can be put back after an airport file changed them.
// gf_upgradeParameters loads first, because the version check reads PROGRAM_VERSION from the
// loaded records. Remembering and restoring share this snapshot and walk the same two tables, so
// an entry added to a table is both recorded and restored. Remembering must come first: until then
// filled is false and restoring does nothing.
ParamsBeforeAirportOverride g_paramsBeforeAirportOverride;

namespace {

// Files of older versions hold text-box values the lists cannot take.
constexpr VersionData kOldestConvertible{11, 0, 2};

void lf_switchScanOn(CheckBoxParam& box) {
  box.setValue(true);
  box.save();
  box.showCheck();
}

void lf_removeNewVersionFolder() {
  const fs::path folder = g_pathNewVersion.path();
  std::error_code ec;
  const bool exists = fs::exists(folder, ec);
  // A folder that cannot be tested is an error, while a missing one is the normal case and returns
  // quietly below.
  if (ec) throw fs::filesystem_error("exists", folder, ec);
  if (!exists) return;
  platform::removeTree(folder, ec);
  if (ec) throw fs::filesystem_error("remove_all", folder, ec);
}

// True when the file was written by a version too old to convert.
bool lf_checkVersionUpdate() {
  const std::string stored = PROGRAM_VERSION.value();
  const std::string running(gf_programVersionText());
  // A value still equal to the default means no version has been recorded, so there is nothing to
  // compare; the running version is stored before any attempt to parse the text.
  if (stored == PROGRAM_VERSION.defaultValue()) {
    PROGRAM_VERSION.setAndSave(running);
    return false;
  }
  const VersionData storedVersion(stored);
  // Written on any difference, so a file from a newer program gets the lower running version too;
  // only an increase goes on to the steps below.
  if (storedVersion != g_programVersion) PROGRAM_VERSION.setAndSave(running);
  if (!(g_programVersion > storedVersion)) return false;
  gf_logLine(fmt::format("This is a version update from {} -> {}", storedVersion, g_programVersion));
  // The limit itself still converts: 11.0.1 returns true here, 11.0.2 goes on to the folder
  // removal.
  if (storedVersion < kOldestConvertible) return true;
  lf_removeNewVersionFolder();
  return false;
}

struct IntOverride {
  std::int32_t ParamsBeforeAirportOverride::* field;
  IntParam* record;
  void (*show)(const IntParam& record, std::int32_t saved);
};

struct BoolOverride {
  bool ParamsBeforeAirportOverride::* field;
  CheckBoxParam* record;
  void (*after)(bool value);  // may be null
};

// The cast is unchecked, so a table row may use this function only for a record that really is an
// IntComboParam. MAX_FIT is a plain IntParam and therefore has its own function.
void lf_selectInList(const IntParam& record, std::int32_t) { static_cast<const IntComboParam&>(record).selectValue(); }
void lf_showMaxFit(const IntParam&, std::int32_t) { gf_selectMaxFit(); }
void lf_showRange(const IntParam&, std::int32_t saved) { gf_setRange(saved); }
// The manual radius list is usable only without the automatic radius, its height list only with it.
void lf_enableRangeLists(bool autoRange) {
  RANGE.setEnabled(!autoRange);
  AR_ABOVE_HEIGHT.setEnabled(autoRange);
}

// The restore order.
const std::array<IntOverride, 4> kIntOverrides{{
    {&ParamsBeforeAirportOverride::maxLiveSel, &MAX_LIVE_SEL, &lf_selectInList},
    {&ParamsBeforeAirportOverride::maxFit, &MAX_FIT, &lf_showMaxFit},
    {&ParamsBeforeAirportOverride::range, &RANGE, &lf_showRange},
    {&ParamsBeforeAirportOverride::parkingPercentage, &parking_percentage, &lf_selectInList},
}};

const std::array<BoolOverride, 4> kBoolOverrides{{
    {&ParamsBeforeAirportOverride::autoRange, &AUTO_RANGE, &lf_enableRangeLists},
    {&ParamsBeforeAirportOverride::initialLoadOnly, &INITIAL_LOAD_ONLY, nullptr},
    {&ParamsBeforeAirportOverride::parkSoft, &PARK_SOFT, nullptr},
    {&ParamsBeforeAirportOverride::week, &WEEK, nullptr},
}};

}  // namespace

void gf_upgradeParameters() {
  if (gf_loadParameters()) {
    lf_switchScanOn(SCAN_LIVERIES);
    lf_switchScanOn(SCAN_AIRPORTS);
    return;
  }
  if (!lf_checkVersionUpdate()) return;
  gf_logLine("\nYour previous version was too old to convert the old text box parameters to the newdropbox values.");
  gf_logLine(fmt::format("{} re-starts with default parameter values ...\n", "Tarvelon"));
  // The defaults replace the old file in one rename; this run keeps the values it loaded.
  gf_saveParameters(true);
}

void gf_rememberParamsBeforeAirportOverride() {
  ParamsBeforeAirportOverride& saved = g_paramsBeforeAirportOverride;
  for (const IntOverride& item : kIntOverrides) saved.*item.field = item.record->value();
  for (const BoolOverride& item : kBoolOverrides) saved.*item.field = item.record->value();
  saved.filled = true;
}

void gf_restoreOverriddenParameters() {
  const ParamsBeforeAirportOverride& saved = g_paramsBeforeAirportOverride;
  if (!saved.filled) return;
  for (const IntOverride& item : kIntOverrides) {
    const std::int32_t value = saved.*item.field;
    if (value == item.record->value()) continue;
    item.record->setValue(item.record->clamp(value));
    item.record->save();
    // The record holds the clamped value, but show receives the remembered one; of the three show
    // functions only lf_showRange uses it.
    item.show(*item.record, value);
  }
  for (const BoolOverride& item : kBoolOverrides) {
    const bool value = saved.*item.field;
    if (value == item.record->value()) continue;
    item.record->setValue(value);
    item.record->save();
    item.record->showCheck();
    // Runs only after a real change, with the record already updated.
    if (item.after != nullptr) item.after(value);
  }
}

}  // namespace qor
