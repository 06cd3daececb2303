// The painted display: whole-window display lists of three states, the conditional colours, the airport
// band, text fitting and the window image's pixels.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include <cairo.h>
#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/new_file.h"
#include "platform/simconnect.h"
#include "shell/app_main.h"
#include "shell/startup.h"
#include "paint_fixture.h"
#include "support/env_guard.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string itemLine(const platform::DisplayItem& item) {
  using Kind = platform::DisplayItem::Kind;
  switch (item.kind) {
    case Kind::Fill:
      return fmt::format("fill {} {} {} {} {}", item.rect.left, item.rect.top, item.rect.right, item.rect.bottom,
                         rgbText(item.colour));
    case Kind::Blit:
      return fmt::format("blit {} {} {} {}", item.rect.left, item.rect.top, item.rect.right, item.rect.bottom);
    case Kind::Line: {
      std::string points;
      for (const POINT& p : item.points) points += fmt::format(" {},{}", p.x, p.y);
      return fmt::format("line{} {}", points, rgbText(item.colour));
    }
    case Kind::Text:
      return fmt::format("text {} {} {} {}", item.x, item.y, rgbText(item.colour), wide_to_utf8(item.text));
  }
  return "?";
}

std::string listText(const platform::DisplayList& list) {
  std::string text;
  for (const platform::DisplayItem& item : list) text += itemLine(item) + "\n";
  return text;
}

fs::path goldenPath(const std::string& state) { return fs::path(__FILE__).parent_path() / "data" / ("paint_" + state + ".txt"); }

struct GoldenRow {
  const char* name;
  void (*setup)();
};

class GoldenPaintTest : public PaintTest, public ::testing::WithParamInterface<GoldenRow> {};

TEST_P(GoldenPaintTest, DrawsTheRecordedList) {
  GetParam().setup();
  openWindow();
  const std::string actual = listText(paint());
  const fs::path golden = goldenPath(GetParam().name);
  const char* update = std::getenv("TARVELON_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    writeFile(golden, actual);
    GTEST_SKIP() << "rewrote " << golden;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with TARVELON_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, readFile(golden));
}

INSTANTIATE_TEST_SUITE_P(States, GoldenPaintTest,
                         ::testing::Values(GoldenRow{"fresh", [] {}}, GoldenRow{"busy", &setBusyState},
                                           GoldenRow{"error", [] {
                                                       gf_setStatus("hidden by the error", false);
                                                       gf_setError("SimConnect_Open failed");
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- conditional colours ----

struct TextIs {
  int x, y;
  std::wstring text;
  COLORREF colour;
};
struct NoTextAt {
  int x, y;  // x -1: anywhere on the row
};
struct FillIs {
  RECT rect;
  COLORREF colour;
};
using Probe = std::variant<TextIs, NoTextAt, FillIs>;

struct ColourRow {
  const char* name;
  std::function<void()> setup;
  Probe probe;
};

void checkProbe(const platform::DisplayList& list, const Probe& probe) {
  if (const auto* p = std::get_if<TextIs>(&probe)) {
    const auto texts = textsAt(list, p->x, p->y);
    ASSERT_EQ(texts.size(), 1U) << "texts at " << p->x << "," << p->y;
    EXPECT_EQ(texts[0].text, p->text);
    EXPECT_EQ(rgbText(texts[0].colour), rgbText(p->colour));
  } else if (const auto* n = std::get_if<NoTextAt>(&probe)) {
    for (const PaintedText& t : paintedTexts(list))
      EXPECT_FALSE(t.y == n->y && (n->x < 0 || t.x == n->x)) << "drawn: " << wide_to_utf8(t.text);
  } else {
    const auto& f = std::get<FillIs>(probe);
    const auto fill = std::find_if(list.begin(), list.end(), [&](const platform::DisplayItem& item) {
      return item.kind == platform::DisplayItem::Kind::Fill && item.rect.left == f.rect.left &&
             item.rect.top == f.rect.top && item.rect.right == f.rect.right && item.rect.bottom == f.rect.bottom;
    });
    ASSERT_NE(fill, list.end());
    EXPECT_EQ(rgbText(fill->colour), rgbText(f.colour));
  }
}

class ColourTest : public PaintTest, public ::testing::WithParamInterface<ColourRow> {};

TEST_P(ColourTest, PaintsAsTheStateSays) {
  openWindow();
  GetParam().setup();
  checkProbe(paint(), GetParam().probe);
}

std::string name(const ::testing::TestParamInfo<ColourRow>& info) { return info.param.name; }

MainWindow& w() { return g_mainWindow; }
void simUp() {
  w().simConnected = true;
  setText(&MainWindow::simVersionText, "MSFS 2020");
}
void rtUp(ReaderIndicator traffic, ReaderIndicator qnh) {
  w().waitingForLink = false;
  w().rtLinkUp = true;
  w().trafficIndicator = traffic;
  w().qnhIndicator = qnh;
  setText(&MainWindow::rtEditionText, "RT standard");
}
constexpr ReaderIndicator kOn = ReaderIndicator::Receiving;
constexpr ReaderIndicator kSilent = ReaderIndicator::Silent;
constexpr ReaderIndicator kOff = ReaderIndicator::Off;
const RECT kSimFill{397, 30, 426, 113};
const RECT kRtFill{425, 30, 454, 113};

INSTANTIATE_TEST_SUITE_P(
    StatusBand, ColourTest,
    ::testing::Values(
        ColourRow{"SimDownRed", [] {}, FillIs{kSimFill, kRed}},
        ColourRow{"SimDownShowsMsfs", [] {}, TextIs{5, 35, L"MSFS", kLime}},
        ColourRow{"SimDownNoTitle", [] { setText(&MainWindow::userTitle, "C172"); }, NoTextAt{5, 63}},
        ColourRow{"SimUpNoFlightYellow",
                  [] {
                    simUp();
                    setText(&MainWindow::userTitle, "C172");
                  },
                  FillIs{kSimFill, kYellow}},
        ColourRow{"SimFlyingWithoutTitleYellow",
                  [] {
                    simUp();
                    w().flightRunningShown = true;
                  },
                  TextIs{5, 35, L"MSFS 2020", kYellow}},
        ColourRow{"SimFlyingWithTitleGreen",
                  [] {
                    simUp();
                    w().flightRunningShown = true;
                    setText(&MainWindow::userTitle, "C172");
                  },
                  FillIs{kSimFill, kLime}},
        ColourRow{"UserStandFollowsTheVersion",
                  [] {
                    simUp();
                    setText(&MainWindow::userStand, "B12");
                  },
                  TextIs{5, 35, L"MSFS 2020, user stand B12", kYellow}},
        ColourRow{"UnknownModelTitleYellow",
                  [] {
                    simUp();
                    w().flightRunningShown = true;
                    w().userModelKnown = false;
                    setText(&MainWindow::userTitle, "C172");
                  },
                  TextIs{5, 63, L"C172", kYellow}},
        ColourRow{"LiveriesZeroRed", [] {}, TextIs{5, 91, L"# liveries: ...", kRed}},
        ColourRow{"LiveriesCounted", [] { w().liveryCount = 12; }, TextIs{5, 91, L"# liveries: 12", kLime}},
        ColourRow{"SimaddonZeroYellow", [] {}, TextIs{141, 91, L"# simaddon: ...", kYellow}},
        ColourRow{"ThirdpartyCounted", [] { w().thirdpartyCount = 7; }, TextIs{278, 91, L"# thirdp: 7", kLime}},
        ColourRow{"RtWaitingBlack", [] { w().rtLinkUp = true; }, FillIs{kRtFill, kBlack}},
        ColourRow{"RtDownRed", [] { w().waitingForLink = false; }, FillIs{kRtFill, kRed}},
        ColourRow{"RtTrafficReceivingGreen", [] { rtUp(kOn, kOn); }, FillIs{kRtFill, kLime}},
        ColourRow{"RtTrafficSilentYellow", [] { rtUp(kSilent, kOn); }, FillIs{kRtFill, kYellow}},
        ColourRow{"RtTrafficOffYellow", [] { rtUp(kOff, kOn); }, FillIs{kRtFill, kYellow}},
        ColourRow{"EditionYellowUnlessReceiving", [] { rtUp(kSilent, kOn); }, TextIs{458, 35, L"RT standard", kYellow}},
        ColourRow{"WeatherGreenWhileReceiving", [] { rtUp(kOff, kOn); }, TextIs{458, 63, L"Weather", kLime}},
        ColourRow{"WeatherAbsentWhenOff", [] { rtUp(kOn, kOff); }, NoTextAt{458, 63}},
        ColourRow{"TrafficYellowWhenSilent", [] { rtUp(kSilent, kOff); }, TextIs{458, 91, L"Traffic", kYellow}},
        ColourRow{"TrafficAbsentWhenOff", [] { rtUp(kOff, kOn); }, NoTextAt{458, 91}},
        ColourRow{"QnhShown",
                  [] {
                    rtUp(kOn, kSilent);
                    w().qnhShown = 1013;
                  },
                  TextIs{642, 63, L"qnh: 1013", kLime}},
        ColourRow{"QnhZeroDrawsAnEmptyText", [] { rtUp(kOn, kOn); }, TextIs{642, 63, L"", kLime}},
        ColourRow{"QnhReaderOffNoQnh",
                  [] {
                    rtUp(kOn, kOff);
                    w().qnhShown = 1013;
                  },
                  NoTextAt{642, 63}},
        ColourRow{"LiveCountWhileTrafficSilent",
                  [] {
                    rtUp(kSilent, kOff);
                    w().liveCount = 7;
                  },
                  TextIs{642, 91, L"live:   7", kLime}},
        ColourRow{"NoLiveCountWhileLinkDown", [] { w().trafficIndicator = kOn; }, NoTextAt{642, 91}}),
    name);

void apfRead() { g_apfRead = true; }

INSTANTIATE_TEST_SUITE_P(
    ControlLabels, ColourTest,
    ::testing::Values(
        ColourRow{"ScanLiveriesSetYellow", [] { SCAN_LIVERIES.setValue(true); },
                  TextIs{25, 147, L"Scan for liveries", kYellow}},
        ColourRow{"ScanAirportsClearBlack", [] { SCAN_AIRPORTS.setValue(false); },
                  TextIs{25, 175, L"Scan for addon airports", kBlack}},
        ColourRow{"GuidChangesClearYellow", [] { GUID_CHANGES.setValue(false); },
                  TextIs{768, 203, L"GUID changes", kYellow}},
        ColourRow{"GuidChangesSetBlack", [] { GUID_CHANGES.setValue(true); }, TextIs{768, 203, L"GUID changes", kBlack}},
        ColourRow{"VandrelSetYellow", [] { VANDREL.setValue(true); }, TextIs{672, 203, L"Vandrel", kYellow}},
        ColourRow{"LightAircraftEnabledBlack", [] {}, TextIs{343, 203, L"Light aircraft", kBlack}},
        ColourRow{"HelicoptersDisabledGrey", [] { EnableWindow(HELICOPTERS.hwnd(), FALSE); },
                  TextIs{450, 203, L"Helicopters", kGrey}},
        ColourRow{"FighterJetsWithoutControlGrey", [] { HIGH_PERF_AIRCRAFT.setHwnd(nullptr); },
                  TextIs{556, 203, L"FighterJets", kGrey}},
        ColourRow{"AboveHeightGreyWithoutAutoRange", [] { AUTO_RANGE.setValue(false); }, TextIs{430, 231, L"Ah:", kGrey}},
        ColourRow{"AboveHeightBlackWithAutoRange", [] { AUTO_RANGE.setValue(true); }, TextIs{536, 231, L"ft", kBlack}},
        ColourRow{"AirOnlySetYellow", [] { AIRBORNE_ONLY.setValue(true); }, TextIs{592, 231, L"AirOnly", kYellow}},
        ColourRow{"StraightPushBacksClearGrey", [] { STRAIGHT_PBS_ONLY.setValue(false); },
                  TextIs{672, 315, L"Straight push backs only", kGrey}},
        ColourRow{"AirportParkingYellowWhileUpdating", [] { g_staticUpdateRunning = true; },
                  TextIs{5, 315, L"Airport parking", kYellow}},
        ColourRow{"MaxParkBothZeroRed",
                  [] {
                    MAX_PARK_SEL.setValue(0);
                    MAX_LIVE_SEL.setValue(0);
                  },
                  TextIs{171, 315, L"Max park (static+live):", kRed}},
        ColourRow{"MaxLiveBothZeroRed",
                  [] {
                    MAX_PARK_SEL.setValue(0);
                    MAX_LIVE_SEL.setValue(0);
                  },
                  TextIs{401, 315, L"Max live (park incl):", kRed}},
        ColourRow{"MaxParkZeroAloneYellow",
                  [] {
                    MAX_PARK_SEL.setValue(0);
                    MAX_LIVE_SEL.setValue(20);
                  },
                  TextIs{171, 315, L"Max park (static+live):", kYellow}},
        ColourRow{"MaxLiveBlackWhenOnlyParkIsZero",
                  [] {
                    MAX_PARK_SEL.setValue(0);
                    MAX_LIVE_SEL.setValue(20);
                  },
                  TextIs{401, 315, L"Max live (park incl):", kBlack}},
        ColourRow{"IloSetYellow", [] { INITIAL_LOAD_ONLY.setValue(true); }, TextIs{25, 371, L"ILO", kYellow}},
        ColourRow{"RenewalWithIlo",
                  [] {
                    apfRead();
                    INITIAL_LOAD_ONLY.setValue(true);
                  },
                  TextIs{5, 343, L"(no next ... )", kBlack}},
        ColourRow{"RenewalAtZeroAbsent", [] { apfRead(); }, NoTextAt{5, 343}},
        ColourRow{"RenewalAtOne",
                  [] {
                    apfRead();
                    w().renewalMinutes = 1;
                  },
                  TextIs{5, 343, L"(next in 1 min)", kBlack}},
        ColourRow{"RenewalAtNineteen",
                  [] {
                    apfRead();
                    w().renewalMinutes = 19;
                  },
                  TextIs{5, 343, L"(next in 19 min)", kBlack}},
        ColourRow{"RenewalAtTwentyAbsent",
                  [] {
                    apfRead();
                    w().renewalMinutes = 20;
                  },
                  NoTextAt{5, 343}},
        ColourRow{"RenewalAbsentWhileUpdating",
                  [] {
                    apfRead();
                    w().renewalMinutes = 5;
                    g_staticUpdateRunning = true;
                  },
                  NoTextAt{5, 343}},
        ColourRow{"RenewalAbsentBeforeTheFileIsRead", [] { w().renewalMinutes = 5; }, NoTextAt{5, 343}},
        ColourRow{"CsOidAnswerWithItsCallsign",
                  [] {
                    CALLSIGN_2_OBJECTID.setValue("DLH4AB");
                    setText(&MainWindow::csOidAnswer, "0x1A2B");
                  },
                  TextIs{476, 259, L"0x1A2B", kBlack}},
        ColourRow{"CsOidAnswerWithoutCallsignAbsent", [] { setText(&MainWindow::csOidAnswer, "0x1A2B"); },
                  NoTextAt{476, 259}},
        ColourRow{"TbloReminderWhileReady", [] { g_tbloReady = 1; },
                  TextIs{303, 175, L"\u2190 mail tblo.zip to airports@tarvelon.example", kRed}},
        ColourRow{"TbloReminderAbsentOtherwise", [] {}, NoTextAt{303, 175}}),
    name);

void parkAirport(bool ok) {
  setText(&MainWindow::parkAirportText, "EDDF");
  setText(&MainWindow::parkAirportName, "Frankfurt");
  setText(&MainWindow::parkAirportInfo, "stock");
  w().parkAirportOk = ok;
}

INSTANTIATE_TEST_SUITE_P(
    AirportBand, ColourTest,
    ::testing::Values(
        ColourRow{"EmptyTextDrawsNothingFirstLine", [] { w().parkAirportOk = true; }, NoTextAt{-1, 399}},
        ColourRow{"EmptyTextDrawsNothingSecondLine", [] { w().parkAirportOk = true; }, NoTextAt{-1, 427}},
        ColourRow{"NotOkYellow", [] { parkAirport(false); }, TextIs{5, 399, L"EDDF", kYellow}},
        ColourRow{"NotOkNothingMore", [] { parkAirport(false); }, NoTextAt{-1, 427}},
        ColourRow{"OkGreen", [] { parkAirport(true); }, TextIs{5, 399, L"EDDF", kLime}},
        ColourRow{"NameInfoHandmadeAndWeek",
                  [] {
                    parkAirport(true);
                    w().handmadeFlag = true;
                    g_rtTrafficWeek = 14;
                  },
                  TextIs{90, 399, L" Frankfurt, stock (h), wk=14", kLime}},
        ColourRow{"SoftAndWeekPasses",
                  [] {
                    parkAirport(true);
                    w().softPassUsed = true;
                    w().weekPassUsed = true;
                  },
                  TextIs{370, 399, L"*WS*", kLime}},
        ColourRow{"SoftPassOnly",
                  [] {
                    parkAirport(true);
                    w().softPassUsed = true;
                  },
                  TextIs{370, 399, L"*S*", kLime}},
        ColourRow{"WeekPassOnly",
                  [] {
                    parkAirport(true);
                    w().weekPassUsed = true;
                  },
                  TextIs{370, 399, L"*W*", kLime}},
        ColourRow{"NoPassNoMark", [] { parkAirport(true); }, NoTextAt{370, 399}},
        ColourRow{"ReservedStandOk",
                  [] {
                    parkAirport(true);
                    g_mainWindow.reservedStand = "V160";
                    w().reservedStandOk = true;
                  },
                  TextIs{571, 399, L"reserved stand: V160", kLime}},
        ColourRow{"ReservedStandNotOkRed",
                  [] {
                    parkAirport(true);
                    g_mainWindow.reservedStand = "V160";
                  },
                  TextIs{571, 399, L"reserved stand: V160", kRed}},
        ColourRow{"NoReservedStand", [] { parkAirport(true); }, NoTextAt{571, 399}},
        ColourRow{"UpdatesPadded", [] { parkAirport(true); }, TextIs{748, 399, L"# updates:    0", kLime}},
        ColourRow{"StandsPadded", [] { parkAirport(true); }, TextIs{5, 427, L"# stands:   0", kLime}},
        ColourRow{"MaxParkZeroNoMaxParkLive", [] { parkAirport(true); }, TextIs{708, 427, L"no max park live", kLime}},
        ColourRow{"MaxParkZeroNoStatic", [] { parkAirport(true); }, NoTextAt{430, 427}},
        ColourRow{"MaxParkWithPercent",
                  [] {
                    parkAirport(true);
                    w().maxPark = 120;
                    w().maxParkPercent = 38;
                  },
                  TextIs{708, 427, L"max park: 120 (=38 %)", kLime}},
        ColourRow{"CandidatesYellow",
                  [] {
                    parkAirport(true);
                    w().maxPark = 5;
                    w().candidateCount = 17;
                  },
                  TextIs{500, 427, L" (17)", kYellow}},
        ColourRow{"WholeLiveFit",
                  [] {
                    parkAirport(true);
                    w().averageFitLive = 3.0F;
                  },
                  TextIs{249, 427, L"average fit: 3", kLime}},
        ColourRow{"DecimalLiveFit",
                  [] {
                    parkAirport(true);
                    w().averageFitLive = 2.5F;
                  },
                  TextIs{249, 427, L"average fit: 2.5", kLime}},
        ColourRow{"StaticFit",
                  [] {
                    parkAirport(true);
                    w().maxPark = 5;
                    w().averageFitStatic = 1.5F;
                  },
                  TextIs{571, 427, L"average fit: 1.5", kLime}},
        ColourRow{"StaticFitHiddenAfterTheWeekPass",
                  [] {
                    parkAirport(true);
                    w().maxPark = 5;
                    w().weekPassUsed = true;
                    w().averageFitStatic = 1.5F;
                  },
                  NoTextAt{571, 427}},
        ColourRow{"ErrorHidesStatusRed",
                  [] {
                    gf_setStatus("status", false);
                    gf_setError("broken");
                  },
                  FillIs{RECT{0, 448, 880, 477}, kRed}},
        ColourRow{"ErrorTextYellow", [] { gf_setError("broken"); }, TextIs{3, 455, L"broken", kYellow}},
        ColourRow{"StatusTextYellowOnGreen", [] { gf_setStatus("working", false); },
                  TextIs{3, 455, L"working", kYellow}}),
    name);

// ---- text ----

TEST_F(PaintTest, InvalidUtf8DrawsNothingAndLogsOncePerRun) {
  openWindow();
  w().simConnected = true;
  setText(&MainWindow::userTitle, "\xC3\x28");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(textsAt(paint(), 5, 63).empty());
  const std::string line = "TextOut utf8  to wide failed for '";
  auto count = [&] {
    const std::string log = logText();
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1) << logText();
  EXPECT_NE(logText().find("': utf8_to_wide: invalid UTF-8"), std::string::npos);
  gf_forgetTextOutFailures();  // a new run
  paint();
  EXPECT_EQ(count(), 2);
}

// Every text ends before whatever is drawn next on its row: the next text or an indicator fill.
TEST_F(PaintTest, TextsEndBeforeTheNextItemOnTheirRow) {
  setBusyState();
  // The folder and livery counts may reach five digits; the airport band's counts keep to their padded three.
  for (auto* count : {&w().liveryCount, &w().simaddonCount, &w().thirdpartyCount}) count->store(99999);
  for (auto* count : {&w().standCount, &w().parkedLiveCount, &w().staticCount}) count->store(999);
  w().updateCount = 9999;
  w().maxPark = 9999;
  w().maxParkPercent = 100;
  SCAN_AIRPORTS.setValue(true);
  openWindow();
  const platform::DisplayList list = paint();
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const auto texts = paintedTexts(list);
  for (const PaintedText& t : texts) {
    if (t.text.empty()) continue;
    LONG next = 880;
    for (const PaintedText& other : texts)
      if (other.y == t.y && other.x > t.x) next = std::min<LONG>(next, other.x);
    for (const platform::DisplayItem& item : list)
      if (item.kind == platform::DisplayItem::Kind::Fill && item.rect.left > t.x && item.rect.top <= t.y &&
          item.rect.bottom > t.y)
        next = std::min(next, item.rect.left);
    // The tblo reminder points at the button at 652.
    if (t.text.starts_with(L"\u2190")) next = std::min<LONG>(next, 652);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, t.text.c_str(), static_cast<int>(t.text.size()), &size));
    EXPECT_LT(t.x + size.cx, next) << wide_to_utf8(t.text) << " at " << t.x << "," << t.y;
  }
  DeleteDC(dc);
}

// ---- the status line ----

// The longest texts of the status line, with names and paths as long as a Windows user meets them (an account
// name of 20 letters, the most Windows allows): each ends inside the window, whole, or cut after its advice with
// the mark that a click shows all of it.
TEST_F(PaintTest, LongestStatusTextsEndInsideTheWindowWithTheirAdvice) {
  const std::string keyFile = R"(C:\Users\ABCDEFGHIJKLMNOPQRST\AppData\Roaming\Tarvelon\datakey)";
  const std::string programFolder = R"(C:\Users\ABCDEFGHIJKLMNOPQRST\Desktop\tarvelon-11.14.0)";
  struct Row {
    const char* name;
    std::string text;
    bool error;
    std::string shown;  // what the line shows before the cut mark; "" = the whole text
  };
  const std::string sharedKey = fmt::format("No data key: others may read the key file; {}:",
                                            platform::kOwnerOnlyAdviceWindows);
  // A program folder of 215 characters below a short one, as Windows' own error shows it.
  const std::string folderTooLong =
      lf_folderTooLong(fs::path(R"(C:\D\)" + std::string(210, 'x')), 260).value_or("not refused");
  const std::string packagesGone =
      "151: Packages folder not found. Type the full path to your Community folder above, then press Enter. Missing: "
      "C:\\Users\\J\u00fcrgen\\AppData\\Local\\Packages\\Microsoft.FlightSimulator_8wekyb3d8bbwe\\LocalCache\\Packages";
  const std::string otherDll =
      "99: SimConnect.dll belongs to another simulator version: it has no SimConnect_GetLastSentPacketID;";
  const Row rows[] = {
      {"no liveries found", "143: Automatic scan has not found any liveries, choose a different selection, or switch "
                            "off automatic and set lfolder parameter(-s)", true, ""},
      {"no AI packages found", "43: Automatic scan has not found any AI packages, choose a different selection (or go "
                               "to Manual mode, see Manual 5.2)", true, ""},
      {"no install path", "150: No install path detected. Type the full path to your Community folder above, then "
                          "press Enter", true, ""},
      {"install path not UTF-8", "152: Saved install path is not UTF-8 text. Type the full path to your Community "
                                 "folder above, then press Enter", true, ""},
      {"packages folder gone", packagesGone, true, packagesGone.substr(0, packagesGone.find(" Missing: "))},
      {"no data key", "No data key: put the key's 64 hex digits into " + keyFile, true, ""},
      {"data key of other files", "The data key does not fit the data files; check the key in " + keyFile, true, ""},
      {"no download at the built address", "Data files missing: downloading https://downloads.tarvelon.example/"
                                           "downloads/versions.json failed: Couldn't resolve host name", true, ""},
      {"shared key file", sharedKey + " " + keyFile, true, sharedKey},
      {"SimConnect.dll of another version", otherDll + " program folder " + programFolder, true, otherDll},
      {"SimConnect.dll without a library it needs",
       "99: " + std::string(platform::kNeedsMissingLibrary) + "; program folder " + programFolder, true,
       "99: " + std::string(platform::kNeedsMissingLibrary) + ";"},
      {"SimConnect.dll of 32 bits",
       "99: " + std::string(platform::kNotX64) + "; program folder " + programFolder, true,
       "99: " + std::string(platform::kNotX64) + ";"},
      {"program folder too long", "42: " + folderTooLong, true,
       "42: " + folderTooLong.substr(0, folderTooLong.find(" Windows cannot"))},
      {"status text", "If you want to make this choice effective, you must start a Scan for liveries", false, ""},
  };
  openWindow();
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    resetDisplay();
    if (row.error)
      gf_setError(row.text);
    else
      gf_setStatus(row.text, false);
    const std::vector<PaintedText> line = textsAt(paint(), g_statusTextLeft, 455);
    ASSERT_EQ(line.size(), 1u);
    const std::wstring& painted = line.front().text;
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, painted.c_str(), static_cast<int>(painted.size()), &size));
    EXPECT_LE(g_statusTextLeft + size.cx, g_statusTextRight) << wide_to_utf8(painted);
    if (row.shown.empty()) {
      EXPECT_EQ(wide_to_utf8(painted), row.text);
      EXPECT_EQ(gf_statusLineCutText(), "");
    } else {
      EXPECT_TRUE(painted.starts_with(utf8_to_wide(row.shown))) << wide_to_utf8(painted);
      EXPECT_TRUE(painted.ends_with(utf8_to_wide(g_statusCutMark))) << wide_to_utf8(painted);
      EXPECT_EQ(gf_statusLineCutText(), row.text);
    }
  }
  DeleteDC(dc);
}

// A cut text comes whole in a message box on a click on the line; a click elsewhere, or on a line that shows
// all of its text, opens nothing.
TEST_F(PaintTest, ClickOnACutStatusLineShowsTheWholeText) {
  const std::string whole = "No data key: others may read the key file; make it readable by its owner only: " +
                            std::string(60, 'x') + R"(\Tarvelon\datakey)";
  struct Row {
    const char* name;
    std::string text;
    int x;
    int y;
    bool shown;
  };
  const Row rows[] = {
      {"cut text, click on the line", whole, 400, 460, true},
      {"cut text, click on the airport band above it", whole, 400, 440, false},
      {"text that fits, click on the line", "Waiting for RealTraffic to connect to Tarvelon ...", 400, 460, false},
  };
  openWindow();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    resetDisplay();
    gf_setError(row.text);
    paint();
    platform::clearMessageBoxes();
    ASSERT_TRUE(platform::clickAt(row.x, row.y));
    ASSERT_TRUE(platform::pumpUntilIdle());
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxes();
    ASSERT_EQ(boxes.size(), row.shown ? 1u : 0u);
    if (row.shown) {
      EXPECT_EQ(wide_to_utf8(boxes.front().text), whole);
    }
  }
}

// ---- the window image ----

TEST_F(PaintTest, WindowImageHasTheBandColoursAndWhiteLines) {
  const fs::path png = dir() / "window.png";
  EnvGuard env("TARVELON_WINDOW_PNG", png.string().c_str());
  setBusyState();
  w().trafficIndicator = ReaderIndicator::Silent;
  openWindow();
  paint();
  gf_writeWindowPngNow();
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  auto pixelAt = [&](int x, int y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    return row[x] & 0xFFFFFF;
  };
  for (const WindowSample& s : kBusyWindowSamples) EXPECT_EQ(hexRgb(pixelAt(s.x, s.y)), hexRgb(s.rgb)) << s.name;
  cairo_surface_destroy(image);
}

}  // namespace
}  // namespace qor::test
