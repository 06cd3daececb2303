// Figures for the painter: one full repaint of the status window with its controls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/gdi_api.h"
#include "platform/window_surface.h"

namespace {

using platform::ControlVisual;

// Times the composing of a whole 880 by 516 window picture and the drawing of its controls on top.
// The control and text tables are turned into records once, before the timed loop, so an iteration
// pays for drawing and for its own memory bitmap but not for building input. Each pass fills
// bands, draws lines and texts into a memory DC, copies the result to the surface with one BitBlt,
// ends the paint and then passes the controls to the surface. Brushes and pens are shared by all
// passes and deleted after the last.
constexpr int kWidth = 880;
constexpr int kHeight = 516;

// Gives a position and a size, while ControlVisual wants a rectangle of edges; makeControls
// converts between the two.
struct ControlRow {
  ControlVisual::Kind kind;
  int x, y, width, height;
  const wchar_t* text;
};

// The 43 controls of the status window, in creation order.
constexpr ControlRow kControls[] = {
    {ControlVisual::Kind::ComboBox, 5, 114, 105, 80, L"MSFS 2024"},
    {ControlVisual::Kind::Edit, 111, 119, 1200, 16, L"C:\\Users\\pilot\\AppData\\Local\\Packages\\Community"},
    {ControlVisual::Kind::CheckBox, 5, 149, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 217, 149, 12, 12, L""},
    {ControlVisual::Kind::ComboBox, 323, 142, 175, 300, L"AIG"},
    {ControlVisual::Kind::CheckBox, 536, 149, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 748, 149, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 5, 177, 12, 12, L""},
    {ControlVisual::Kind::PushButton, 217, 175, 80, 20, L"tblo.zip"},
    {ControlVisual::Kind::CheckBox, 652, 177, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 748, 177, 12, 12, L""},
    {ControlVisual::Kind::ComboBox, 217, 198, 40, 120, L"4"},
    {ControlVisual::Kind::CheckBox, 323, 205, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 430, 205, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 536, 205, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 652, 205, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 748, 205, 12, 12, L""},
    {ControlVisual::Kind::ComboBox, 217, 226, 50, 200, L"60"},
    {ControlVisual::Kind::CheckBox, 323, 233, 12, 12, L""},
    {ControlVisual::Kind::ComboBox, 455, 226, 70, 230, L"10000"},
    {ControlVisual::Kind::CheckBox, 572, 233, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 217, 289, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 323, 289, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 430, 289, 12, 12, L""},
    {ControlVisual::Kind::Edit, 107, 259, 100, 16, L"BAW123"},
    {ControlVisual::Kind::PushButton, 223, 257, 60, 20, L"Unblock"},
    {ControlVisual::Kind::PushButton, 305, 257, 60, 20, L"cs->oid:"},
    {ControlVisual::Kind::ComboBox, 375, 254, 100, 300, L""},
    {ControlVisual::Kind::PushButton, 576, 257, 60, 20, L"Block"},
    {ControlVisual::Kind::PushButton, 111, 313, 45, 20, L"Now"},
    {ControlVisual::Kind::ComboBox, 323, 310, 55, 144, L"50"},
    {ControlVisual::Kind::ComboBox, 536, 310, 55, 144, L"20"},
    {ControlVisual::Kind::Edit, 217, 343, 50, 16, L"EDDF"},
    {ControlVisual::Kind::ComboBox, 353, 338, 45, 144, L"30"},
    {ControlVisual::Kind::ComboBox, 566, 338, 70, 230, L"2000"},
    {ControlVisual::Kind::CheckBox, 652, 317, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 5, 373, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 71, 373, 12, 12, L""},
    {ControlVisual::Kind::CheckBox, 151, 373, 12, 12, L""},
    {ControlVisual::Kind::ComboBox, 323, 366, 50, 200, L"30"},
    {ControlVisual::Kind::ComboBox, 566, 366, 60, 300, L"24.0"},
    {ControlVisual::Kind::PushButton, 758, 341, 90, 20, L"Re-read"},
    {ControlVisual::Kind::PushButton, 758, 369, 90, 20, L"Flush static"},
};

// The text is a borrowed pointer; makeTexts fills it from string literals, so the rows stay valid
// after it returns.
struct TextRow {
  int x, y;
  const wchar_t* text;
  COLORREF colour;
};

std::vector<ControlVisual> makeControls() {
  std::vector<ControlVisual> controls;
  int i = 0;
  for (const ControlRow& row : kControls) {
    ControlVisual c;
    c.kind = row.kind;
    // RECT takes right and bottom edges, not a size: the first row, 5, 114, 105, 80, becomes 5,
    // 114, 110, 194.
    c.rect = RECT{row.x, row.y, row.x + row.width, row.y + row.height};
    c.text = row.text;
    // The index alone decides the states, whatever the kind: 0, 3, 6 and so on are checked, 0, 5,
    // 10 and so on are disabled, so the controls at 0, 15 and 30 are both.
    c.checked = (i % 3) == 0;
    c.enabled = (i % 5) != 0;
    ++i;
    controls.push_back(std::move(c));
  }
  return controls;
}

// Sixty texts spread over the bands, about as long as the window's labels.
std::vector<TextRow> makeTexts() {
  static const wchar_t* const samples[] = {L"Scan for addon airports", L"Max aircraft matching depth",
                                           L"# liveries: 12345", L"Version 11.14.0", L"Height above gnd:",
                                           L"qf: 0.85", L"live: 123", L"Weather"};
  static const COLORREF colours[] = {RGB(0, 0, 0), RGB(50, 205, 50), RGB(255, 255, 0), RGB(255, 0, 0)};
  std::vector<TextRow> texts;
  for (int i = 0; i < 60; ++i) {
    // Four columns 210 apart and rows 28 apart: i = 59 lands in column 3, row 14, at x 635 and y
    // 399. As 8 is a multiple of 4, a given sample keeps the same column and colour throughout.
    texts.push_back(TextRow{5 + (i % 4) * 210, 7 + (i / 4) * 28, samples[i % 8], colours[i % 4]});
  }
  return texts;
}

void BM_FullRepaint(benchmark::State& state) {
  platform::WindowSurface surface(kWidth, kHeight);
  const std::vector<ControlVisual> controls = makeControls();
  const std::vector<TextRow> texts = makeTexts();
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  HBRUSH lightBlue = CreateSolidBrush(RGB(153, 204, 255));
  HBRUSH lime = CreateSolidBrush(RGB(50, 205, 50));
  HPEN blackPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HPEN whitePen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  // Each band starts where the one above ends, and its index picks the brush in bandBrushes, so
  // the two arrays must keep the same order and length.
  const RECT bands[] = {{0, 0, 880, 28}, {0, 28, 880, 112}, {0, 112, 880, 392}, {0, 392, 880, 448}, {0, 448, 880, 476}};
  const HBRUSH bandBrushes[] = {black, black, lightBlue, black, lime};
  const POINT rowLines[][2] = {{{0, 140}, {880, 140}}, {{0, 168}, {642, 168}}, {{0, 196}, {642, 196}},
                               {{0, 224}, {642, 224}}, {{0, 252}, {642, 252}}, {{0, 280}, {642, 280}},
                               {{0, 308}, {880, 308}}, {{642, 140}, {642, 308}}};
  for (auto _ : state) {
    HDC windowDc = surface.beginPaint();
    HDC memory = CreateCompatibleDC(windowDc);
    // Made compatible with the window's DC, because a new memory DC holds a monochrome bitmap and
    // would yield a monochrome one.
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, kWidth, kHeight);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    // Saved after the bitmap is selected, so the later RestoreDC undoes pens and background mode
    // but leaves the picture selected for the BitBlt.
    SaveDC(memory);
    for (int i = 0; i < 5; ++i) FillRect(memory, &bands[i], bandBrushes[i]);
    SelectObject(memory, whitePen);
    for (int y : {28, 113, 392, 449}) {
      // The end x of 880 is one past the last column, 879, so the line reaches the right edge even
      // if its end point is not drawn.
      const POINT line[] = {{0, y}, {880, y}};
      Polyline(memory, line, 2);
    }
    SelectObject(memory, blackPen);
    for (const auto& line : rowLines) Polyline(memory, line, 2);
    // Without this, each text would paint a background box over the band and lines beneath it.
    SetBkMode(memory, TRANSPARENT);
    for (const TextRow& text : texts) {
      const COLORREF previous = SetTextColor(memory, text.colour);
      TextOutW(memory, text.x, text.y, text.text, static_cast<int>(std::wcslen(text.text)));
      SetTextColor(memory, previous);
    }
    RestoreDC(memory, -1);
    BitBlt(windowDc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the original goes back in
    // first.
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    surface.endPaint(windowDc);
    // The controls come after the background copy, which would otherwise paint over them.
    surface.drawControls(controls);
    // Reads back a point inside the combo box rectangle at 375, 254, so that the drawing has a
    // result that is used.
    benchmark::DoNotOptimize(surface.pixel(440, 258));
  }
  for (HGDIOBJ o : {black, lightBlue, lime, blackPen, whitePen}) DeleteObject(o);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
