// The main window object: creation, placement on a monitor and the painted display.
#include "shell/main_window.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "apf/apf_reader.h"
#include "apf/tblo.h"
#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "platform/path_text.h"
#include "platform/test_driver.h"
#include "shell/app_main.h"
#include "shell/window_proc.h"
#include "traffic/engine/parking.h"

namespace qor {

// Creates the program's main window, keeps it reachable on a monitor and draws its texts, coloured
// bands and lines with GDI. Display texts are stored in g_mainWindow under displayMutex; a paint
// copies them once into a DisplaySnapshot and draws from that copy, while counts and flags come
// from atomics. lf_paintWindow composes the full picture in a memory bitmap, whereas the smaller
// lf_paint functions redraw one part straight on the DC they are given. Brushes and pens must
// exist before a fill or line, so painters that need them call gf_mainWindowGdiObjects first.
// gf_windowPainted and gf_writeWindowPngNow can write the window as an image file when an
// environment variable names one.
constinit MainWindow g_mainWindow;

namespace {

namespace fs = std::filesystem;

constexpr COLORREF kLime = RGB(50, 205, 50);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(160, 160, 160);
constexpr COLORREF kLightBlue = RGB(153, 204, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The outer size given to CreateWindowExW and also the size of the paint bitmap. The client area
// is smaller than the outer size, so the bitmap covers it.
constexpr int kWindowWidth = 880;
constexpr int kWindowHeight = 516;
constexpr int kEdgeMargin = 48;  // what stays of the window inside the work area

// The nine display texts as one paint sees them.
struct DisplaySnapshot {
  std::string userTitle;
  std::string parkAirportText;
  std::string parkAirportName;
  std::string parkAirportInfo;
  std::string qualityFactorText;
  std::string simVersionText;
  std::string rtEditionText;
  std::string userStand;
  std::string csOidAnswer;
  std::string reservedStand;
};

// Copies the texts under one lock, so a paint shows them as of one moment and GDI never runs with
// displayMutex held. The initialiser is positional and each member is a string: a field added or
// moved in the struct must move here too, as a mix-up would still compile.
DisplaySnapshot lf_takeSnapshot() {
  std::lock_guard lock(g_mainWindow.displayMutex);
  return DisplaySnapshot{g_mainWindow.userTitle,       g_mainWindow.parkAirportText, g_mainWindow.parkAirportName,
                         g_mainWindow.parkAirportInfo, g_mainWindow.qualityFactorText, g_mainWindow.simVersionText,
                         g_mainWindow.rtEditionText,   g_mainWindow.userStand,     g_mainWindow.csOidAnswer,
                         g_mainWindow.reservedStand};
}

// Null until gf_mainWindowGdiObjects has run; a painter that fills must call that first.
HBRUSH lf_brush(MainBrush which) { return g_mainWindow.brushes[which]; }
HPEN lf_pen(MainPen which) { return g_mainWindow.pens[which]; }

// FillRect leaves out the right and bottom edges, so a rect from 397 to 426 colours columns 397 to
// 425.
void lf_fill(HDC dc, const RECT& rect, MainBrush brush) { FillRect(dc, &rect, lf_brush(brush)); }

void lf_line(HDC dc, POINT from, POINT to) {
  const POINT points[2] = {from, to};
  Polyline(dc, points, 2);
}

// ---- status line ----

std::mutex g_statusLineCutMutex;
// Empty when the last paint showed its text whole. It has its own mutex because it is written
// after statusMutex has been released.
std::string g_statusLineCut;  // the whole text the last paint cut

// The text's width in the DC's font; none when it is no UTF-8 (lf_textOut reports that).
std::optional<int> lf_textWidth(HDC dc, std::string_view text) {
  try {
    const std::wstring wide = utf8_to_wide(text);
    // GDI takes the length as an int, so a larger size is capped instead of wrapping to a negative
    // number.
    const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    SIZE size{};
    if (!GetTextExtentPoint32W(dc, wide.c_str(), length, &size)) return std::nullopt;
    return static_cast<int>(size.cx);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The longest start of the text that fits the line with the cut mark after it; none when the whole text fits
// (or cannot be measured).
std::optional<std::string> lf_cutToLine(HDC dc, const std::string& text) {
  // The width is measured in the font now selected in the DC, so the same font must still be
  // selected when the text is drawn.
  const int room = g_statusTextRight - g_statusTextLeft;
  const std::optional<int> whole = lf_textWidth(dc, text);
  // A text that cannot be measured is treated like one that fits and goes to lf_textOut uncut.
  if (!whole || *whole <= room) return std::nullopt;
  // Cuts between characters, never inside one.
  std::vector<std::size_t> ends;
  // Collects the byte offsets where a new UTF-8 character starts; continuation bytes have the top
  // bits 10. For the bytes 61 C3 A9 only offset 1 is kept, since A9 continues C3. The full length
  // is left out because the whole text is already known not to fit.
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  // Builds exactly what would be drawn, mark included, so the measured width is the final one.
  // Trailing spaces go first, which puts the mark right behind the last visible character.
  const auto shown = [&text](std::size_t end) {
    std::string start = text.substr(0, end);
    while (!start.empty() && start.back() == ' ') start.pop_back();
    return start + std::string(g_statusCutMark);
  };
  // How many of the ends fit, found by halving.
  std::size_t low = 0;
  // The first low ends are known to fit and those past high are known not to. With five ends of
  // which three fit, the middle is 3 (fits, low = 3), then 4 (too wide, high = 3), and the loop
  // stops at 3.
  std::size_t high = ends.size();
  while (low < high) {
    // Rounded up so that it is at least low + 1. Rounded down, low = 0 and high = 1 would give 0
    // and index in front of the first end.
    const std::size_t middle = low + (high - low + 1) / 2;
    // A failed measurement counts as too wide, which pushes the search towards a shorter text.
    const std::optional<int> width = lf_textWidth(dc, shown(ends[middle - 1]));
    if (width && *width <= room)
      low = middle;
    else
      high = middle - 1;
  }
  // When not even one character fits with the mark, the mark is returned alone.
  return shown(low == 0 ? 0 : ends[low - 1]);
}

// ---- status band ----

MainBrush lf_brushOf(COLORREF colour) {
  // Only these three colours have a mapping; another colour, kBlack included, comes out as the
  // black brush.
  if (colour == kLime) return LimeBrush;
  if (colour == kYellow) return YellowBrush;
  if (colour == kRed) return RedBrush;
  return BlackBrush;
}

// Draws on whatever DC it gets and relies on the brushes and pens being there already; both
// callers create them first. Each atomic used more than once is loaded once, so a box and its
// texts agree within one paint.
void lf_paintStatusBandFrom(HDC dc, const DisplaySnapshot& texts) {
  const MainWindow& w = g_mainWindow;
  const bool simConnected = w.simConnected.load();
  // Red without a connection, lime with a running flight and a known title, yellow for a
  // connection that lacks either of them.
  COLORREF sim = kYellow;
  if (!simConnected) {
    sim = kRed;
  } else if (w.flightRunningShown.load() && !texts.userTitle.empty()) {
    sim = kLime;
  }
  lf_fill(dc, RECT{397, 30, 426, 113}, lf_brushOf(sim));
  lf_textOut(dc, 398, 63, "Sim", kLime);
  if (simConnected) {
    std::string version = texts.simVersionText;
    if (!texts.userStand.empty()) version += ", user stand " + texts.userStand;
    lf_textOut(dc, 5, 35, version, sim);
    // An unknown user model turns the title yellow even when the Sim box is lime.
    lf_textOut(dc, 5, 63, texts.userTitle, w.userModelKnown.load() ? sim : kYellow);
  } else {
    lf_textOut(dc, 5, 35, "MSFS", kLime);
  }

  const std::uint64_t liveries = w.liveryCount.load();
  if (liveries == 0) {
    lf_textOut(dc, 5, 91, "# liveries: ...", kRed);
  } else {
    lf_textOut(dc, 5, 91, fmt::format("# liveries: {}", liveries), kLime);
  }
  // A zero count is shown as still pending: 0 gives "# simaddon: ..." and 12 gives "# simaddon:
  // 12".
  const auto countText = [](std::string_view label, std::uint64_t count) {
    return count == 0 ? fmt::format("{}...", label) : fmt::format("{}{}", label, count);
  };
  const std::uint64_t simaddon = w.simaddonCount.load();
  lf_textOut(dc, 141, 91, countText("# simaddon: ", simaddon), simaddon == 0 ? kYellow : kLime);
  const std::uint64_t thirdparty = w.thirdpartyCount.load();
  lf_textOut(dc, 278, 91, countText("# thirdp: ", thirdparty), thirdparty == 0 ? kYellow : kLime);

  const bool linkUp = w.rtLinkUp.load();
  const ReaderIndicator traffic = w.trafficIndicator.load();
  const ReaderIndicator qnh = w.qnhIndicator.load();
  // Waiting for the link takes precedence over the link state and gives black. Otherwise the box
  // is red without a link, lime while traffic is being received and yellow for a link without
  // received traffic.
  MainBrush rt = RedBrush;
  if (w.waitingForLink.load()) {
    rt = BlackBrush;
  } else if (linkUp) {
    rt = traffic == ReaderIndicator::Receiving ? LimeBrush : YellowBrush;
  }
  lf_fill(dc, RECT{425, 30, 454, 113}, rt);
  lf_textOut(dc, 430, 63, "RT", kLime);
  if (linkUp) {
    const auto readerColour = [](ReaderIndicator state) {
      return state == ReaderIndicator::Receiving ? kLime : kYellow;
    };
    lf_textOut(dc, 458, 35, texts.rtEditionText, readerColour(traffic));
    // A reader that is off has no label at all; one that is on but not receiving is yellow.
    if (qnh != ReaderIndicator::Off) lf_textOut(dc, 458, 63, "Weather", readerColour(qnh));
    if (traffic != ReaderIndicator::Off) lf_textOut(dc, 458, 91, "Traffic", readerColour(traffic));
  }
  // The separator comes last because column 425 belongs to both boxes: the Sim fill ends on it and
  // the RT fill starts on it, so an earlier line would be painted over.
  SelectObject(dc, lf_pen(BlackPen));
  lf_line(dc, {425, 29}, {425, 112});
}

// ---- control labels ----

enum class LabelColour {
  // Ignores the flag, so the table leaves it null.
  Black,
  YellowWhileSet,         // the flag
  BlackWhileSetElseYellow,
  BlackWhileSetElseGrey,
  BlackWhileEnabled,      // the row's own control
};

// One fixed text beside a control. The x is absolute, while the y is looked up from the control's
// row at paint time, so a label follows its control to another row without a change here.
struct Label {
  std::string_view text;
  int x;
  // Gives the height on the window, and for BlackWhileEnabled also the control window whose
  // enabled state is asked. It need not be the setting that decides the colour.
  const ParamControl* row;
  LabelColour colour;
  // The setting that picks the colour, null for the kinds that do not look at one. It can differ
  // from row: "Ah:" stands on the row of AR_ABOVE_HEIGHT but follows AUTO_RANGE.
  const BoolParam* flag;
};

// The labels whose colour follows one setting or control; the few with rules of their own follow in code.
const Label kLabels[] = {
    {"Meta:", 652, &ALWAYS_ON_TOP, LabelColour::Black, nullptr},
    {"Stay on top", 768, &ALWAYS_ON_TOP, LabelColour::Black, nullptr},
    {"Oid list", 672, &OBJECTID_LIST, LabelColour::Black, nullptr},
    {"Nav lights", 768, &NAV_LIGHTS_WHILE_PARKED, LabelColour::Black, nullptr},
    {"GUID changes", 768, &GUID_CHANGES, LabelColour::BlackWhileSetElseYellow, &GUID_CHANGES},
    {"Vandrel", 672, &VANDREL, LabelColour::YellowWhileSet, &VANDREL},
    {"Scan for liveries", 25, &SCAN_LIVERIES, LabelColour::YellowWhileSet, &SCAN_LIVERIES},
    {"Automatic:", 237, &LIG_AUTOMATIC, LabelColour::Black, nullptr},
    {"Prioritize", 556, &LIG_PRIORITIZE, LabelColour::Black, nullptr},
    {"Scan for addon airports", 25, &SCAN_AIRPORTS, LabelColour::YellowWhileSet, &SCAN_AIRPORTS},
    {"Max aircraft matching depth", 5, &MATCHING_DEPTH, LabelColour::Black, nullptr},
    {"Optional:", 258, &LIGHT_AIRCRAFT, LabelColour::Black, nullptr},
    {"Light aircraft", 343, &LIGHT_AIRCRAFT, LabelColour::BlackWhileEnabled, nullptr},
    {"Helicopters", 450, &HELICOPTERS, LabelColour::BlackWhileEnabled, nullptr},
    {"FighterJets", 556, &HIGH_PERF_AIRCRAFT, LabelColour::BlackWhileEnabled, nullptr},
    {"Traffic injection", 5, &RANGE, LabelColour::Black, nullptr},
    {"Radius:", 163, &RANGE, LabelColour::Black, nullptr},
    {"nm, or", 270, &RANGE, LabelColour::Black, nullptr},
    {"Auto radius", 343, &AUTO_RANGE, LabelColour::Black, nullptr},
    {"Ah:", 430, &AR_ABOVE_HEIGHT, LabelColour::BlackWhileSetElseGrey, &AUTO_RANGE},
    {"ft", 536, &AR_ABOVE_HEIGHT, LabelColour::BlackWhileSetElseGrey, &AUTO_RANGE},
    {"AirOnly", 592, &AIRBORNE_ONLY, LabelColour::YellowWhileSet, &AIRBORNE_ONLY},
    {"Block callsign:", 5, &BLOCK_CALLSIGN, LabelColour::Black, nullptr},
    {"Collision avoidance", 5, &COLLISION_USER_GND, LabelColour::Black, nullptr},
    {"User ground", 237, &COLLISION_USER_GND, LabelColour::Black, nullptr},
    {"User air", 343, &COLLISION_USER_AIR, LabelColour::Black, nullptr},
    {"Live X parked", 450, &COLLISION_LIVE_PARKED_GND, LabelColour::Black, nullptr},
    {"Straight push backs only", 672, &STRAIGHT_PBS_ONLY, LabelColour::BlackWhileSetElseGrey, &STRAIGHT_PBS_ONLY},
    {"Destination:", 137, &DESTINATION, LabelColour::Black, nullptr},
    {"Range:", 303, &AIRP_RANGE, LabelColour::Black, nullptr},
    {"nm", 403, &AIRP_RANGE, LabelColour::Black, nullptr},
    {"Height above gnd:", 440, &AIRP_HEIGHT, LabelColour::Black, nullptr},
    {"ft", 646, &AIRP_HEIGHT, LabelColour::Black, nullptr},
    {"ILO", 25, &INITIAL_LOAD_ONLY, LabelColour::YellowWhileSet, &INITIAL_LOAD_ONLY},
    {"Week", 91, &WEEK, LabelColour::Black, nullptr},
    {"Soft", 171, &PARK_SOFT, LabelColour::Black, nullptr},
    {"Target: ", 264, &parking_percentage, LabelColour::Black, nullptr},
    {"%", 378, &parking_percentage, LabelColour::Black, nullptr},
    {"Max fit:", 506, &MAX_FIT_FL, LabelColour::Black, nullptr},
    {"hrs", 632, &MAX_FIT_FL, LabelColour::Black, nullptr},
};

COLORREF lf_labelColour(const Label& label) {
  // A missing flag reads as not set, so a flag-driven kind entered with nullptr would stay in its
  // "off" colour without any error.
  const bool set = label.flag != nullptr && label.flag->value();
  switch (label.colour) {
    case LabelColour::Black:
      return kBlack;
    case LabelColour::YellowWhileSet:
      return set ? kYellow : kBlack;
    case LabelColour::BlackWhileSetElseYellow:
      return set ? kBlack : kYellow;
    case LabelColour::BlackWhileSetElseGrey:
      return set ? kBlack : kGrey;
    case LabelColour::BlackWhileEnabled:
      // Asked anew at each paint. After a control is enabled or disabled its label keeps the old
      // colour until that area is painted again.
      return IsWindowEnabled(label.row->hwnd()) ? kBlack : kGrey;
  }
  return kBlack;
}

int lf_rowY(const ParamControl& record) { return static_cast<int>(record.row()); }

// The text is built on the first call and kept for the rest of the run, so the returned reference
// stays valid and later paints do not format it again.
const std::string& lf_tbloReminder() {
  static const std::string text = fmt::format("\u2190 mail tblo.zip to {}", gf_contactAddress());
  return text;
}

// Red when both maxima are 0, yellow when only this one is.
COLORREF lf_maxSelColour(std::int32_t own, std::int32_t other) {
  // For example own = 5 is black whatever the other is, own = 0 with other = 5 is yellow, and 0
  // with 0 is red, which then shows on both labels because the caller asks once for each side.
  if (own != 0) return kBlack;
  return other == 0 ? kRed : kYellow;
}

void lf_paintControlLabelsFrom(HDC dc, const DisplaySnapshot& texts) {
  for (const Label& label : kLabels) lf_textOut(dc, label.x, lf_rowY(*label.row), label.text, lf_labelColour(label));

  // Shares its row with the "Scan for addon airports" label, which starts at x = 25.
  if (g_tbloReady.load() != 0) lf_textOut(dc, 303, lf_rowY(SCAN_AIRPORTS), lf_tbloReminder(), kRed);
  // The answer also depends on the input field still holding a text, so clearing the field hides
  // an old answer even if csOidAnswer has not been emptied.
  if (!texts.csOidAnswer.empty() && !CALLSIGN_2_OBJECTID.value().empty())
    lf_textOut(dc, 476, lf_rowY(CALLSIGN_2_OBJECTID), texts.csOidAnswer, kBlack);

  // Loaded once, as it both colours the parking label and suppresses the renewal note further
  // down.
  const bool updateRunning = g_staticUpdateRunning.load();
  lf_textOut(dc, 5, lf_rowY(MAX_PARK_SEL), "Airport parking", updateRunning ? kYellow : kBlack);
  const std::int32_t maxParkSel = MAX_PARK_SEL.value();
  const std::int32_t maxLiveSel = MAX_LIVE_SEL.value();
  lf_textOut(dc, 171, lf_rowY(MAX_PARK_SEL), "Max park (static+live):", lf_maxSelColour(maxParkSel, maxLiveSel));
  lf_textOut(dc, 401, lf_rowY(MAX_LIVE_SEL), "Max live (park incl):", lf_maxSelColour(maxLiveSel, maxParkSel));

  // The note about the next renewal needs a finished read and no update in progress. With
  // INITIAL_LOAD_ONLY set there is no next one; otherwise only 1 to 19 minutes are shown, so 0 or
  // 20 leaves the place empty.
  if (g_apfRead.load() && !updateRunning) {
    const int y = lf_rowY(AIRP_RANGE);
    if (INITIAL_LOAD_ONLY.value()) {
      lf_textOut(dc, 5, y, "(no next ... )", kBlack);
    } else if (const std::int32_t minutes = g_mainWindow.renewalMinutes.load(); minutes >= 1 && minutes <= 19) {
      lf_textOut(dc, 5, y, fmt::format("(next in {} min)", minutes), kBlack);
    }
  }
}

// ---- airport band ----

std::string_view lf_passMark(bool soft, bool week) {
  // The combined case must be tested first, or a pass that is both soft and week would be marked
  // as soft only. With neither flag the result is empty and the caller draws no mark.
  if (soft && week) return "*WS*";
  if (soft) return "*S*";
  if (week) return "*W*";
  return {};
}

void lf_paintAirportBandFrom(HDC dc, const DisplaySnapshot& texts) {
  const MainWindow& w = g_mainWindow;
  // An empty airport text suppresses both lines of the band, not just the first.
  if (texts.parkAirportText.empty()) return;
  const int y1 = w.airportTextY.load();
  const int y2 = y1 + 28;
  const bool ok = w.parkAirportOk.load();
  lf_textOut(dc, 5, y1, texts.parkAirportText, ok ? kLime : kYellow);
  // While the airport is not ok its text stands alone in yellow; the figures below would have no
  // valid airport to belong to.
  if (!ok) return;

  lf_textOut(dc, 90, y1,
             fmt::format(" {}, {}{}, wk={}", texts.parkAirportName, texts.parkAirportInfo,
                         w.handmadeFlag.load() ? " (h)" : "", g_rtTrafficWeek.load()),
             kLime);
  // Kept in a local because it decides two things, the mark here and whether the static average
  // fit is shown below.
  const bool weekPass = w.weekPassUsed.load();
  if (const std::string_view mark = lf_passMark(w.softPassUsed.load(), weekPass); !mark.empty())
    lf_textOut(dc, 370, y1, mark, kLime);
  lf_textOut(dc, 430, y1, fmt::format("qf: {}", texts.qualityFactorText), kLime);
  if (!texts.reservedStand.empty())
    lf_textOut(dc, 571, y1, fmt::format("reserved stand: {}", texts.reservedStand),
               w.reservedStandOk.load() ? kLime : kRed);
  // The width in the format pads on the left, so 7 takes as much room as 1234 and the text keeps
  // its length while the count grows.
  lf_textOut(dc, 748, y1, fmt::format("# updates: {:4}", w.updateCount.load()), kLime);

  lf_textOut(dc, 5, y2, fmt::format("# stands: {:3}", w.standCount.load()), kLime);
  lf_textOut(dc, 111, y2, fmt::format("parked live: {:3}", w.parkedLiveCount.load()), kLime);
  if (const float fit = w.averageFitLive.load(); fit > 0.0F)
    lf_textOut(dc, 249, y2, fmt::format("average fit: {}", gf_numberText(fit)), kLime);
  // Above 0 the static figures and the maximum are both drawn, and at 0 the line says there is no
  // maximum. A negative value would skip the static figures but still be printed as the maximum.
  const std::int32_t maxPark = w.maxPark.load();
  if (maxPark > 0) {
    lf_textOut(dc, 430, y2, fmt::format("static: {:3}", w.staticCount.load()), kLime);
    if (const std::uint64_t candidates = w.candidateCount.load(); candidates != 0)
      lf_textOut(dc, 500, y2, fmt::format(" ({})", candidates), kYellow);
    if (const float fit = w.averageFitStatic.load(); !weekPass && fit > 0.0F)
      lf_textOut(dc, 571, y2, fmt::format("average fit: {}", gf_numberText(fit)), kLime);
  }
  if (maxPark != 0) {
    lf_textOut(dc, 708, y2, fmt::format("max park: {:3} (={} %)", maxPark, w.maxParkPercent.load()), kLime);
  } else {
    lf_textOut(dc, 708, y2, "no max park live", kLime);
  }
}

// ---- text ----

std::mutex g_textOutFailuresMutex;
// Holds each distinct text that could not be converted, until gf_forgetTextOutFailures empties it.
std::set<std::string, std::less<>> g_textOutFailures;

// True the first time a text fails in this run.
bool lf_firstTextOutFailure(std::string_view text) {
  std::lock_guard lock(g_textOutFailuresMutex);
  // Insertion and test are one step under the lock, so two threads failing on the same text cannot
  // both be told they were first.
  return g_textOutFailures.emplace(text).second;
}

// ---- window image for tests ----

constexpr std::int64_t kPngIntervalNs = 1'000'000'000;
// The id is local to the window. Another timer started on the same window with id 1 would replace
// this one.
constexpr UINT_PTR kPngCatchUpTimer = 1;

// INT64_MIN means that no image has been written yet. It needs its own test before any
// subtraction, since now minus INT64_MIN would overflow.
std::atomic<std::int64_t> g_lastPngWriteNs{INT64_MIN};

std::int64_t lf_steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// False when no target is set or the snapshot fails; gf_writeWindowPngNow then leaves the time of
// the last write alone.
bool lf_writeWindowPng() {
  const fs::path target = platform::environmentPath("TARVELON_WINDOW_PNG");
  if (target.empty()) return false;
  return platform::snapshotPng(target);
}

// WM_TIMER comes after the paints, so the image is the latest one.
void lf_pngCatchUp(HWND window, UINT, UINT_PTR timer, DWORD) {
  // A window timer repeats until it is killed; without this the image would be rewritten over and
  // over with no new paint.
  KillTimer(window, timer);
  gf_writeWindowPngNow();
}

// ---- placement ----

std::int32_t lf_clampTo(const IntParam& param, LONG value) {
  return param.clamp(static_cast<std::int32_t>(value));
}

// The 48-pixel rule on one axis; returns the new low edge.
LONG lf_fitAxis(LONG low, LONG high, LONG areaLow, LONG areaHigh) {
  // Moves the window without resizing it. With an area of 0 to 1920 and a size of 880, a low edge
  // of -2000 becomes 48 - 880 = -832, which leaves 48 pixels visible on the left, and 1900 becomes
  // 1920 - 48 = 1872.
  const LONG size = high - low;
  // A window larger than the area starts at the area's low edge, whatever its stored place was.
  if (size > areaHigh - areaLow) low = areaLow;
  if (low + size < areaLow + kEdgeMargin) low = areaLow + kEdgeMargin - size;
  return std::min(low, areaHigh - kEdgeMargin);
}

// Reads the position under the store mutex; an unreadable file is kept as one generation and removed.
// True when the file was read.
bool lf_readWindowPosition() {
  bool read = false;
  gf_withStoreLocked([&read] {
    const fs::path path = gf_storePath();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file, or one whose status cannot be found out, is left alone, and both coordinates
    // keep the values they have.
    if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) return;
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result) {
      gf_logWarning(fmt::format("{} failed to load ({}). Saved as 0.xml and removed.", gf_pathToUtf8(path),
                                result.description()));
      // Never dropped without its copy.
      if (gf_save1GenerationOf(path)) fs::remove(path, ec);
      return;
    }
    // A coordinate missing from a readable file gets its default and one out of range is clamped.
    // Either way the file counts as read, so the caller goes on to fit the place on a monitor.
    for (IntParam* param : {&g_mainWindow.mainWindowX, &g_mainWindow.mainWindowY}) {
      const std::optional<std::int32_t> value = gf_readIntParam(doc, param->key());
      param->setValue(value ? param->clamp(*value) : param->defaultValue());
    }
    read = true;
  });
  return read;
}

}  // namespace

// Stores one display text and asks for a repaint of its band; a null band stores only. The field
// must be one guarded by displayMutex: errorText and statusText are read under statusMutex and
// must not be set through here. The lock is released before the window is touched, and
// InvalidateRect merely marks the area for a later paint.
void gf_setDisplayText(std::string MainWindow::*field, std::string value, const RECT* band) {
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.*field = std::move(value);
  }
  // No window yet: its first paint shows the text. A null window would redraw every window on the desktop.
  const HWND window = g_mainWindow.hWnd.load();
  if (band != nullptr && window != nullptr) InvalidateRect(window, band, TRUE);
}

bool initInstance(HINSTANCE instance, const std::wstring& title) {
  const auto start = std::chrono::steady_clock::now();
  // Polls for the main window object to be ready, for just under a second, and then gives up with
  // false before anything has been created.
  while (!g_mainWindow.constructed.load()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(999'999'999)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (lf_readWindowPosition())
    lf_fitOnMonitor(g_mainWindow.mainWindowX.defaultValue(), g_mainWindow.mainWindowY.defaultValue());

  // The title doubles as the window class name, so a class must have been registered under exactly
  // this text beforehand.
  const HWND window = CreateWindowExW(0, title.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU,
                                      g_mainWindow.mainWindowX.value(), g_mainWindow.mainWindowY.value(),
                                      kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
  // Creation messages such as WM_CREATE arrive before CreateWindowExW returns, so code that
  // handles them still finds the old value in hWnd.
  g_mainWindow.hWnd.store(window);
  if (window == nullptr) return false;
  ShowWindow(window, SW_SHOW);
  // Sends the first WM_PAINT directly instead of leaving it until the message queue is empty.
  UpdateWindow(window);
  return true;
}

// Takes the place from the two stored settings and only the size from the window, so after a move
// the settings must be up to date before this is called. It also works before the window exists,
// as initInstance does.
void lf_fitOnMonitor(int fallbackX, int fallbackY) {
  IntParam& x = g_mainWindow.mainWindowX;
  IntParam& y = g_mainWindow.mainWindowY;
  for (auto [param, fallback] : {std::pair{&x, fallbackX}, std::pair{&y, fallbackY}}) {
    // A coordinate sitting exactly on a limit of its range is not taken as a real place; it is
    // replaced by the fallback and saved at once.
    if (param->value() != param->minimum() && param->value() != param->maximum()) continue;
    param->setValue(param->clamp(fallback));
    param->save();
  }

  const HWND window = g_mainWindow.hWnd.load();
  RECT rect{};
  // With no window yet the rect has no size, and the stored point itself is then kept at least 48
  // pixels inside each border of the work area.
  if (window == nullptr || !GetWindowRect(window, &rect)) rect = RECT{};
  // A minimised or maximised window comes back at its restored size: that is what must fit. (A maximised
  // window's own rect reaches past the work area by its frame, which would push the place to the area's corner.)
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement fails unless the length has been filled in.
  placement.length = sizeof(placement);
  if (window != nullptr && GetWindowPlacement(window, &placement) &&
      (placement.showCmd == SW_SHOWMINIMIZED || placement.showCmd == SW_SHOWMAXIMIZED))
    rect = placement.rcNormalPosition;
  // Only width and height of the old rect are used here, so it does not matter that
  // rcNormalPosition counts from the work area and not from the screen.
  rect = RECT{x.value(), y.value(), x.value() + (rect.right - rect.left), y.value() + (rect.bottom - rect.top)};

  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  // The nearest monitor is found even when the place lies off all of them, for instance after a
  // screen was unplugged. If its data cannot be had, the place stays as it is.
  if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& work = info.rcWork;
  const LONG left = lf_fitAxis(rect.left, rect.right, work.left, work.right);
  const LONG top = lf_fitAxis(rect.top, rect.bottom, work.top, work.bottom);
  // A place that already fits is neither saved again nor passed to SetWindowPos.
  if (left == rect.left && top == rect.top) return;

  // The settings are changed first and the window is then moved to their values, so window and
  // store agree even if the clamp altered the result.
  x.setValue(lf_clampTo(x, left));
  y.setValue(lf_clampTo(y, top));
  x.save();
  y.save();
  if (window != nullptr)
    SetWindowPos(window, nullptr, x.value(), y.value(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Can be called at the start of any paint: the first call creates the objects and later ones do
// nothing. The handles are shared by all paints, so a painter must not delete them.
void gf_mainWindowGdiObjects() {
  static std::once_flag created;
  std::call_once(created, [] {
    MainWindow& w = g_mainWindow;
    w.brushes[RedBrush] = CreateSolidBrush(kRed);
    w.brushes[LightBlueBrush] = CreateSolidBrush(kLightBlue);
    w.brushes[BlackBrush] = CreateSolidBrush(kBlack);
    w.brushes[LimeBrush] = CreateSolidBrush(kLime);
    w.brushes[YellowBrush] = CreateSolidBrush(kYellow);
    w.pens[BlackPen] = CreatePen(PS_SOLID, 1, kBlack);
    w.pens[WhitePen] = CreatePen(PS_SOLID, 1, kWhite);
  });
}

void lf_paintWindow(HDC dc) {
  gf_mainWindowGdiObjects();
  const DisplaySnapshot texts = lf_takeSnapshot();
  // The picture is put together off screen and copied in one go, so the window never shows a band
  // that is filled but still without its text.
  HDC memory = CreateCompatibleDC(dc);
  // Made to match the window's DC, not the memory DC: a new memory DC holds a monochrome bitmap,
  // and one compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kWindowWidth, kWindowHeight);
  HGDIOBJ previousBitmap = SelectObject(memory, bitmap);
  // Saved after the bitmap is selected, so RestoreDC puts back font, pen and background mode but
  // leaves the bitmap in place for the BitBlt.
  const int saved = SaveDC(memory);
  // The controls' font: a fresh context would draw in the bold system font.
  if (g_mainWindow.font != nullptr) SelectObject(memory, g_mainWindow.font);

  lf_fill(memory, g_titleBandRect, BlackBrush);
  lf_fill(memory, g_statusBandRect, BlackBrush);
  lf_fill(memory, g_controlsBandRect, LightBlueBrush);
  lf_fill(memory, g_airportBandRect, BlackBrush);
  lf_fill(memory, g_statusLineRect, LimeBrush);
  SelectObject(memory, lf_pen(WhitePen));
  for (const LONG y : {28, 113, 392, 449}) lf_line(memory, {0, y}, {kWindowWidth, y});
  // Without this each text would be drawn on a box in the background colour on top of the bands.
  SetBkMode(memory, TRANSPARENT);

  lf_textOut(memory, 3, 7,
             fmt::format("Version {}.{}.{}", g_programVersion.major, g_programVersion.minor, g_programVersion.patch),
             kLime);
  lf_textOut(memory, 390, 7, "Tarvelon", kLime);
  lf_textOut(memory, 632, 7, "Live traffic playback", kLime);

  SelectObject(memory, lf_pen(BlackPen));
  for (const RowLine& line : g_mainWindow.rowLines) lf_line(memory, line.from, line.to);
  lf_line(memory, {642, 140}, {642, 308});

  lf_paintStatusBandFrom(memory, texts);
  if (g_mainWindow.rtLinkUp.load()) {
    const auto shows = [](ReaderIndicator state) {
      return state == ReaderIndicator::Receiving || state == ReaderIndicator::Silent;
    };
    // Silent counts as well as Receiving, so the last figure stays visible when a reader goes
    // quiet. These two figures are drawn only here, not by lf_paintStatusBand.
    if (shows(g_mainWindow.qnhIndicator.load())) {
      const std::int32_t qnh = g_mainWindow.qnhShown.load();
      // A value below 1 gives an empty text, so nothing is drawn in its place.
      lf_textOut(memory, 642, 63, qnh < 1 ? std::string() : fmt::format("qnh: {:4}", qnh), kLime);
    }
    if (shows(g_mainWindow.trafficIndicator.load()))
      lf_textOut(memory, 642, 91, fmt::format("live: {:3}", g_mainWindow.liveCount.load()), kLime);
  }
  lf_paintControlLabelsFrom(memory, texts);
  lf_paintAirportBandFrom(memory, texts);
  lf_paintStatusLine(memory);

  RestoreDC(memory, saved);
  BitBlt(dc, 0, 0, kWindowWidth, kWindowHeight, memory, 0, 0, SRCCOPY);
  // A bitmap still selected into a DC cannot be deleted, so the former one goes back first;
  // otherwise each paint would leak a bitmap.
  SelectObject(memory, previousBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

// Draws directly on the given DC and sets neither font nor background mode, so the caller has to
// prepare both.
void lf_paintStatusBand(HDC dc) {
  gf_mainWindowGdiObjects();
  lf_paintStatusBandFrom(dc, lf_takeSnapshot());
}

// Needs no brushes or pens, since it draws text only.
void lf_paintControlLabels(HDC dc) { lf_paintControlLabelsFrom(dc, lf_takeSnapshot()); }

void lf_paintAirportBand(HDC dc) { lf_paintAirportBandFrom(dc, lf_takeSnapshot()); }

void lf_paintStatusLine(HDC dc) {
  gf_mainWindowGdiObjects();
  std::string error;
  std::string status;
  {
    // Both texts are copied under one lock, so an error and the status it hides belong to the same
    // moment, and the lock is free again before drawing starts.
    std::lock_guard lock(g_mainWindow.statusMutex);
    error = g_mainWindow.errorText;
    status = g_mainWindow.statusText;
  }
  const RECT line{0, 448, 881, 477};
  lf_fill(dc, line, error.empty() ? LimeBrush : RedBrush);
  // An error displaces the status text as long as it is not empty; once it is cleared the status
  // shows again at the next paint.
  const std::string& text = error.empty() ? status : error;
  const std::optional<std::string> cut = lf_cutToLine(dc, text);
  {
    std::lock_guard lock(g_statusLineCutMutex);
    // Keeps the full text, not the shortened one, and resets to empty when nothing was cut, so an
    // old text does not linger.
    g_statusLineCut = cut ? text : std::string();
  }
  if (!text.empty()) lf_textOut(dc, g_statusTextLeft, 455, cut ? *cut : text, kYellow);
}

std::string gf_statusLineCutText() {
  std::lock_guard lock(g_statusLineCutMutex);
  return g_statusLineCut;
}

// Draws UTF-8 text and puts the DC's former text colour back, also when the conversion throws.
// Such a text is not drawn, but the rest of the paint goes on.
void lf_textOut(HDC dc, int x, int y, std::string_view text, COLORREF colour) {
  const COLORREF previous = SetTextColor(dc, colour);
  try {
    const std::wstring wide = utf8_to_wide(text);
    const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    TextOutW(dc, x, y, wide.c_str(), length);
  } catch (const std::exception& e) {
    // Paints repeat, so one bad text would otherwise write the same log line each time the window
    // is redrawn.
    if (lf_firstTextOutFailure(text))
      gf_logUnlessStopping(fmt::format("TextOut utf8  to wide failed for '{}': {}", text, gf_errorText(e)));
  }
  SetTextColor(dc, previous);
}

// After this a text that failed before is logged once more on its next failure.
void gf_forgetTextOutFailures() {
  std::lock_guard lock(g_textOutFailuresMutex);
  g_textOutFailures.clear();
}

void gf_windowPainted(HWND window) {
  if (std::getenv("TARVELON_WINDOW_PNG") == nullptr) return;
  const std::int64_t now = lf_steadyNs();
  std::int64_t last = g_lastPngWriteNs.load();
  // Within a second of the last image the write is put off to a timer, so a burst of paints ends
  // in one image of the final state.
  if (last != INT64_MIN && now - last < kPngIntervalNs) {
    // This paint may stay the last one for long (an error line that stays): it is written once the second is
    // over. Setting the timer again keeps it due at the same moment.
    const std::int64_t waitMs = (last + kPngIntervalNs - now + 999'999) / 1'000'000;
    // The wait was rounded up to whole milliseconds: 599,999,500 ns left gives 600 ms, and a
    // single nanosecond still gives 1 ms, so the timer is not set for a moment before the second
    // is over.
    SetTimer(window, kPngCatchUpTimer, static_cast<UINT>(waitMs), &lf_pngCatchUp);
    return;
  }
  // The time is claimed before writing. If another thread has claimed it since the load above, the
  // exchange fails and this one writes nothing.
  if (g_lastPngWriteNs.compare_exchange_strong(last, now)) lf_writeWindowPng();
}

void gf_writeWindowPngNow() {
  // Ignores the one-second interval, but a successful write restarts it for gf_windowPainted.
  if (lf_writeWindowPng()) g_lastPngWriteNs.store(lf_steadyNs());
}

}  // namespace qor
