// The one main window object: its handle and the display fields every thread writes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/params.h"
#include "platform/gdi_api.h"
#include "platform/mutex.h"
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

// The brushes and pens of the paint, by index into MainWindow::brushes and MainWindow::pens.
enum MainBrush : std::size_t { RedBrush, LightBlueBrush, BlackBrush, LimeBrush, YellowBrush };
enum MainPen : std::size_t { BlackPen, WhitePen };

struct RowLine {
  POINT from;
  POINT to;
};

// Constant-initialised, so every thread may write it from the first instruction on: the GDI objects, which
// need the painter, are made on first use by the UI thread (gf_mainWindowGdiObjects).
class MainWindow {
 public:
  MainWindow() = default;
  virtual ~MainWindow() { hWnd.store(nullptr); }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window position settings, first entries of g_intParams.
  IntParam mainWindowX{"MAIN_WINDOW_X", 400, -30000, 30000};
  IntParam mainWindowY{"MAIN_WINDOW_Y", 20, -30000, 30000};
  std::array<HBRUSH, 5> brushes{};  // MainBrush order; UI thread only
  std::array<HPEN, 2> pens{};       // MainPen order; UI thread only
  // The controls' and the painted texts' font, from the window's WM_CREATE to its WM_NCDESTROY; UI thread only.
  HFONT font{};
  std::array<RowLine, 7> rowLines{{{{0, 140}, {880, 140}},
                                   {{0, 168}, {642, 168}},
                                   {{0, 196}, {642, 196}},
                                   {{0, 224}, {642, 224}},
                                   {{0, 252}, {642, 252}},
                                   {{0, 280}, {642, 280}},
                                   {{0, 308}, {880, 308}}}};
  platform::Mutex statusMutex;           // guards statusText, errorText, statusAgeMark
  std::atomic<HWND> hWnd{nullptr};  // null until the window exists; nothing is posted to it before
  std::string statusText;
  std::string errorText;
  // The nine display texts are guarded by displayMutex, a leaf lock: write them with gf_setDisplayText.
  platform::Mutex displayMutex;
  std::string userTitle;
  std::string parkAirportText;
  std::string parkAirportName;
  std::string parkAirportInfo;
  std::string qualityFactorText;
  std::string simVersionText;
  std::string rtEditionText;
  std::string userStand;
  std::string csOidAnswer;
  // The worker's g_reservedStand as the airport band shows it.
  std::string reservedStand;
  std::atomic<float> averageFitStatic{-1.0F};  // -1 = none
  std::atomic<float> averageFitLive{-1.0F};
  std::atomic<std::uint64_t> liveCount{0};
  std::atomic<std::uint64_t> simaddonCount{0};
  std::atomic<std::uint64_t> thirdpartyCount{0};
  std::atomic<std::uint64_t> liveryCount{0};
  std::atomic<std::uint64_t> parkedLiveCount{0};
  std::atomic<std::uint64_t> staticCount{0};
  std::atomic<std::uint64_t> standCount{0};
  std::atomic<std::int32_t> airportTextY{399};  // the second airport line is 28 lower
  std::atomic<std::int32_t> maxParkPercent{0};
  std::atomic<std::int32_t> qnhShown{0};  // hPa; 0 = none yet
  std::atomic<std::int32_t> maxPark{0};   // 0 = no park maximum
  std::atomic<std::int32_t> renewalMinutes{0};
  std::atomic<std::int32_t> statusClock{0};  // simulator seconds of a running flight
  std::int32_t statusAgeMark = 0;             // status clock when the text was set; 0 = nothing to age
  std::atomic<std::int32_t> updateCount{0};  // learned stand updates
  std::atomic<std::uint64_t> candidateCount{0};
  std::atomic<bool> handmadeFlag{false};
  std::atomic<bool> waitingForLink{true};
  std::atomic<bool> rtLinkUp{false};
  std::atomic<bool> parkAirportOk{false};
  std::atomic<bool> simConnected{false};
  std::atomic<bool> flightRunningShown{false};
  std::atomic<bool> userModelKnown{true};  // the user's title is painted yellow while clear
  std::atomic<bool> softPassUsed{false};
  std::atomic<bool> weekPassUsed{false};
  std::atomic<bool> reservedStandOk{false};
  // Constant initialisation completes the object before any code runs.
  std::atomic<bool> constructed{true};
  std::atomic<ReaderIndicator> trafficIndicator{ReaderIndicator::Off};
  std::atomic<ReaderIndicator> qnhIndicator{ReaderIndicator::Off};
};

extern MainWindow g_mainWindow;

// Band rectangles; writers invalidate the band that shows the field they changed.
inline constexpr RECT g_titleBandRect{0, 0, 880, 28};
inline constexpr RECT g_statusBandRect{0, 28, 880, 112};
inline constexpr RECT g_controlsBandRect{0, 112, 880, 392};
inline constexpr RECT g_airportBandRect{0, 392, 880, 448};
inline constexpr RECT g_statusLineRect{0, 448, 880, 476};
// Where the status line's text must end: the Windows client area is 874 pixels wide, and the text keeps the
// margin of its left edge.
inline constexpr int g_statusTextLeft = 3;
inline constexpr int g_statusTextRight = 871;
// Ends a status line text cut to fit; a click on the line shows the whole text.
inline constexpr std::string_view g_statusCutMark = "\u2026 (click for all)";

// Sets one of the texts guarded by displayMutex, then invalidates band (erasing) when given. The mutex is a
// leaf: nothing else is locked, logged or called on a window while it is held.
void gf_setDisplayText(std::string MainWindow::*field, std::string value, const RECT* band);

// Creates and shows the main window; false when it could not be created.
bool initInstance(HINSTANCE instance, const std::wstring& title);
// Keeps the window on the nearest monitor's work area (48 px at least inside).
void lf_fitOnMonitor(int fallbackX, int fallbackY);
// Creates the brushes and pens of g_mainWindow once; the paint calls it.
void gf_mainWindowGdiObjects();
// Paints the whole client area through a memory bitmap.
void lf_paintWindow(HDC dc);
void lf_paintStatusBand(HDC dc);
void lf_paintControlLabels(HDC dc);
void lf_paintAirportBand(HDC dc);
// The status or error text, cut with g_statusCutMark where the window would cut it.
void lf_paintStatusLine(HDC dc);
// The whole text of the status line when its last paint had to cut it; empty when it showed all of it.
std::string gf_statusLineCutText();
// One text in colour; invalid UTF-8 draws nothing (logged once per distinct text per run).
void lf_textOut(HDC dc, int x, int y, std::string_view text, COLORREF colour);
// A new run logs each undrawable text once more.
void gf_forgetTextOutFailures();

// With TARVELON_WINDOW_PNG set: the WM_PAINT handler calls gf_windowPainted after EndPaint, which writes the
// window's image there at most once a second, a paint within the second by a timer of the window when the
// second is over; the EndRun handler calls gf_writeWindowPngNow. Both write a temporary file and rename it over
// the target.
void gf_windowPainted(HWND window);
void gf_writeWindowPngNow();

}  // namespace qor
