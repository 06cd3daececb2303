// The window surface as the user sees it: controls over the paint, the PNG snapshot, the live view.
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "platform/gdi_api.h"
#include "platform/window_surface.h"
#include "support/env_guard.h"
#include "support/test_support.h"

namespace {

using platform::ControlVisual;
using platform::WindowSurface;

// The same colour as the RGB(153, 204, 255) brush in paintWithControls: 153 is 0x99, 204 is 0xCC
// and 255 is 0xFF. A COLORREF keeps red in its low byte, whereas the pixels read here keep it in
// the high one. Change both together, or inkIn will take the bare background for ink.
constexpr std::uint32_t kLightBlue = 0x99CCFF;

// Black and white have equal channels too and count as grey, so tests that want a real grey rule
// those two out separately.
bool isGrey(std::uint32_t p) {
  const auto r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return r == g && g == b;
}

// A light blue window with the given controls drawn over it.
void paintWithControls(WindowSurface& surface, const std::vector<ControlVisual>& controls) {
  HDC dc = surface.beginPaint();
  HBRUSH brush = CreateSolidBrush(RGB(153, 204, 255));
  const RECT all{0, 0, surface.width(), surface.height()};
  FillRect(dc, &all, brush);
  surface.endPaint(dc);
  // FillRect took the brush as an argument and it was never selected into the DC, so nothing still
  // holds it here.
  DeleteObject(brush);
  // The controls go on after the paint has ended. Tests that change a control's state afterwards
  // call drawControls again by itself, without a new paint.
  surface.drawControls(controls);
}

// An open list's own image, read in the client coordinates it lies at.
class Popup {
 public:
  explicit Popup(platform::PopupImage image) : image_(std::move(image)) {}
  const RECT& rect() const { return image_.rect; }
  // Outside the image the result is 0, which equals black. The tests expect non-black colours from
  // it, so a list that is missing or misplaced fails them instead of reading out of bounds.
  std::uint32_t at(int x, int y) const {
    const int width = image_.rect.right - image_.rect.left;
    if (x < image_.rect.left || x >= image_.rect.right || y < image_.rect.top || y >= image_.rect.bottom) return 0;
    // Rows lie one after another without padding. With a rectangle of {10, 50, 110, 148}, the
    // point (12, 53) is at 3 * 100 + 2 = 302. The range check above keeps both differences
    // non-negative even when the rectangle's top is negative.
    return image_.pixels[static_cast<std::size_t>(y - image_.rect.top) * width + (x - image_.rect.left)];
  }

 private:
  platform::PopupImage image_;
};

ControlVisual control(ControlVisual::Kind kind, RECT rect) {
  ControlVisual c;
  c.kind = kind;
  c.rect = rect;
  return c;
}

// Pixels of a rectangle that differ from the light blue background.
std::vector<std::uint32_t> inkIn(const WindowSurface& surface, const RECT& r) {
  std::vector<std::uint32_t> ink;
  // Right and bottom are exclusive, as usual for a RECT, and equal colours are kept, so the size
  // of the result is the inked area in pixels.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (surface.pixel(x, y) != kLightBlue) ink.push_back(surface.pixel(x, y));
  return ink;
}

TEST(ControlLooks, CheckBoxesShowTheirMarkAndGreyWhenDisabled) {
  WindowSurface surface(200, 60);
  ControlVisual plain = control(ControlVisual::Kind::CheckBox, {10, 10, 22, 22});
  ControlVisual checked = control(ControlVisual::Kind::CheckBox, {40, 10, 52, 22});
  checked.checked = true;
  ControlVisual disabled = control(ControlVisual::Kind::CheckBox, {70, 10, 82, 22});
  disabled.enabled = false;
  disabled.checked = true;
  paintWithControls(surface, {plain, checked, disabled});

  // The middle of the tick.
  EXPECT_EQ(surface.pixel(40 + 4, 10 + 7), 0x000000u);
  EXPECT_EQ(surface.pixel(40 + 8, 10 + 3), 0x000000u);
  // The same offsets as in the checked box, so the black found there must come from the mark and
  // not from the frame.
  EXPECT_EQ(surface.pixel(10 + 4, 10 + 7), 0xFFFFFFu) << "unchecked: white inside";
  EXPECT_EQ(surface.pixel(10 + 8, 10 + 3), 0xFFFFFFu);
  const auto greyInk = inkIn(surface, {70, 10, 82, 22});
  // 12 * 12 pixels: the whole disabled box, frame and inside, has to differ from the background,
  // and the loop then looks at every one of them.
  ASSERT_EQ(greyInk.size(), 144u);
  for (std::uint32_t p : greyInk) {
    EXPECT_TRUE(isGrey(p)) << std::hex << p;
    EXPECT_NE(p, 0xFFFFFFu);
    EXPECT_NE(p, 0x000000u);
  }
  EXPECT_NE(surface.pixel(70 + 4, 10 + 7), surface.pixel(70 + 6, 10 + 9)) << "the disabled mark still shows";
  // Nothing outside the box.
  EXPECT_TRUE(inkIn(surface, {0, 0, 200, 10}).empty());
  EXPECT_TRUE(inkIn(surface, {0, 22, 200, 60}).empty());
}

TEST(ControlLooks, ButtonsAndListsShowTheirText) {
  WindowSurface surface(300, 200);
  ControlVisual button = control(ControlVisual::Kind::PushButton, {10, 10, 100, 30});
  button.text = L"Re-read";
  ControlVisual empty = control(ControlVisual::Kind::PushButton, {110, 10, 200, 30});
  ControlVisual list = control(ControlVisual::Kind::ComboBox, {10, 50, 110, 170});
  list.text = L"MSFS 2024";
  list.items = {L"MSFS 2020", L"MSFS 2024"};
  list.selection = 1;
  paintWithControls(surface, {button, empty, list});

  // Counting dark pixels shows that there is text without depending on glyph shapes. All three
  // channels must be below 100, which leaves out the light blue, white and the highlight 0x0078D7,
  // whose green is 120.
  auto darkPixels = [&](const RECT& r) {
    int n = 0;
    for (std::uint32_t p : inkIn(surface, r))
      if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) ++n;
    return n;
  };
  EXPECT_GT(darkPixels({11, 11, 99, 29}), 20) << "caption";
  // The button without a caption is the counter-check: its inside, one pixel in from the edge, has
  // no dark pixels, so those counted in the first button are its text.
  EXPECT_EQ(darkPixels({111, 11, 199, 29}), 0);
  EXPECT_GT(darkPixels({11, 51, 90, 50 + platform::kComboFieldHeight - 1}), 20) << "selected text";
  EXPECT_GT(darkPixels({92, 51, 109, 50 + platform::kComboFieldHeight - 1}), 3) << "arrow";
  // The control's rectangle includes the room for the open list. While closed, just the field at
  // its top may be drawn, and the background must show through below it.
  EXPECT_TRUE(inkIn(surface, {10, 50 + platform::kComboFieldHeight, 110, 170}).empty()) << "closed list";

  list.dropped = true;
  list.hot = 1;
  surface.drawControls({button, empty, list});
  EXPECT_FALSE(surface.popup().empty());
  EXPECT_TRUE(inkIn(surface, {10, 50 + platform::kComboFieldHeight, 110, 170}).empty())
      << "the open list is a pop-up of its own";
  // Item 1 is highlighted where the hit test puts it, and the list ends after its items.
  const Popup popup(surface.popup());
  // Below the field come one row of frame and then item 0. With the 20-pixel field and 16-pixel
  // items that the frames in the next test work out to, item 1 starts at 50 + 20 + 1 + 16 = 87 and
  // the list ends at 87 + 16 + 1 = 104.
  const int item1 = 50 + platform::kComboFieldHeight + 1 + platform::kComboItemHeight;
  EXPECT_EQ(popup.at(12, item1 + 1), 0x0078D7u);
  EXPECT_EQ(popup.at(12, item1 - 2), 0xFFFFFFu);
  EXPECT_EQ(popup.rect().bottom, item1 + platform::kComboItemHeight + 1);
}

// The frame and thumbTop are expected values in client coordinates, so they may be negative or lie
// below the client. The control's rectangle holds the field and the most room the list may take;
// thumbTop is not read when bar is false.
struct PopupCase {
  const char* name;
  RECT control;
  int topIndex;
  bool upward;
  RECT frame;
  bool bar;
  int thumbTop;
};

// A control from 30 to 150 has 100 rows left under its 20-row field: two for the frame and six
// items of 16, so the list runs from 50 to 148. Upward, the same 98 rows end at the control's top:
// 30 - 98 = -68. With 400 as the bottom all 20 items fit, giving 2 + 320 = 322 rows, from 50 to
// 372.
TEST(ControlLooks, OpenListsReachBeyondTheClientAndShowTheirScrollPosition) {
  // Room for 6 rows of 20 items in a 60-row client: the track between the 17-pixel arrows is 62 rows, the
  // thumb 18 of them.
  const PopupCase rows[] = {
      {"BelowPastTheBottom", {10, 30, 110, 150}, 0, false, {10, 50, 110, 148}, true, 68},
      {"ScrolledToTheEnd", {10, 30, 110, 150}, 14, false, {10, 50, 110, 148}, true, 112},
      {"ScrolledBeyondTheEndIsClamped", {10, 30, 110, 150}, 50, false, {10, 50, 110, 148}, true, 112},
      {"UpwardAboveTheTop", {10, 30, 110, 150}, 0, true, {10, -68, 110, 30}, true, -50},
      {"NoBarWhenAllFit", {10, 30, 110, 400}, 0, false, {10, 50, 110, 372}, false, 0},
  };
  for (const PopupCase& row : rows) {
    SCOPED_TRACE(row.name);
    WindowSurface surface(200, 60);
    ControlVisual list = control(ControlVisual::Kind::ComboBox, row.control);
    for (int i = 0; i < 20; ++i) list.items.push_back(std::to_wstring(i));
    list.dropped = true;
    // Set for every row, including the one where all items fit: there the request alone must not
    // bring up a bar.
    list.scrollBar = true;
    // The last useful value is 20 - 6 = 14, so 50 must look the same as 14. The thumb then sits at
    // the end of its travel: 50 + 1 + 17 + (62 - 18) = 112.
    list.topIndex = row.topIndex;
    list.upward = row.upward;
    paintWithControls(surface, {list});
    const Popup popup(surface.popup());
    ASSERT_EQ(popup.rect().left, row.frame.left);
    ASSERT_EQ(popup.rect().top, row.frame.top);
    ASSERT_EQ(popup.rect().right, row.frame.right);
    ASSERT_EQ(popup.rect().bottom, row.frame.bottom);
    // The middle column of the bar, which lies just inside the one-pixel frame on the right.
    const int barX = row.frame.right - 1 - platform::kScrollBarWidth / 2;
    if (!row.bar) {
      EXPECT_EQ(popup.at(barX, row.frame.top + 30), 0xFFFFFFu) << "rows reach the frame";
      continue;
    }
    EXPECT_EQ(popup.at(barX, row.thumbTop + 1), 0xC0C0C0u) << "the thumb's top";
    // With topIndex 0 the thumb touches the upper arrow, so this is the arrow's last row, for
    // example 50 + 1 + 17 - 1 = 67. It is expected in the track's colour as well.
    EXPECT_EQ(popup.at(barX, row.thumbTop - 1), 0xF0F0F0u) << "track above it";
  }
}

TEST(ControlLooks, FocusedEditShowsTextAndCaret) {
  WindowSurface surface(300, 60);
  ControlVisual edit = control(ControlVisual::Kind::Edit, {10, 10, 110, 26});
  edit.text = L"BAW123";
  paintWithControls(surface, {edit});
  SIZE extent{};
  // A fresh memory DC measures with its default font, so caretX is right as long as the edit draws
  // its text in that font, starting 3 pixels in from its left edge.
  HDC probe = CreateCompatibleDC(nullptr);
  GetTextExtentPoint32W(probe, L"BAW123", 6, &extent);
  DeleteDC(probe);
  const int caretX = 10 + 3 + extent.cx;
  // White before the focus arrives, so the black found at the same spot afterwards is the caret
  // and not part of a letter.
  EXPECT_EQ(surface.pixel(caretX, 18), 0xFFFFFFu);
  edit.focused = true;
  surface.drawControls({edit});
  EXPECT_EQ(surface.pixel(caretX, 18), 0x000000u);
  // The focus flag stays set, which makes the next drawing show that being disabled outranks
  // having the focus.
  edit.enabled = false;
  surface.drawControls({edit});
  EXPECT_TRUE(isGrey(surface.pixel(50, 11)));
  EXPECT_NE(surface.pixel(50, 11), 0xFFFFFFu) << "a disabled field is greyed";
  EXPECT_NE(surface.pixel(caretX, 18), 0x000000u) << "no caret when disabled";
}

TEST(ControlLooks, ControlsStayOverEachNewPaint) {
  WindowSurface surface(100, 40);
  ControlVisual box = control(ControlVisual::Kind::CheckBox, {10, 10, 22, 22});
  paintWithControls(surface, {box});
  // This second paint covers everything and no drawControls follows, so the surface itself must
  // put the box back when the paint ends. The black at (5, 5) proves that the new paint did
  // arrive.
  HDC dc = surface.beginPaint();
  const RECT all{0, 0, 100, 40};
  FillRect(dc, &all, GetStockObject(BLACK_BRUSH));
  surface.endPaint(dc);
  EXPECT_EQ(surface.pixel(15, 15), 0xFFFFFFu);
  EXPECT_EQ(surface.pixel(5, 5), 0x000000u);
}

class SnapshotTest : public qor::test::TempDirTest {};

TEST_F(SnapshotTest, PngHoldsTheSamePixels) {
  WindowSurface surface(880, 516);
  ControlVisual box = control(ControlVisual::Kind::CheckBox, {5, 151, 17, 163});
  box.checked = true;
  paintWithControls(surface, {box});
  HDC dc = surface.beginPaint();
  // Without this the text would fill its cells with the background colour instead of leaving the
  // light blue between the letters.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(50, 205, 50));
  TextOutW(dc, 3, 7, L"Version 11.14.0", 15);
  surface.endPaint(dc);

  const auto path = dir() / "window.png";
  ASSERT_TRUE(surface.writePng(path));
  EXPECT_FALSE(std::filesystem::exists(dir() / "window.png.tmp"));
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns a surface object even when reading fails, so the status is what tells, not the
  // pointer.
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(image), 880);
  ASSERT_EQ(cairo_image_surface_get_height(image), 516);
  const auto expected = surface.pixels();
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  int differing = 0;
  for (int y = 0; y < 516; ++y) {
    for (int x = 0; x < 880; ++x) {
      std::uint32_t p;
      // Cairo stores a pixel as a 32-bit value in native byte order, and its rows are stride bytes
      // apart, which need not be the width times 4. The top byte carries alpha or nothing, so the
      // comparison masks it off.
      std::memcpy(&p, data + y * stride + x * 4, 4);
      if ((p & 0xFFFFFFu) != expected[static_cast<std::size_t>(y) * 880 + x]) ++differing;
    }
  }
  cairo_surface_destroy(image);
  EXPECT_EQ(differing, 0);
  // A missing parent directory is reported as a failure and is not created on the way.
  EXPECT_FALSE(surface.writePng(dir() / "missing" / "window.png"));
}

TEST(LiveViewTest, NoDisplayMeansHeadless) {
  qor::test::EnvGuard env;
  struct Row {
    const char* name;
    const char* display;
  };
  // No server listens on display 65000: opening it fails at once.
  for (const Row& row : {Row{"unset", nullptr}, Row{"empty", ""}, Row{"unreachable", ":65000"}}) {
    env.set("DISPLAY", row.display);
    EXPECT_EQ(platform::LiveView::open(880, 516, L"Tarvelon"), nullptr) << row.name;
    // Without a display the query gives an empty list, so callers must be ready to have no work
    // area at all.
    EXPECT_TRUE(platform::LiveView::workAreas().empty()) << row.name;
  }
}

}  // namespace
