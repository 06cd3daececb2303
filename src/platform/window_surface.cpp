// A window's client image and display list, and the drawing of its child controls over the paint.
#include "platform/window_surface.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/gdi_internal.h"

namespace platform {

namespace {

// How one control state looks; the colours of a plain light desktop theme.
struct ControlLook {
  COLORREF face;
  COLORREF border;
  COLORREF text;
  COLORREF mark;  // check mark, list arrow, caret
};

struct KindLook {
  ControlVisual::Kind kind;
  ControlLook enabled;
  ControlLook disabled;
};

// Searched by kind, so the order is free, except that lf_look falls back to the enabled look of
// the first entry.
constexpr KindLook kLooks[] = {
    {ControlVisual::Kind::CheckBox, {RGB(255, 255, 255), RGB(51, 51, 51), RGB(0, 0, 0), RGB(0, 0, 0)},
     {RGB(224, 224, 224), RGB(160, 160, 160), RGB(160, 160, 160), RGB(160, 160, 160)}},
    {ControlVisual::Kind::PushButton, {RGB(225, 225, 225), RGB(0, 120, 215), RGB(0, 0, 0), RGB(0, 0, 0)},
     {RGB(204, 204, 204), RGB(191, 191, 191), RGB(160, 160, 160), RGB(160, 160, 160)}},
    {ControlVisual::Kind::ComboBox, {RGB(225, 225, 225), RGB(173, 173, 173), RGB(0, 0, 0), RGB(64, 64, 64)},
     {RGB(204, 204, 204), RGB(191, 191, 191), RGB(160, 160, 160), RGB(160, 160, 160)}},
    {ControlVisual::Kind::Edit, {RGB(255, 255, 255), RGB(122, 122, 122), RGB(0, 0, 0), RGB(0, 0, 0)},
     {RGB(240, 240, 240), RGB(204, 204, 204), RGB(160, 160, 160), RGB(160, 160, 160)}},
};

// Takes the place of the look's own border on an enabled edit or combo box that has the focus, and
// on an open combo box. Check boxes and push buttons do not show focus.
constexpr COLORREF kFocusBorder = RGB(0, 120, 215);
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kListFace = RGB(255, 255, 255);
constexpr COLORREF kListBorder = RGB(100, 100, 100);
constexpr COLORREF kBarFace = RGB(240, 240, 240);
constexpr COLORREF kBarThumb = RGB(192, 192, 192);
constexpr COLORREF kBarArrow = RGB(96, 96, 96);

// The strip at the field's right end that text may not enter; the arrow is centred in it.
constexpr int kComboArrowWidth = 17;
constexpr int kLineHeight = 16;  // nominal text row for centring

// The tick of a 12 x 12 check box, relative to its top-left corner.
constexpr POINT kCheckMark[] = {{2, 5}, {3, 6}, {4, 7}, {5, 6}, {6, 5}, {7, 4}, {8, 3}, {9, 2},
                                {2, 6}, {3, 7}, {4, 8}, {5, 7}, {6, 6}, {7, 5}, {8, 4}, {9, 3}};
// The square that kCheckMark's coordinates refer to. It is centred in the control, so a larger box
// keeps a tick of the same size.
constexpr int kCheckBoxSize = 12;

// The down arrow of a drop-down list: rows of a small triangle, as (dx, width) from its top row.
constexpr int kArrowRows[][2] = {{0, 7}, {1, 5}, {2, 3}, {3, 1}};

// The reference points into the constant table and so stays valid after the call.
const ControlLook& lf_look(const ControlVisual& control) {
  for (const KindLook& look : kLooks)
    if (look.kind == control.kind) return control.enabled ? look.enabled : look.disabled;
  return kLooks[0].enabled;
}

void lf_fill(cairo_t* cr, LONG left, LONG top, LONG right, LONG bottom, COLORREF colour) {
  // Empty and inverted rectangles draw nothing, so callers may pass areas that an inset has
  // collapsed.
  if (left >= right || top >= bottom) return;
  gf_setSourceColour(cr, colour);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
}

void lf_frame(cairo_t* cr, const RECT& r, COLORREF colour) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  gf_setSourceColour(cr, colour);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, 1);
  cairo_rectangle(cr, r.left, r.bottom - 1, r.right - r.left, 1);
  // The side lines leave out the corner pixels, which belong to the top and bottom rows: a frame
  // 10 high has sides of 8.
  cairo_rectangle(cr, r.left, r.top + 1, 1, r.bottom - r.top - 2);
  cairo_rectangle(cr, r.right - 1, r.top + 1, 1, r.bottom - r.top - 2);
  cairo_fill(cr);
}

// Text clipped to an area, as a control clips its own text.
void lf_clippedText(cairo_t* cr, const RECT& clip, int x, int y, const std::string& utf8, COLORREF colour) {
  if (utf8.empty() || clip.left >= clip.right || clip.top >= clip.bottom) return;
  // A cairo clip can only shrink, so the state is saved and restored; otherwise all later drawing
  // would stay confined to this text area.
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  gf_showText(cr, x, y, utf8, colour);
  cairo_restore(cr);
}

// A rectangle narrower than twice the inset comes out inverted; lf_fill and lf_clippedText skip
// such areas.
RECT lf_inset(const RECT& r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void lf_drawCheckBox(cairo_t* cr, const ControlVisual& c, const ControlLook& look) {
  const RECT& r = c.rect;
  lf_fill(cr, r.left, r.top, r.right, r.bottom, look.face);
  lf_frame(cr, r, look.border);
  if (!c.checked) return;
  // A control 16 wide puts the tick's square 2 pixels in from the left.
  const int ox = r.left + (r.right - r.left - kCheckBoxSize) / 2;
  const int oy = r.top + (r.bottom - r.top - kCheckBoxSize) / 2;
  gf_setSourceColour(cr, look.mark);
  for (const POINT& p : kCheckMark) cairo_rectangle(cr, ox + p.x, oy + p.y, 1, 1);
  cairo_fill(cr);
}

void lf_drawPushButton(cairo_t* cr, const ControlVisual& c, const ControlLook& look) {
  const RECT& r = c.rect;
  lf_fill(cr, r.left, r.top, r.right, r.bottom, look.face);
  lf_frame(cr, r, look.border);
  const std::string caption = gf_wideToUtf8Lenient(c.text);
  // A caption wider than the button gives a negative offset: it starts left of the button, and the
  // clip cuts it at both ends.
  const int x = r.left + (r.right - r.left - gf_textWidth(caption)) / 2;
  const int y = r.top + (r.bottom - r.top - kLineHeight) / 2;
  lf_clippedText(cr, lf_inset(r, 1), x, y, caption, look.text);
}

RECT lf_comboField(const ControlVisual& c) {
  // The control's rectangle also includes the room for its open list, so only the top part is the
  // field. A control lower than kComboFieldHeight is all field.
  const LONG height = std::min<LONG>(kComboFieldHeight, c.rect.bottom - c.rect.top);
  return RECT{c.rect.left, c.rect.top, c.rect.right, c.rect.top + height};
}

void lf_drawComboField(cairo_t* cr, const ControlVisual& c, const ControlLook& look) {
  const RECT field = lf_comboField(c);
  lf_fill(cr, field.left, field.top, field.right, field.bottom, look.face);
  lf_frame(cr, field, c.enabled && (c.focused || c.dropped) ? kFocusBorder : look.border);
  // In a field too narrow for text and arrow the maximum stops the area from inverting. It is then
  // empty and no text is drawn.
  const RECT textArea{field.left + 1, field.top + 1, std::max(field.left + 1, field.right - kComboArrowWidth),
                      field.bottom - 1};
  COLORREF textColour = look.text;
  if (c.enabled && c.focused && !c.dropped) {
    // The focused closed list shows its selection highlighted.
    lf_fill(cr, textArea.left + 1, textArea.top + 1, textArea.right - 1, textArea.bottom - 1, kHighlight);
    textColour = kHighlightText;
  }
  const std::string text = gf_wideToUtf8Lenient(c.text);
  lf_clippedText(cr, textArea, field.left + 4, field.top + (field.bottom - field.top - kLineHeight) / 2, text,
                 textColour);
  const int arrowWidth = kArrowRows[0][1];
  // The 7 wide arrow in the 17 wide strip starts 5 pixels in, which is 12 left of the field's
  // right edge.
  const int ax = field.right - kComboArrowWidth + (kComboArrowWidth - arrowWidth) / 2;
  const int ay = field.top + (field.bottom - field.top - static_cast<int>(std::size(kArrowRows))) / 2;
  gf_setSourceColour(cr, look.mark);
  for (std::size_t row = 0; row < std::size(kArrowRows); ++row) {
    // Leaves out rows that would start on or beyond the left border. In a field 10 wide the arrow
    // starts at left - 2, so only the last row, 3 further right, is drawn.
    if (ax + kArrowRows[row][0] < field.left + 1) continue;
    cairo_rectangle(cr, ax + kArrowRows[row][0], ay + static_cast<int>(row), kArrowRows[row][1], 1);
  }
  cairo_fill(cr);
}

void lf_drawArrow(cairo_t* cr, const RECT& box, bool up, COLORREF colour) {
  const int rows = static_cast<int>(std::size(kArrowRows));
  const int ax = box.left + (box.right - box.left - kArrowRows[0][1]) / 2;
  const int ay = box.top + (box.bottom - box.top - rows) / 2;
  gf_setSourceColour(cr, colour);
  for (int row = 0; row < rows; ++row) {
    // Upwards the same rows are read from last to first, giving widths 1, 3, 5, 7 from the top.
    const auto& shape = kArrowRows[up ? rows - 1 - row : row];
    cairo_rectangle(cr, ax + shape[0], ay + row, shape[1], 1);
  }
  cairo_fill(cr);
}

// Rows where the window layer's hit test expects them (gf_dropListLayout), the highlighted one in the
// system's selection colours, and the scroll bar of a list longer than its rows.
void lf_drawComboList(cairo_t* cr, const ControlVisual& c, const DropListLayout& layout) {
  const RECT& frame = layout.frame;
  lf_fill(cr, frame.left, frame.top, frame.right, frame.bottom, kListFace);
  const int count = static_cast<int>(c.items.size());
  // The layout has at least one row even for an empty list, so the second test is what prevents
  // reading an item that does not exist.
  for (int row = 0; row < layout.rows && layout.first + row < count; ++row) {
    const int i = layout.first + row;
    const LONG top = layout.items.top + row * kComboItemHeight;
    const RECT box{layout.items.left, top, layout.items.right, top + kComboItemHeight};
    COLORREF colour = RGB(0, 0, 0);
    // hot is an item index, not a row, so nothing is highlighted while that item is scrolled out
    // of the list.
    if (i == c.hot) {
      lf_fill(cr, box.left, box.top, box.right, box.bottom, kHighlight);
      colour = kHighlightText;
    }
    lf_clippedText(cr, box, static_cast<int>(box.left) + 2, static_cast<int>(top),
                   gf_wideToUtf8Lenient(c.items[static_cast<std::size_t>(i)]), colour);
  }
  if (layout.bar) {
    // One fill from the up button's top-left to the down button's bottom-right covers both buttons
    // and the track; the thumb and arrows must come after it.
    lf_fill(cr, layout.up.left, layout.up.top, layout.down.right, layout.down.bottom, kBarFace);
    lf_fill(cr, layout.thumb.left + 1, layout.thumb.top, layout.thumb.right - 1, layout.thumb.bottom, kBarThumb);
    lf_drawArrow(cr, layout.up, true, kBarArrow);
    lf_drawArrow(cr, layout.down, false, kBarArrow);
  }
  // Drawn last so that its lines stay on top of the list face.
  lf_frame(cr, frame, kListBorder);
}

void lf_drawEdit(cairo_t* cr, const ControlVisual& c, const ControlLook& look) {
  const RECT& r = c.rect;
  lf_fill(cr, r.left, r.top, r.right, r.bottom, look.face);
  lf_frame(cr, r, c.enabled && c.focused ? kFocusBorder : look.border);
  const RECT inside = lf_inset(r, 1);
  const std::string text = gf_wideToUtf8Lenient(c.text);
  // The caret's position is the width of the text before it. A caret index past the end measures
  // the whole text, as substr limits the length.
  const int caretOffset = gf_textWidth(gf_wideToUtf8Lenient(std::wstring_view(c.text).substr(0, c.caret)));
  int x = r.left + kEditTextLeft;
  const bool caret = c.enabled && c.focused;
  // A focused field scrolls its caret into view.
  if (caret && x + caretOffset > r.right - kEditTextRight)
    x = static_cast<int>(r.right) - kEditTextRight - caretOffset;
  const int y = r.top + (r.bottom - r.top - kLineHeight) / 2;
  lf_clippedText(cr, inside, x, y, text, look.text);
  if (caret) {
    // Keeps the one pixel wide caret between the side borders, even where the text's end lies
    // outside.
    const int cx = std::clamp(x + caretOffset, static_cast<int>(inside.left), static_cast<int>(inside.right) - 1);
    // The maximum keeps the caret at least one pixel high in a very low field.
    lf_fill(cr, cx, inside.top + 1, cx + 1, std::max(inside.top + 2, inside.bottom - 1), look.mark);
  }
}

// An image's rows as 0x00RRGGBB values.
std::vector<std::uint32_t> lf_pixels(cairo_surface_t* image) {
  // Cairo requires a flush before the pixel memory is read directly, so that pending drawing has
  // reached it.
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = out.data() + static_cast<std::size_t>(y) * width;
    // Copied row by row because the stride may be longer than width * 4; the result has no
    // padding.
    std::memcpy(row, data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
    // The top byte of an RGB24 pixel is unused and its value undefined, so it is cleared to make
    // values comparable.
    for (int x = 0; x < width; ++x) row[x] &= 0x00FFFFFFu;
  }
  return out;
}

void lf_drawControl(cairo_t* cr, const ControlVisual& c) {
  const ControlLook& look = lf_look(c);
  switch (c.kind) {
    case ControlVisual::Kind::CheckBox: lf_drawCheckBox(cr, c, look); break;
    case ControlVisual::Kind::PushButton: lf_drawPushButton(cr, c, look); break;
    // Only the field: an open list can reach beyond the client image and goes through
    // Impl::drawPopup.
    case ControlVisual::Kind::ComboBox: lf_drawComboField(cr, c, look); break;
    case ControlVisual::Kind::Edit: lf_drawEdit(cr, c, look); break;
  }
}

}  // namespace

// Paints go into painted, and compose builds composite and popup from it and the controls. As
// controls never touch painted, they can change their look without the program painting again.
struct WindowSurface::Impl {
  int width = 0;
  int height = 0;
  cairo_surface_t* painted = nullptr;    // what the paints drew
  cairo_surface_t* composite = nullptr;  // the paint with the controls over it: what the user sees
  mutable std::mutex mutex;              // guards composite, list and controls
  DisplayList list;
  std::vector<ControlVisual> controls;
  // Rebuilt by each compose and read under the same mutex; it stays a default PopupImage while no
  // list is open.
  PopupImage popup;

  // The caller holds the mutex. Starts over from the painted image each time, so no trace of an
  // earlier control state remains.
  void compose() {
    // Cleared before the early return below, so a closed list disappears even when no controls are
    // left.
    popup = PopupImage{};
    cairo_surface_flush(painted);
    cairo_surface_flush(composite);
    const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(painted)) * height;
    // One copy is enough because both images are created with the same format and size, and so
    // have the same stride.
    std::memcpy(cairo_image_surface_get_data(composite), cairo_image_surface_get_data(painted), bytes);
    // Tells cairo that the pixels changed without its drawing calls; needed before it draws on
    // this image again.
    cairo_surface_mark_dirty(composite);
    if (controls.empty()) return;
    cairo_t* cr = cairo_create(composite);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_scaled_font(cr, gf_uiFont());
    for (const ControlVisual& control : controls) {
      cairo_save(cr);
      // Each control is confined to its own rectangle, and the restore lifts that clip before the
      // next one. Where controls overlap, the later one lies on top.
      cairo_rectangle(cr, control.rect.left, control.rect.top, control.rect.right - control.rect.left,
                      control.rect.bottom - control.rect.top);
      cairo_clip(cr);
      lf_drawControl(cr, control);
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(composite);
    for (const ControlVisual& control : controls) {
      if (control.kind == ControlVisual::Kind::ComboBox && control.dropped && control.enabled) {
        // There is a single popup image, so the first enabled combo box with an open list gets it
        // and the search ends.
        drawPopup(control);
        break;
      }
    }
  }

  // An open list lies over everything, also beyond the client: it gets an image of its own.
  void drawPopup(const ControlVisual& control) {
    const DropListLayout layout = gf_dropListLayout(control.rect, static_cast<int>(control.items.size()),
                                                    control.topIndex, control.upward, control.scrollBar);
    const RECT& frame = layout.frame;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_scaled_font(cr, gf_uiFont());
    // The list is drawn in the top-level window's client coordinates; the shift puts the frame's
    // corner at the image's origin. With a frame at (20, 43), client point (21, 44) lands on pixel
    // (1, 1).
    cairo_translate(cr, -frame.left, -frame.top);
    lf_drawComboList(cr, control, layout);
    cairo_destroy(cr);
    // Stays in client coordinates, and may be negative or lie beyond the client when the list
    // does.
    popup.rect = frame;
    popup.pixels = lf_pixels(image);
    cairo_surface_destroy(image);
  }
};

WindowSurface::WindowSurface(int width, int height) : impl_(std::make_unique<Impl>()) {
  // At least one pixel each way, so the images always have memory to draw in; width() and height()
  // report the raised values.
  impl_->width = std::max(width, 1);
  impl_->height = std::max(height, 1);
  impl_->painted = cairo_image_surface_create(CAIRO_FORMAT_RGB24, impl_->width, impl_->height);
  impl_->composite = cairo_image_surface_create(CAIRO_FORMAT_RGB24, impl_->width, impl_->height);
  // A window that has not painted yet shows white.
  for (cairo_surface_t* s : {impl_->painted, impl_->composite}) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
}

WindowSurface::~WindowSurface() {
  // The images are plain cairo references that Impl does not release by itself.
  cairo_surface_destroy(impl_->composite);
  cairo_surface_destroy(impl_->painted);
}

int WindowSurface::width() const { return impl_->width; }
int WindowSurface::height() const { return impl_->height; }

// The DC draws into painted only. Nothing of it reaches composite until compose runs, which
// endPaint does after taking the DC back.
HDC WindowSurface::beginPaint() { return gf_createSurfaceDc(impl_->painted); }

void WindowSurface::endPaint(HDC dc) {
  DisplayList items;
  // When the release fails, the previous display list and composite stay as they were.
  if (!gf_releaseSurfaceDc(dc, impl_->painted, items)) return;
  std::lock_guard lock(impl_->mutex);
  // Replaces the list of the previous paint rather than adding to it.
  impl_->list = std::move(items);
  impl_->compose();
}

void WindowSurface::drawControls(const std::vector<ControlVisual>& controls) {
  std::lock_guard lock(impl_->mutex);
  // The whole set is replaced, so a control left out of the vector disappears, and an empty vector
  // leaves the bare paint.
  impl_->controls = controls;
  impl_->compose();
}

DisplayList WindowSurface::displayList() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so a later paint does not change what the caller holds.
  return impl_->list;
}

std::uint32_t WindowSurface::pixel(int x, int y) const {
  // Outside the image the result is 0, the same value as a black pixel. The size is set in the
  // constructor only, so it is read without the lock.
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return 0;
  std::lock_guard lock(impl_->mutex);
  const unsigned char* data = cairo_image_surface_get_data(impl_->composite);
  const int stride = cairo_image_surface_get_stride(impl_->composite);
  std::uint32_t value;
  std::memcpy(&value, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
  return value & 0x00FFFFFFu;
}

std::vector<std::uint32_t> WindowSurface::pixels() const {
  std::lock_guard lock(impl_->mutex);
  return lf_pixels(impl_->composite);
}

PopupImage WindowSurface::popup() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->popup;
}

bool WindowSurface::writePng(const std::filesystem::path& path) const {
  // Written beside the target and renamed over it, so a reader never sees half a file.
  std::filesystem::path temporary = path;
  // Appends to the full name, so a.png becomes a.png.tmp in the same directory, and the rename
  // does not have to cross file systems.
  temporary += ".tmp";
  cairo_status_t status;
  {
    // The lock covers the encoding, which reads composite, but not the file operations after it.
    std::lock_guard lock(impl_->mutex);
    status = cairo_surface_write_to_png(impl_->composite, temporary.c_str());
  }
  std::error_code error;
  if (status != CAIRO_STATUS_SUCCESS) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  // The overloads with an error code report failure without throwing, so a failed rename removes
  // the temporary file and returns false.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

DropListLayout gf_dropListLayout(const RECT& control, int count, int topIndex, bool upward, bool scrollBar) {
  DropListLayout layout;
  const LONG fieldBottom = control.top + std::min<LONG>(kComboFieldHeight, control.bottom - control.top);
  // The 2 is for the frame's top and bottom lines. The result is negative for a control that is no
  // higher than its field.
  const int room = static_cast<int>(control.bottom - control.top) - kComboFieldHeight - 2;
  // As many rows as there are items, limited by the room but never below one: 10 items with room
  // for 4 give 4 rows, and an empty list gives one blank row.
  layout.rows = std::clamp(count, 1, std::max(1, room / kComboItemHeight));
  // The last page stays full: with 10 items and 4 rows the first item shown is at most 6.
  layout.first = std::clamp(topIndex, 0, std::max(0, count - layout.rows));
  const LONG height = layout.rows * kComboItemHeight + 2;
  // Upwards the list ends where the control begins; otherwise it starts directly below the field.
  const LONG top = upward ? control.top - height : fieldBottom;
  layout.frame = RECT{control.left, top, control.right, top + height};
  layout.bar = scrollBar && count > layout.rows;
  // The bar takes its width from the items, inside the frame's right line.
  const LONG itemsRight = layout.frame.right - 1 - (layout.bar ? kScrollBarWidth : 0);
  layout.items = RECT{layout.frame.left + 1, top + 1, std::max(layout.frame.left + 1, itemsRight), top + height - 1};
  if (!layout.bar) return layout;
  const LONG barLeft = layout.items.right;
  const LONG barRight = layout.frame.right - 1;
  // In a list too low for two full buttons each takes half the height, or just under, which leaves
  // almost no track.
  const LONG arrow = std::min<LONG>(kScrollBarWidth, (layout.items.bottom - layout.items.top) / 2);
  layout.up = RECT{barLeft, layout.items.top, barRight, layout.items.top + arrow};
  layout.down = RECT{barLeft, layout.items.bottom - arrow, barRight, layout.items.bottom};
  layout.track = RECT{barLeft, layout.up.bottom, barRight, layout.down.top};
  const LONG trackHeight = layout.track.bottom - layout.track.top;
  // The thumb's share of the track is the visible share of the items: a track of 100 with 5 of 20
  // items shown gives 25. Very long lists stop at 8 pixels, or at the track's height if that is
  // less.
  const LONG thumbHeight = std::max<LONG>(std::min<LONG>(8, trackHeight), trackHeight * layout.rows / count);
  // The bar exists only when count exceeds the rows, so the divisor is positive. In that example
  // item 6 puts the thumb 75 * 6 / 15 = 30 below the track's top, and the last position, 15, puts
  // it at 75, flush with the end.
  const LONG thumbTop = layout.track.top + (trackHeight - thumbHeight) * layout.first / (count - layout.rows);
  layout.thumb = RECT{barLeft, thumbTop, barRight, thumbTop + thumbHeight};
  return layout;
}

// The reverse of the thumb position in gf_dropListLayout: turns a thumb's top edge into the first
// item to show.
int gf_firstForThumb(const DropListLayout& layout, int count, int thumbTop) {
  const int range = count - layout.rows;
  const int span =
      static_cast<int>((layout.track.bottom - layout.track.top) - (layout.thumb.bottom - layout.thumb.top));
  // Without a bar, or when the thumb fills the track, there is nothing to convert and the position
  // stays; this also rules out a division by zero.
  if (!layout.bar || range <= 0 || span <= 0) return layout.first;
  // A drag may go past either end of the track; it then gives the first or last position.
  const int offset = std::clamp(thumbTop - static_cast<int>(layout.track.top), 0, span);
  // Adding half the span rounds to the nearest item. With a span of 75 and a range of 15, offset
  // 30 gives (450 + 37) / 75 = 6, and the step to 7 comes at offset 33.
  return (offset * range + span / 2) / span;
}

}  // namespace platform
