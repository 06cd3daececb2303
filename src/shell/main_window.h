// The one main window object: its handle and the display fields every thread writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/params.h"
#include "platform/user_api.h"

namespace qor {

enum AppMessage : UINT {
  StartRun = WM_APP + 1,
  EndRun = WM_APP + 2,
  StatusChanged = WM_APP + 96,
};

// A reader's state in the status band.
enum class ReaderIndicator : std::int32_t {
  Receiving = 1,  // datagrams arrived since the last check
  Silent = 2,     // none since the last check
  Off = 3,        // not started or stopped
};

class MainWindow {
 public:
  MainWindow() = default;
  virtual ~MainWindow() { hWnd.store(nullptr); }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window position settings, first entries of g_intParams.
  IntParam mainWindowX{"MAIN_WINDOW_X", 400, -30000, 30000};
  IntParam mainWindowY{"MAIN_WINDOW_Y", 20, -30000, 30000};
  std::mutex statusMutex;           // guards statusText, errorText, statusAgeMark
  std::atomic<HWND> hWnd{nullptr};  // null until the window exists; nothing is posted to it before
  std::string statusText;
  std::string errorText;
  std::atomic<std::uint64_t> liveryCount{0};
  std::atomic<std::int32_t> statusClock{0};  // simulator seconds of a running flight
  std::int32_t statusAgeMark = 0;             // status clock when the text was set; 0 = nothing to age
  // The park airport's file as the airport band shows it; the two texts are guarded by displayMutex,
  // which the painter takes too.
  std::mutex displayMutex;
  std::string parkAirportInfo;
  std::string qualityFactorText;
  std::atomic<std::uint64_t> standCount{0};
  std::atomic<bool> handmadeFlag{false};
  // The RealTraffic links as the status band shows them; rtEditionText is guarded by displayMutex.
  std::atomic<ReaderIndicator> trafficIndicator{ReaderIndicator::Off};
  std::atomic<ReaderIndicator> qnhIndicator{ReaderIndicator::Off};
  std::atomic<std::int32_t> qnhShown{0};  // hPa; 0 = none yet
  std::atomic<bool> rtLinkUp{false};
  std::string rtEditionText;
  // The simulator as the status band shows it; the three texts are guarded by displayMutex.
  std::atomic<bool> simConnected{false};
  std::atomic<bool> flightRunningShown{false};
  std::atomic<bool> userModelKnown{true};  // the user's title is painted yellow while clear
  std::string simVersionText;
  std::string userTitle;
  std::string userStand;
  // The parked aircraft as the airport band shows them.
  std::atomic<std::int32_t> maxPark{0};  // 0 = no park maximum
  std::atomic<float> averageFitLive{-1.0F};
  std::atomic<float> averageFitStatic{-1.0F};
  std::atomic<std::int32_t> maxParkPercent{0};
  std::atomic<bool> softPassUsed{false};
  std::atomic<bool> weekPassUsed{false};
  std::atomic<std::int32_t> updateCount{0};  // learned stand updates
  // The park airport's display name and its file's airport name, guarded by displayMutex; whether the file
  // was read and the reserved stand found.
  std::string parkAirportText;
  std::string parkAirportName;
  std::atomic<bool> parkAirportOk{false};
  std::atomic<bool> reservedStandOk{false};
  // The answer of the callsign-to-object-id query; guarded by displayMutex.
  std::string csOidAnswer;
};

extern MainWindow g_mainWindow;

// The band of the child controls; repainted after a control shows a new value.
inline constexpr RECT g_controlsBandRect{0, 112, 880, 392};

// The band of the park airport's lines.
inline constexpr RECT g_airportBandRect{0, 392, 880, 448};

// The band of the status display (livery and airport counts, status line).
inline constexpr RECT g_statusBandRect{0, 28, 880, 112};

}  // namespace qor
