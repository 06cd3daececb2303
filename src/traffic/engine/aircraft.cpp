// Liveries the simulator refused to create, and the run's end when too many are refused.
#include "traffic/engine/aircraft.h"

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "shell/run_state.h"
#include "shell/status_line.h"

namespace qor {

std::unordered_set<std::string, OwnedTextHash, std::equal_to<>> g_failedLiveries;
std::unordered_set<std::string> g_failedLiveryKeys;

namespace {
constexpr std::size_t kMaxFailedLiveries = 20;
constexpr int kTooManyFailedCode = 81;
constexpr std::string_view kTooManyFailedText = "There are too many liveries that could not be created!";
}  // namespace

void gf_simCreateFailed(const AcProfile& profile) {
  if (!g_stopRequested.load() && !g_windowClosed.load()) {
    gf_setStatus(fmt::format("{} '{}' could not be created by your Sim!", profile.flight.callsign, profile.liveryTitle),
                 true);
  }
  g_failedLiveries.emplace(profile.liveryTitle);
  g_failedLiveryKeys.insert(fmt::format("{} {}", g_airlineCodes.text(profile.flight.key.airlineIdx),
                                        g_modelCodes.text(profile.flight.key.modelIdx)));
  if (g_failedLiveries.size() >= kMaxFailedLiveries) {
    gf_logLine(fmt::format("\n{}Error {}, {}\n", "===> ", kTooManyFailedCode, kTooManyFailedText));
    throw UserErrorException(kTooManyFailedCode, fmt::format("{}, see Log.txt", kTooManyFailedText));
  }
}

}  // namespace qor
