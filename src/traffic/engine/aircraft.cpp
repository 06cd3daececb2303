// Traffic records: status and phase names, the per-size-class performance, new profiles, and the liveries the
// simulator refused to create.
#include "traffic/engine/aircraft.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "refdata/dbase.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

// Holds state shared by the traffic code and the helpers that work on it. Status, phase and size
// class all go through one bounds-checked table lookup. A new profile takes over its flight
// record, then derives span, class, timing and pitch from the model. Refused creations are
// collected until too many different liveries have failed, which ends in an exception.
std::atomic<std::uint32_t> g_engineTick{0};
std::deque<FeedRecord> g_feedQueue;
std::atomic<std::size_t> g_feedQueuePeak{0};

namespace {
constexpr std::array<std::string_view, 5> kStatusNames = {"buffer", "adding2sim", "active", "liveryrespawn",
                                                          "removingfromsim"};
constexpr std::array<std::string_view, 8> kPhaseNames = {"pushing_back", "pushed_back", "taxi",   "take_off",
                                                         "flying",       "parking",     "parked", "birth"};
// The text the lookup has always thrown with; callers and logs know it.
constexpr const char* kInvalidKey = "invalid unordered_map<K, T> key";

// Returns a reference into the table, so the table has to outlive its use. With the five status
// names, index 4 is the last valid one and 5 throws.
template <typename Table>
const auto& lf_entry(const Table& table, std::uint64_t index) {
  if (index >= table.size()) throw std::out_of_range(kInvalidKey);
  return table[index];
}

constexpr double kRotationPitchSpreadPercent = 2.5;
constexpr double kClimbPitchSpreadPercent = 5.0;
}  // namespace

std::string_view gf_statusName(AcStatus status) { return lf_entry(kStatusNames, static_cast<std::uint32_t>(status)); }

std::string_view gf_phaseName(AcPhase phase) { return lf_entry(kPhaseNames, static_cast<std::uint32_t>(phase)); }

const SizeClassPerformance& gf_performanceOf(SizeClass sizeClass) {
  // Through unsigned, so a negative class is out of range too.
  return lf_entry(g_sizeClassPerformance, static_cast<std::uint32_t>(sizeClass));
}

AcProfile gf_makeAcProfile(FlightRecord&& flight) {
  AcProfile profile;
  profile.flight = std::move(flight);
  // Read from the profile, because the parameter has been moved from by now.
  const std::uint16_t model = profile.flight.key.modelIdx;
  profile.halfSpanNm = gf_halfWingspanNm(model);
  // Interned again so that the model fixes apply to the class.
  profile.sizeClass = gf_sizeClassOfModel(gf_internModelCode(g_modelCodes.text(model)));
  const SizeClassPerformance& row = gf_performanceOf(profile.sizeClass);
  profile.flareTicks = row.flareTicks;
  profile.settleTicks = row.settleTicks;
  profile.rotationTicks = row.rotationTicks;
  profile.climbPitchTicks = row.climbPitchTicks;
  // Only the two pitches are varied, so aircraft of one class share their tick counts and turn
  // step. The table holds degrees, the profile radians: 10 degrees become about 0.175.
  profile.rotationPitch = gf_randomVariation(row.rotationPitchDeg, kRotationPitchSpreadPercent) * g_deg2rad;
  profile.climbPitch = gf_randomVariation(row.climbPitchDeg, kClimbPitchSpreadPercent) * g_deg2rad;
  profile.turnStep = row.turnStepDeg * g_deg2rad;
  return profile;
}

std::unordered_set<std::string, OwnedTextHash, std::equal_to<>> g_failedLiveries;
std::unordered_set<std::string> g_failedLiveryKeys;

namespace {
constexpr std::size_t kMaxFailedLiveries = 20;
constexpr int kTooManyFailedCode = 81;
constexpr std::string_view kTooManyFailedText = "There are too many liveries that could not be created!";
}  // namespace

void gf_simCreateFailed(const AcProfile& profile) {
  // During a stop or after the window was closed only the status text is dropped; the failure is
  // still recorded and counted.
  if (!g_stopRequested.load() && !g_windowClosed.load()) {
    gf_setStatus(fmt::format("{} '{}' could not be created by your Sim!", profile.flight.callsign, profile.liveryTitle),
                 true);
  }
  g_failedLiveries.emplace(profile.liveryTitle);
  g_failedLiveryKeys.insert(fmt::format("{} {}", g_airlineCodes.text(profile.flight.key.airlineIdx),
                                        g_modelCodes.text(profile.flight.key.modelIdx)));
  // The set holds each title once: one livery refused twenty times counts as 1, while the
  // twentieth different title throws. The log line is written first, since the exception's text
  // points to the log.
  if (g_failedLiveries.size() >= kMaxFailedLiveries) {
    gf_logLine(fmt::format("\n{}Error {}, {}\n", "===> ", kTooManyFailedCode, kTooManyFailedText));
    throw UserErrorException(kTooManyFailedCode, fmt::format("{}, see Log.txt", kTooManyFailedText));
  }
}

void gf_setStandLiveOccupied(std::int32_t standId, std::uint8_t value) {
  // Ids below 1 stand for no entry here, and a negative one would turn into a huge number in the
  // cast.
  if (standId < 1) return;
  const auto sid = static_cast<std::uint32_t>(standId);
  // The binary search requires g_stands to be sorted by ascending sid.
  const auto found = std::lower_bound(g_stands.begin(), g_stands.end(), sid,
                                      [](const Stand& stand, std::uint32_t key) { return stand.sid < key; });
  // The search yields the first stand that is not smaller: among 3, 5 and 9, looking for 6 finds
  // 9. The comparison keeps that stand unchanged, and an unknown id does nothing.
  if (found != g_stands.end() && found->sid == sid) found->liveOccupied = value;
}

}  // namespace qor
