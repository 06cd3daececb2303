// Enter in the window's three edit fields: the install path, the blocked callsign and the destination.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "platform/user_api.h"
#include "refdata/airports_list.h"
#include "refdata/sim_install.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "shell/startup.h"
#include "shell/status_line.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/user_removals.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgramName = "Tarvelon";
constexpr std::int32_t kCommunityRestartSeconds = 3;
constexpr std::size_t kCallsignMinBytes = 4;
constexpr std::size_t kCallsignMaxBytes = 8;
constexpr std::size_t kDestinationBytes = 4;

// A destination waiting for the worker: the park-airport list is the worker's alone.
struct DestinationRequest {
  IcaoCode icao;
  LatLon position;
};
std::mutex g_destinationRequestMutex;
std::optional<DestinationRequest> g_destinationRequest;

// Only a-z: the lengths and charset tests count UTF-8 bytes, so other letters keep their bytes.
std::string lf_upperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

bool lf_isCodeText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

void lf_clearErrorAndStatus() {
  {
    std::lock_guard lock(g_mainWindow.statusMutex);
    g_mainWindow.errorText.clear();
  }
  gf_clearStatus();
}

bool lf_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void lf_restartForCommunityPath() {
  gf_setStatus(fmt::format("Community path found, {} will restart ...", kProgramName), true);
  gf_requestStop(ExitReason::NewSettings, kCommunityRestartSeconds);
}

void lf_storeInstallPath(StringParam& target, const std::string& text) {
  target.setAndSave(text);
  lf_restartForCommunityPath();
}

// Explorer's "Copy as path" puts the path in one pair of double quotes; a quote anywhere else, or a pair with
// nothing inside, is refused as typed.
std::string_view lf_unquotedPath(std::string_view entered) {
  if (entered.size() < 3 || entered.front() != '"' || entered.back() != '"') return entered;
  const std::string_view inside = entered.substr(1, entered.size() - 2);
  return inside.find('"') == std::string_view::npos ? inside : entered;
}

void lf_setInstallPath(StringParam& target, const std::string& entered) {
  lf_clearErrorAndStatus();
  if (entered.empty()) {
    if (!target.value().empty()) target.setAndSave(std::string());
    return;
  }
  const std::string typed(lf_unquotedPath(entered));
  fs::path path = gf_utf8ToPath(typed);
  std::error_code ec;
  static_cast<void>(fs::status(path, ec));
  if (ec == std::errc::no_such_file_or_directory) {
    gf_setStatus(fmt::format("This install path does not exist: {}", typed), true);
    return;
  }
  if (ec) {
    gf_setStatus(fmt::format("Cannot access install path '{}': {}", typed, gf_errorText(ec)), true);
    return;
  }
  // "X/Community/" names the same folder as "X/Community".
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (path.filename() != g_pathCommunity.path()) {
    if (lf_exists(path / g_pathCommunity)) {
      lf_storeInstallPath(target, typed);
    } else {
      gf_setStatus("This path exists but is not a path to Community ...", true);
    }
    return;
  }
  const fs::path parent = path.parent_path();
  if (lf_exists(parent / g_pathCommunity)) {
    lf_storeInstallPath(target, gf_pathToUtf8(parent));
  } else {
    gf_setStatus("This path does not contain a valid Community folder (unexpected).", true);
  }
}

void lf_installPathEntered() { lf_setInstallPath(gf_installPathSetting(), lf_getTextFromId(ALL_INSTALL_PATH.controlId())); }

void lf_rejectCallsign(const std::string& status) {
  gf_setStatus(status, true);
  gf_showStringParameter(BLOCK_CALLSIGN);
}

void lf_blockCallsignEntered() {
  gf_clearStatus();
  const std::string typed = lf_getTextFromId(BLOCK_CALLSIGN.controlId());
  if (typed.empty()) {
    lf_unblockCallsign();
    return;
  }
  if (typed.size() < kCallsignMinBytes || typed.size() > kCallsignMaxBytes) {
    lf_rejectCallsign(fmt::format("callsign '{}' is not valid", typed));
    return;
  }
  const std::string callsign = lf_upperAscii(typed);
  if (callsign == BLOCK_CALLSIGN.value()) {
    lf_rejectCallsign(fmt::format("callsign '{}' was already set ...", callsign));
    return;
  }
  if (callsign == CALLSIGN_2_OBJECTID.value()) gf_clearCallsignSelection();
  lf_blockSelectedCallsign(callsign);
}

enum class DestinationOutcome { Empty, Invalid, Unchanged, Unknown };

void lf_reportDestinationEntry(DestinationOutcome outcome, const std::string& text) {
  switch (outcome) {
    case DestinationOutcome::Empty:
      gf_setStatus("destination set to empty", true);
      g_rereadButton.enable();
      return;
    case DestinationOutcome::Invalid:
      gf_setStatus(fmt::format("destination '{}' is not valid", text), true);
      break;
    case DestinationOutcome::Unchanged:
      gf_setStatus(fmt::format("destination '{}' was already set ...", text), true);
      break;
    case DestinationOutcome::Unknown:
      gf_setStatus(fmt::format("destination '{}' is unknown ...", text), true);
      break;
  }
  gf_showStringParameter(DESTINATION);
}

void lf_destinationEntered() {
  gf_clearStatus();
  const std::string typed = lf_getTextFromId(DESTINATION.controlId());
  if (typed.empty()) {
    // Kept in parameters.xml until close-down empties it.
    DESTINATION.setValue(std::string());
    lf_reportDestinationEntry(DestinationOutcome::Empty, typed);
    return;
  }
  if (typed.size() != kDestinationBytes) {
    lf_reportDestinationEntry(DestinationOutcome::Invalid, typed);
    return;
  }
  const std::string code = lf_upperAscii(typed);
  if (code == DESTINATION.value()) {
    lf_reportDestinationEntry(DestinationOutcome::Unchanged, code);
    return;
  }
  if (!lf_isCodeText(code)) {
    lf_reportDestinationEntry(DestinationOutcome::Invalid, code);
    return;
  }
  const IcaoCode icao(code);
  const auto airport = std::find_if(g_supportedAirports.begin(), g_supportedAirports.end(),
                                    [&](const SupportedAirport& a) { return a.icao == icao; });
  if (airport == g_supportedAirports.end()) {
    lf_reportDestinationEntry(DestinationOutcome::Unknown, code);
    return;
  }
  lf_showNewDestination(code, LatLon{airport->latitude, airport->longitude});
}

}  // namespace

std::span<const EnterRow> gf_enterRows() {
  // Built on first use: the window's frame asks for it while statics are still being initialised.
  static const EnterRow rows[] = {
      {ALL_INSTALL_PATH.controlId(), &lf_installPathEntered},
      {BLOCK_CALLSIGN.controlId(), &lf_blockCallsignEntered},
      {DESTINATION.controlId(), &lf_destinationEntered},
  };
  return rows;
}

std::string lf_getTextFromId(std::uint16_t controlId) {
  const HWND control = GetDlgItem(g_wndProcHwnd.load(), controlId);
  if (control == nullptr) {
    gf_logLine(fmt::format("GetDlgItem failed for ID {}", controlId));
    return {};
  }
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int read = GetWindowTextW(control, buffer.data(), length + 1);
  if (read <= 0) return {};
  try {
    return wide_to_utf8(std::wstring_view(buffer.data(), static_cast<std::size_t>(read)));
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("{}: UTF-16 UTF-8 failed for id {}: {}", "lf_getTextFromId", controlId, gf_errorText(e)));
    return {};
  }
}

void lf_unblockCallsign() {
  const std::string blocked = BLOCK_CALLSIGN.value();
  if (blocked.empty()) return;
  BLOCK_CALLSIGN.setAndSave(std::string());
  gf_showStringParameter(BLOCK_CALLSIGN);
  g_unblockButton.setEnabled(false);
  gf_setStatus(fmt::format("no more blocking of live aircraft '{}'", blocked), true);
  g_blockRequest.store(true);
}

void lf_blockSelectedCallsign(const std::string& callsign) {
  BLOCK_CALLSIGN.setAndSave(callsign);
  gf_showStringParameter(BLOCK_CALLSIGN);
  g_unblockButton.enable();
  g_blockRequest.store(true);
}

void lf_showNewDestination(const std::string& code, const LatLon& position) {
  DESTINATION.setAndSave(code);
  gf_showStringParameter(DESTINATION);
  gf_setStatus(fmt::format("New destination: {}", code), true);
  {
    std::lock_guard lock(g_destinationRequestMutex);
    g_destinationRequest = DestinationRequest{IcaoCode(code), position};
  }
  g_rereadButton.setEnabled(false);
}

void gf_serveDestinationRequest() {
  std::optional<DestinationRequest> request;
  {
    std::lock_guard lock(g_destinationRequestMutex);
    request = std::exchange(g_destinationRequest, std::nullopt);
  }
  if (!request) return;
  // A request the worker of an ended run never took names a destination close-down has emptied since.
  if (DESTINATION.value() != request->icao.text()) return;
  gf_destinationChanged(request->icao, request->position);
}

}  // namespace qor
