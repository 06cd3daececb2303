// Double-buffered GDI painting into a window surface: pixels, display list and object bookkeeping.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/gdi_internal.h"
#include "platform/window_surface.h"

namespace {

using platform::DisplayItem;
using platform::DisplayList;
using platform::WindowSurface;

// The window surface and the memory bitmap both take this size, so the single copy at 0,0 covers
// the whole window and display list positions stay equal to the positions in the tables.
constexpr int kWidth = 880;
constexpr int kHeight = 516;

// COLORREF keeps red in its lowest byte, while the surface's pixels are compared with red in the
// highest of three. kLightBlue, RGB(153, 204, 255), is 0xFFCC99 as a COLORREF and 0x99CCFF here.
std::uint32_t rgbOf(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLightBlue = RGB(153, 204, 255);
constexpr COLORREF kLime = RGB(50, 205, 50);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A rectangle's right and bottom edges are exclusive, as FillRect takes them: the title band
// covers rows 0 to 27.
struct Band {
  const char* name;
  RECT rect;
  COLORREF colour;
};
// The bands stack without a gap, each top equal to the bottom before it, from 0 to 516. Row order
// matters: the edge test compares neighbours, and the display list test pairs the first fill with
// the first row, the second with the second and so on.
constexpr Band kBands[] = {
    {"title", {0, 0, 880, 28}, kBlack},        {"status", {0, 28, 880, 112}, kBlack},
    {"controls", {0, 112, 880, 392}, kLightBlue}, {"airport", {0, 392, 880, 448}, kBlack},
    {"statusLine", {0, 448, 880, 476}, kLime},   {"rest", {0, 476, 880, 516}, kRed},
};

// Each line stays inside one band, so that a single background colour is right for the pixel it
// must leave alone.
struct Line {
  const char* name;
  std::vector<POINT> points;
  COLORREF pen;
  POINT drawnLast;  // the last pixel the line covers
  POINT notDrawn;   // its end point, which GDI leaves out
  COLORREF background;
};
// The last drawn pixel depends on the direction: the leftwards line runs from x 300 to 100, so it
// ends at 101 and leaves out 100, where the rightwards row line to 642 ends at 641. The order here
// is also the order in which the display list test expects the line items.
const Line kLines[] = {
    {"rowLine", {{0, 168}, {642, 168}}, kBlack, {641, 168}, {642, 168}, kLightBlue},
    {"vertical", {{700, 150}, {700, 300}}, kBlack, {700, 299}, {700, 300}, kLightBlue},
    {"leftwards", {{300, 500}, {100, 500}}, kWhite, {101, 500}, {100, 500}, kRed},
    {"diagonal", {{20, 410}, {40, 430}}, kYellow, {39, 429}, {40, 430}, kBlack},
    // The corner of a polyline is drawn: only the final point is left out.
    {"corner", {{760, 200}, {800, 200}, {800, 240}}, kBlack, {800, 239}, {800, 240}, kLightBlue},
};

// The anchor x, y is the top left corner of the text's box, not its baseline.
struct Text {
  const char* name;
  int x, y;
  const wchar_t* text;
  COLORREF colour;
  COLORREF background;
};
// Each text lies in one band, clear of the lines, with room for the 16 rows scanned from y and the
// three rows above it. A text moved closer to a band's edge would have the next band's colour
// counted as ink.
const Text kTexts[] = {
    {"version", 3, 7, L"Version 11.14.0", kLime, kBlack},
    {"label", 25, 147, L"Scan for liveries", kBlack, kLightBlue},
    {"warning", 5, 91, L"# liveries: ...", kRed, kBlack},
    {"status", 3, 455, L"Connected to the simulator", kYellow, kLime},
    {"nonAscii", 430, 399, L"qf: 0.8 \u00b0 \u00e9", kLime, kBlack},
};

// Paints the way the status window does: a memory bitmap, then one copy to the window.
class PaintTest : public ::testing::Test {
 protected:
  // Paints the whole scene before each test and checks every step. ASSERT is used where the later
  // calls would be meaningless without the handle; EXPECT lets the rest of the painting go on.
  void SetUp() override {
    HDC windowDc = surface_.beginPaint();
    ASSERT_NE(windowDc, nullptr);
    HDC memory = CreateCompatibleDC(windowDc);
    ASSERT_NE(memory, nullptr);
    // Made from the window's context on purpose: in GDI a new memory context holds a one-bit
    // bitmap, so a bitmap compatible with that context would be monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, kWidth, kHeight);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    ASSERT_NE(oldBitmap, nullptr);
    // Saved after the bitmap is selected, so that restoring later undoes the background mode but
    // keeps the bitmap in the context.
    ASSERT_GT(SaveDC(memory), 0);

    // FillRect uses a brush without selecting it. The brushes are kept until the paint has ended,
    // when nothing should hold them and each deletion must succeed.
    std::vector<HBRUSH> brushes;
    for (const Band& band : kBands) {
      brushes.push_back(CreateSolidBrush(band.colour));
      EXPECT_NE(FillRect(memory, &band.rect, brushes.back()), 0) << band.name;
    }
    for (const Line& line : kLines) {
      HPEN pen = CreatePen(PS_SOLID, 1, line.pen);
      HGDIOBJ oldPen = SelectObject(memory, pen);
      EXPECT_TRUE(Polyline(memory, line.points.data(), static_cast<int>(line.points.size()))) << line.name;
      // The old pen goes back first, because a selected object cannot be deleted.
      SelectObject(memory, oldPen);
      EXPECT_TRUE(DeleteObject(pen));
    }
    // Without this the text boxes would be filled with the background colour, and the search for
    // ink would find the box instead of the glyphs.
    SetBkMode(memory, TRANSPARENT);
    for (const Text& text : kTexts) {
      const COLORREF previous = SetTextColor(memory, text.colour);
      EXPECT_TRUE(TextOutW(memory, text.x, text.y, text.text, static_cast<int>(std::wcslen(text.text))));
      SetTextColor(memory, previous);
    }
    // -1 names the most recently saved state.
    EXPECT_TRUE(RestoreDC(memory, -1));
    EXPECT_TRUE(BitBlt(windowDc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY));
    // The bitmap must leave the context before it can be deleted. Getting it back here also shows
    // that RestoreDC left it selected.
    EXPECT_EQ(SelectObject(memory, oldBitmap), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    // Ends the paint and makes it the one that pixel() and displayList() report; the tests read
    // the surface only after this.
    surface_.endPaint(windowDc);
    for (HBRUSH brush : brushes) EXPECT_TRUE(DeleteObject(brush));
  }

  std::uint32_t at(POINT p) const { return surface_.pixel(p.x, p.y); }

  WindowSurface surface_{kWidth, kHeight};
};

// The probe at right - 1, bottom - 1 is the last pixel inside a band. The probes sit in band
// corners that no line or text in the tables reaches, so a new row placed there would break this
// test.
TEST_F(PaintTest, BandsHaveExactColoursWithRightAndBottomEdgesExclusive) {
  for (const Band& band : kBands) {
    SCOPED_TRACE(band.name);
    const RECT& r = band.rect;
    for (POINT p : {POINT{r.left + 1, r.top + 1}, POINT{r.right - 1, r.bottom - 1}, POINT{r.left, r.bottom - 1}}) {
      EXPECT_EQ(at(p), rgbOf(band.colour)) << p.x << "," << p.y;
    }
  }
  // The title band's last row is 27; row 28 already belongs to the status band, etc.
  for (std::size_t i = 0; i + 1 < std::size(kBands); ++i) {
    // Title and status are both black, so the edge between them cannot be seen in the pixels.
    if (kBands[i].colour == kBands[i + 1].colour) continue;
    EXPECT_EQ(at({600, kBands[i].rect.bottom}), rgbOf(kBands[i + 1].colour)) << kBands[i].name;
  }
}

TEST_F(PaintTest, LinesLeaveOutTheirLastPoint) {
  for (const Line& line : kLines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(at(line.points.front()), rgbOf(line.pen));
    EXPECT_EQ(at(line.drawnLast), rgbOf(line.pen));
    EXPECT_EQ(at(line.notDrawn), rgbOf(line.background));
  }
  EXPECT_EQ(at({800, 200}), rgbOf(kBlack)) << "the corner point of the polyline";
  // The line from (20,410) to (40,430) moves one pixel down for each pixel right, so it passes
  // (30,420).
  EXPECT_EQ(at({30, 420}), rgbOf(kYellow)) << "the middle of the diagonal";
}

TEST_F(PaintTest, TextsStartAtTheirTopLeftAnchor) {
  const int lineHeight = platform::gf_uiFontMetrics().height;
  for (const Text& text : kTexts) {
    SCOPED_TRACE(text.name);
    SIZE extent{};
    // SetUp selects no font, so a fresh context measures with the same default font that painted
    // the text.
    HDC probe = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(GetTextExtentPoint32W(probe, text.text, static_cast<int>(std::wcslen(text.text)), &extent));
    DeleteDC(probe);
    ASSERT_GT(extent.cx, 0);
    int inked = 0;
    // Starts at the right edge of the surface, so a text without ink also fails the check on its
    // first glyph.
    int leftmost = kWidth;
    for (int y = text.y; y < text.y + 16; ++y) {
      for (int x = text.x; x < text.x + extent.cx; ++x) {
        // Every pixel that differs from the background counts, blended glyph edges included.
        if (surface_.pixel(x, y) != rgbOf(text.background)) {
          ++inked;
          leftmost = std::min(leftmost, x);
        }
      }
    }
    EXPECT_GT(inked, 10);
    EXPECT_LT(leftmost, text.x + 4) << "the first glyph begins at x";
    // The ink count would also be met by blended pixels alone. This scan asks for at least one
    // pixel of the exact text colour and stops at the first.
    bool exactColour = false;
    for (int y = text.y; y < text.y + lineHeight && !exactColour; ++y)
      for (int x = text.x; x < text.x + extent.cx && !exactColour; ++x)
        exactColour = surface_.pixel(x, y) == rgbOf(text.colour);
    EXPECT_TRUE(exactColour) << "glyph stems are drawn in the text colour itself";
    // Looks at the three rows above the anchor, from two pixels left of it: rows 4 to 6 from x 1
    // for the version text at (3,7). Ink there would mean that y was not taken as the top of the
    // text. ASSERT stops at the first stray pixel instead of reporting each one.
    for (int y = text.y - 3; y < text.y; ++y)
      for (int x = text.x - 2; x < text.x + extent.cx; ++x)
        ASSERT_EQ(surface_.pixel(x, y), rgbOf(text.background)) << "ink above y at " << x << "," << y;
  }
}

TEST_F(PaintTest, DisplayListHoldsEveryTextWithItsPositionAndColour) {
  const DisplayList list = surface_.displayList();
  ASSERT_FALSE(list.empty());
  // The copy to the window comes first in the list, ahead of the items it brought along from the
  // memory bitmap.
  EXPECT_EQ(list.front().kind, DisplayItem::Kind::Blit);
  EXPECT_EQ(list.front().rect.right, kWidth);
  EXPECT_EQ(list.front().rect.bottom, kHeight);
  for (const Text& text : kTexts) {
    SCOPED_TRACE(text.name);
    int found = 0;
    for (const DisplayItem& item : list) {
      // The text must match exactly and be found once: an item lost in the copy gives 0, one
      // recorded twice gives 2.
      if (item.kind == DisplayItem::Kind::Text && item.text == text.text) {
        ++found;
        EXPECT_EQ(item.x, text.x);
        EXPECT_EQ(item.y, text.y);
        EXPECT_EQ(item.colour, text.colour);
      }
    }
    EXPECT_EQ(found, 1);
  }
  int fills = 0;
  int lines = 0;
  for (const DisplayItem& item : list) {
    if (item.kind == DisplayItem::Kind::Fill) {
      // Fills are expected in the order they were painted, so a running index finds the band for
      // each; lines work the same way below.
      const Band& band = kBands[fills++];
      EXPECT_EQ(item.colour, band.colour) << band.name;
      EXPECT_EQ(item.rect.top, band.rect.top) << band.name;
      EXPECT_EQ(item.rect.bottom, band.rect.bottom) << band.name;
    }
    if (item.kind == DisplayItem::Kind::Line) {
      EXPECT_EQ(item.points.size(), kLines[lines].points.size()) << kLines[lines].name;
      EXPECT_EQ(item.colour, kLines[lines].pen) << kLines[lines].name;
      ++lines;
    }
  }
  EXPECT_EQ(fills, static_cast<int>(std::size(kBands)));
  EXPECT_EQ(lines, static_cast<int>(std::size(kLines)));
}

// A paint is recorded aside until endPaint, which then replaces the old list instead of adding to
// it: the scene's one copy, six fills, five lines and five texts give way to a single fill.
TEST_F(PaintTest, AnUnfinishedPaintLeavesTheLastCompleteOne) {
  const DisplayList before = surface_.displayList();
  HDC dc = surface_.beginPaint();
  RECT r{0, 0, 10, 10};
  FillRect(dc, &r, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(surface_.displayList().size(), before.size());
  surface_.endPaint(dc);
  ASSERT_EQ(surface_.displayList().size(), 1u);
  EXPECT_EQ(surface_.displayList()[0].kind, DisplayItem::Kind::Fill);
}

// Small paints on a fresh surface for the single calls.
class GdiCallTest : public ::testing::Test {
 protected:
  // The paint stays open for the body of the test, which either works on the context alone or
  // calls finish() before it reads the surface.
  void SetUp() override { dc_ = surface_.beginPaint(); }
  void TearDown() override {
    // Ends the paint for tests that never called finish().
    if (dc_) surface_.endPaint(dc_);
  }
  // Publishes the paint so that its pixels and display list can be read. Clearing dc_ keeps
  // TearDown from ending the same paint twice, and no drawing call may follow.
  void finish() {
    surface_.endPaint(dc_);
    dc_ = nullptr;
  }
  WindowSurface surface_{200, 100};
  HDC dc_ = nullptr;
};

// Each setter hands back the value it replaced, so the first call on a new context reveals the
// default: black text, opaque mode and a white background. A null context gives CLR_INVALID
// instead of a colour.
TEST_F(GdiCallTest, SetTextColorAndSetBkModeReturnThePreviousValue) {
  EXPECT_EQ(GetTextColor(dc_), kBlack);
  EXPECT_EQ(SetTextColor(dc_, kRed), kBlack);
  EXPECT_EQ(SetTextColor(dc_, kLime), kRed);
  EXPECT_EQ(GetTextColor(dc_), kLime);
  EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc_, OPAQUE), TRANSPARENT);
  EXPECT_EQ(SetBkColor(dc_, kYellow), kWhite);
  EXPECT_EQ(SetTextColor(nullptr, kRed), CLR_INVALID);
}

// Relies on the default opaque mode, so the mode is never set. The black fill beforehand makes the
// edge of the yellow box visible.
TEST_F(GdiCallTest, OpaqueTextFillsItsBoxWithTheBackgroundColour) {
  RECT all{0, 0, 200, 100};
  FillRect(dc_, &all, GetStockObject(BLACK_BRUSH));
  SetBkColor(dc_, kYellow);
  TextOutW(dc_, 10, 10, L"ii", 2);
  finish();
  SIZE extent{};
  // dc_ is no longer usable after finish(), so the text is measured in a context of its own.
  HDC probe = CreateCompatibleDC(nullptr);
  GetTextExtentPoint32W(probe, L"ii", 2, &extent);
  DeleteDC(probe);
  EXPECT_EQ(surface_.pixel(10, 10), rgbOf(kYellow));
  // The box is half open like a rectangle: its last column is 10 + cx - 1, and column 10 + cx is
  // still black.
  EXPECT_EQ(surface_.pixel(10 + extent.cx - 1, 10 + extent.cy - 1), rgbOf(kYellow));
  EXPECT_EQ(surface_.pixel(10 + extent.cx, 10), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(10, 9), rgbOf(kBlack));
}

// Right and bottom are exclusive for the outline too: a rectangle from (10,10) to (20,15) has its
// last outlined pixel at (19,14), and column 20 and row 15 keep the white of the new surface.
TEST_F(GdiCallTest, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  HBRUSH brush = CreateSolidBrush(kLime);
  HGDIOBJ oldBrush = SelectObject(dc_, brush);
  EXPECT_TRUE(Rectangle(dc_, 10, 10, 20, 15));
  SelectObject(dc_, oldBrush);
  EXPECT_TRUE(DeleteObject(brush));
  finish();
  EXPECT_EQ(surface_.pixel(10, 10), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(19, 14), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(15, 12), rgbOf(kLime));
  EXPECT_EQ(surface_.pixel(20, 12), rgbOf(kWhite));
  EXPECT_EQ(surface_.pixel(15, 15), rgbOf(kWhite));
}

// LineTo leaves out its end point but moves the current position there, so the second line starts
// at (50,50) and draws the corner that the first left out. Only (50,60) stays white.
TEST_F(GdiCallTest, MoveToAndLineToLeaveOutTheEndPoint) {
  POINT previous{-1, -1};
  EXPECT_TRUE(MoveToEx(dc_, 5, 50, &previous));
  EXPECT_EQ(previous.x, 0);
  EXPECT_TRUE(LineTo(dc_, 50, 50));
  EXPECT_TRUE(LineTo(dc_, 50, 60));
  finish();
  EXPECT_EQ(surface_.pixel(5, 50), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(50, 50), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(50, 59), rgbOf(kBlack));
  EXPECT_EQ(surface_.pixel(50, 60), rgbOf(kWhite));
}

// Source items move by (90,30), from (10,10) to (100,40): the inner fill lands at (110,50), and
// the text at (12,50) lands at (102,80). The straddling fill loses its columns 5 to 9. The outer
// fill lies beyond 60, and the second text begins exactly at the exclusive edge 60, so neither is
// carried over.
TEST_F(GdiCallTest, BlitCarriesTheSourceItemsThatShowThroughItsRectangle) {
  HDC memory = CreateCompatibleDC(dc_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc_, 100, 100);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH red = CreateSolidBrush(kRed);
  const RECT inside{20, 20, 30, 30};
  const RECT outside{70, 70, 80, 80};
  const RECT straddling{5, 35, 15, 45};
  FillRect(memory, &inside, red);
  FillRect(memory, &outside, red);
  FillRect(memory, &straddling, red);
  SetBkMode(memory, TRANSPARENT);
  TextOutW(memory, 12, 50, L"in", 2);
  TextOutW(memory, 60, 20, L"out", 3);
  // Copy the source's (10,10)-(60,60) to the window at (100,40).
  EXPECT_TRUE(BitBlt(dc_, 100, 40, 50, 50, memory, 10, 10, SRCCOPY));
  // The source is taken apart before the paint ends, so what is checked below must have been
  // copied by BitBlt itself.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  DeleteObject(red);
  finish();

  const DisplayList list = surface_.displayList();
  // The copy, two fills and one text.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].kind, DisplayItem::Kind::Blit);
  EXPECT_EQ(list[0].rect.left, 100);
  EXPECT_EQ(list[0].rect.top, 40);
  EXPECT_EQ(list[0].rect.right, 150);
  EXPECT_EQ(list[0].rect.bottom, 90);  // clipped to the 100-pixel-high window
  EXPECT_EQ(list[1].rect.left, 110);
  EXPECT_EQ(list[1].rect.top, 50);
  EXPECT_EQ(list[1].rect.right, 120);
  EXPECT_EQ(list[2].rect.left, 100) << "the straddling fill is cut at the copied area";
  EXPECT_EQ(list[2].rect.right, 105);
  EXPECT_EQ(list[3].kind, DisplayItem::Kind::Text);
  EXPECT_EQ(list[3].text, L"in");
  EXPECT_EQ(list[3].x, 102);
  EXPECT_EQ(list[3].y, 80);
  EXPECT_EQ(surface_.pixel(110, 50), rgbOf(kRed));
  // Source pixel (19,19), just outside the inner fill: black, because a new bitmap starts out
  // black.
  EXPECT_EQ(surface_.pixel(109, 49), rgbOf(kBlack));
}

// An object counts as in use while a context has it selected or a saved state remembers it. The
// steps build on each other: red is selected and saved, lime takes its place, and restoring puts
// red back and frees lime.
TEST(GdiObjects, SelectedObjectsAreNotDeletedAndRestoreDcReselectsSavedOnes) {
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(memory, 10, 10);
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HPEN lime = CreatePen(PS_SOLID, 1, kLime);
  HGDIOBJ stockBitmap = SelectObject(memory, bitmap);
  HGDIOBJ stockPen = SelectObject(memory, red);
  EXPECT_EQ(stockPen, GetStockObject(BLACK_PEN));
  SetTextColor(memory, kYellow);
  // Levels count from 1, and RestoreDC takes the level returned here or -1 for the latest.
  const int level = SaveDC(memory);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(SelectObject(memory, lime), red);
  SetTextColor(memory, kRed);
  EXPECT_FALSE(DeleteObject(red)) << "still held by the saved state";
  EXPECT_FALSE(DeleteObject(lime)) << "selected";
  EXPECT_TRUE(RestoreDC(memory, level));
  EXPECT_EQ(GetTextColor(memory), kYellow);
  EXPECT_TRUE(DeleteObject(lime));
  EXPECT_FALSE(RestoreDC(memory, -1)) << "nothing saved any more";
  // A bitmap lives in one memory context at a time.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  EXPECT_EQ(SelectObject(memory, stockPen), red);
  EXPECT_EQ(SelectObject(memory, stockBitmap), bitmap);
  // Works only now that the first context has let the bitmap go by taking its stock bitmap back.
  EXPECT_NE(SelectObject(other, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(bitmap)) << "its context is gone";
  EXPECT_TRUE(DeleteDC(memory));
  // Reports success although nothing is deleted, so callers may pass stock objects to
  // DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
}

// Handles are used after their object is gone, and each call must report failure through its
// return value: 0, FALSE or null.
TEST(GdiObjects, StaleAndForeignHandlesFailInsteadOfCrashing) {
  HDC memory = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(memory));
  const RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(memory, &r, GetStockObject(BLACK_BRUSH)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TextOutW(memory, 0, 0, L"x", 1));
  EXPECT_FALSE(DeleteDC(memory));
  HBRUSH brush = CreateSolidBrush(kRed);
  ASSERT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  HDC fresh = CreateCompatibleDC(nullptr);
  // The fresh context is valid, so the failure can only come from the deleted brush.
  EXPECT_EQ(SelectObject(fresh, brush), nullptr);
  EXPECT_EQ(GetStockObject(999), nullptr);
  EXPECT_FALSE(BitBlt(fresh, 0, 0, 1, 1, fresh, 0, 0, 0x00EE0086u)) << "only SRCCOPY";
  EXPECT_TRUE(DeleteDC(fresh));
}

TEST(GdiFont, OnePinnedFontWithAboutSixteenPixelLines) {
  EXPECT_EQ(platform::gf_uiFontFamily(), "DejaVu Sans");
  const int height = platform::gf_uiFontMetrics().height;
  EXPECT_GE(height, 14);
  EXPECT_LE(height, 18);
}

// The status window places labels at fixed x slots before the next label or control; the pinned
// font must keep each label inside its slot.
struct Slot {
  const char* name;
  const wchar_t* text;
  int width;
};
// Widths are in pixels. A longer label or another font shows up here before labels overlap in the
// window.
constexpr Slot kTightSlots[] = {
    {"destination", L"Destination:", 80},
    {"maxPark", L"Max park (static+live):", 152},
    {"maxLive", L"Max live (park incl):", 135},
    {"heightAboveGround", L"Height above gnd:", 126},
    {"matchingDepth", L"Max aircraft matching depth", 212},
    {"blockCallsign", L"Block callsign:", 102},
    {"lightAircraft", L"Light aircraft", 87},
    {"range", L"Range:", 50},
    {"radius", L"Radius:", 54},
    {"optional", L"Optional:", 65},
    {"liveXParked", L"Live X parked", 100},
    {"userGround", L"User ground", 86},
};

TEST(GdiFont, StatusWindowLabelsFitTheirSlots) {
  HDC probe = CreateCompatibleDC(nullptr);
  for (const Slot& slot : kTightSlots) {
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(probe, slot.text, static_cast<int>(std::wcslen(slot.text)), &extent));
    // Strictly less, so at least one pixel stays free: the range label may be at most 49 pixels
    // wide in its slot of 50.
    EXPECT_LT(extent.cx, slot.width) << slot.name;
  }
  DeleteDC(probe);
}

}  // namespace
