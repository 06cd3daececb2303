// Learned stand use: live aircraft arriving at, created at and leaving stands become stand options.
#include "traffic/engine/learned_use.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/log.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"

namespace qor {

std::uint32_t g_learnedUpdateCount = 0;

namespace {

constexpr std::uint32_t kSlotsPerDay = 48;
// Half hours between two records of one stay beyond which the second opens a new option.
constexpr std::uint32_t kStayGapCargo = 12;
constexpr std::uint32_t kStayGapHeavy = 8;
constexpr std::uint32_t kStayGap = 6;

std::uint32_t lf_checkedSlot(std::uint32_t slot) {
  if (slot >= kSlotsPerDay) throw std::out_of_range("invalid bitset position");
  return slot;
}

HalfHourSet lf_slotSet(std::uint32_t slot) { return HalfHourSet().set(lf_checkedSlot(slot)); }

std::string lf_withoutGhostMark(const std::string& text) {
  return !text.empty() && text.back() == '_' ? text.substr(0, text.size() - 1) : text;
}

bool lf_leaving(std::uint32_t mode) { return mode == g_standUseLeaving || mode == g_standUseJumpedAway; }

StandOption* lf_optionNr(std::vector<StandOption>& options, std::uint32_t nr) {
  const auto found =
      std::find_if(options.begin(), options.end(), [nr](const StandOption& option) { return option.nr == nr; });
  return found == options.end() ? nullptr : &*found;
}

// An option in use, of today, for the registration and real.
bool lf_todaysReal(const StandOption& option, DaySlot now, const std::string& reg) {
  return option.nr != 0 && option.day == now.weekday() && option.reg == reg && option.real == 1;
}

void lf_recordStandUse(Stand& stand, LiveAc& aircraft, const std::string& reg, std::uint32_t mode) {
  const DaySlot now = g_nowSlot;
  const std::uint32_t slot = lf_checkedSlot(now.slot());
  const std::uint8_t cpl = lf_leaving(mode) ? 1 : 0;
  const FlightRecord& flight = aircraft.profile.flight;
  std::vector<StandOption>& options = stand.options;
  const auto addNew = [&] {
    AddedOption out;
    gf_addStandOption(options, out, flight.key, now, flight.callsign, reg, cpl);
  };
  // An archived schedule for today that leaves this half hour out says the aircraft is not due here now.
  if (std::any_of(options.begin(), options.end(), [&](const StandOption& option) {
        return lf_todaysReal(option, now, reg) && option.archived != 0 && !option.hh.test(slot);
      })) {
    return;
  }
  const auto ongoing = std::find_if(options.begin(), options.end(), [&](const StandOption& option) {
    return lf_todaysReal(option, now, reg) && option.archived == 0;
  });
  if (ongoing == options.end()) {
    addNew();
    return;
  }
  if (ongoing->hh.test(slot)) {
    if (cpl != 0) ongoing->cpl = 1;
    return;
  }
  if (ongoing->cpl != 0) {
    addNew();
    return;
  }
  if (ongoing->hh.none()) return;
  std::uint32_t last = kSlotsPerDay - 1;
  while (!ongoing->hh.test(last)) --last;
  const std::uint32_t nr = ongoing->nr;
  if (extendOptionStay(now, stand, nr, last, aircraft)) {
    gf_countLearnedUpdate();
  } else {
    addNew();
  }
  if (cpl != 0) {
    if (StandOption* option = lf_optionNr(options, nr)) option->cpl = 1;
  }
}

}  // namespace

void gf_countLearnedUpdate() {
  ++g_learnedUpdateCount;
  const auto shown = static_cast<std::int32_t>(g_learnedUpdateCount);
  if (g_mainWindow.updateCount.exchange(shown) != shown) {
    if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, FALSE);
  }
}

void lf_addRealStandOption(std::int32_t standId, LiveAc& aircraft, std::uint32_t mode) {
  const std::string reg = lf_withoutGhostMark(aircraft.profile.flight.registration);
  if (reg.empty()) return;
  const std::optional<AircraftKey> key = gf_lookupRegistration(reg);
  if (!key) return;
  aircraft.profile.flight.key = *key;
  Stand* stand = gf_standBySid(standId);
  if (stand == nullptr) return;
  try {
    lf_recordStandUse(*stand, aircraft, reg, mode);
  } catch (const std::out_of_range& e) {
    gf_logWarning(fmt::format("{}: hh_now: {}, {}", "lf_addRealStandOption", g_nowSlot.slot(), gf_errorText(e)));
  }
}

void gf_addStandOption(std::vector<StandOption>& options, AddedOption& out, const AircraftKey& key, DaySlot now,
                       const std::string& callsign, const std::string& registration, std::uint8_t cpl) {
  out.added = 0;
  if (registration.empty()) return;
  const HalfHourSet current = lf_slotSet(now.slot());
  if (std::any_of(options.begin(), options.end(), [&](const StandOption& option) {
        return option.reg == registration && option.day == now.weekday() && option.hh == current;
      })) {
    return;
  }
  StandOption& option = options.emplace_back();
  option.key = key;
  option.reg = registration;
  option.csPart1 = lf_withoutGhostMark(callsign);
  option.hh = current;
  option.nr = static_cast<std::uint32_t>(options.size());
  option.day = now.weekday();
  option.archived = 0;
  option.real = 1;
  option.cpl = cpl;
  // Every option learned here has its key from the registration database.
  option.keyFromReg = 1;
  gf_countLearnedUpdate();
  out = {option.nr, 1};
}

bool extendOptionStay(DaySlot now, Stand& stand, std::uint32_t nr, std::uint32_t last, const LiveAc& aircraft) {
  if (nr == 0 || last == now.slot()) return true;
  const AcProfile& profile = aircraft.profile;
  const std::uint32_t widest = profile.flight.key.cargo != 0             ? kStayGapCargo
                               : profile.sizeClass == SizeClass::Heavy ? kStayGapHeavy
                                                                        : kStayGap;
  std::int64_t gap = static_cast<std::int64_t>(now.slot()) - static_cast<std::int64_t>(last);
  if (gap < 0) gap += DaySlot::kSlotsPerWeek;
  if (gap < 1 || gap >= widest) return false;
  if (updateOptions(stand.options, slotsEndingAt(now, static_cast<std::int32_t>(gap)), nr)) {
    setOptionCallsign(stand.options, nr, profile.flight.callsign);
  }
  return true;
}

bool updateOptions(std::vector<StandOption>& options, const std::vector<std::uint32_t>& slots, std::uint32_t nr) {
  StandOption* option = lf_optionNr(options, nr);
  if (option == nullptr) return false;
  try {
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) option->hh.set(lf_checkedSlot(*slot));
  } catch (const std::out_of_range& e) {
    gf_logWarning(fmt::format("{} exception:{}", "updateOptions", gf_errorText(e)));
    return false;
  }
  return true;
}

void setOptionCallsign(std::vector<StandOption>& options, std::uint32_t nr, const std::string& callsign) {
  const std::string cs = lf_withoutGhostMark(callsign);
  if (cs.empty() || nr == 0) return;
  StandOption* option = lf_optionNr(options, nr);
  if (option == nullptr) return;
  if (option->csPart1.empty()) {
    option->csPart1 = cs;
  } else if (cs != option->csPart1 && cs != option->csPart2) {
    option->csPart2 = cs;
  } else {
    return;
  }
  gf_standOptionsRenamed(options);
}

std::vector<std::uint32_t> slotsEndingAt(DaySlot now, std::int32_t n) {
  std::vector<std::uint32_t> slots;
  slots.reserve(kSlotsPerDay);
  auto slot = static_cast<std::int64_t>(now.slot());
  for (std::int32_t i = 0; i < n; ++i) {
    slots.push_back(static_cast<std::uint32_t>(slot));
    slot = slot == 0 ? kSlotsPerDay - 1 : slot - 1;
  }
  return slots;
}

}  // namespace qor
