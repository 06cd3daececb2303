// GDI drawing calls painting into cairo images, recording what they draw.
#include "platform/gdi_api.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <cairo-ft.h>

#include "platform/gdi_internal.h"
#include "platform/text_codec.h"

using platform::DisplayItem;
using platform::DisplayList;

// A brush, pen, bitmap or font. Objects are immutable after creation apart from their bookkeeping.
struct HGDIOBJ__ {
  enum class Type { Brush, Pen, Bitmap, Font };
  explicit HGDIOBJ__(Type t) : type(t) {}
  Type type;
  // Shared objects made by lf_stock. DeleteObject reports success for them and leaves them alive,
  // and a stock bitmap gets no holder.
  bool stock = false;
  bool hollow = false;  // NULL_BRUSH, NULL_PEN: draws nothing
  COLORREF colour = 0;
  int width = 1;
  // References from device-context states (current and saved); an object in use is not deleted.
  int uses = 0;
  // Bitmaps: the one memory context it is selected into, its pixels and what was drawn on them.
  HDC__* holder = nullptr;
  // Owned by the bitmap and destroyed in DeleteObject. The default bitmap has none, which is what
  // makes lf_target return null for a fresh memory context.
  cairo_surface_t* image = nullptr;
  // Kept with the bitmap, not the context, so the recording survives when the bitmap is deselected
  // and is still there for a later BitBlt.
  DisplayList items;
};

// Outside the anonymous namespace: HDC__ holds it, and a unity build includes this file into another.
struct DcState {
  // Each non-null object here counts as one use for each state that names it. A copy of a state
  // therefore needs its own lf_acquireState.
  HGDIOBJ__* brush = nullptr;
  HGDIOBJ__* pen = nullptr;
  HGDIOBJ__* font = nullptr;
  HGDIOBJ__* bitmap = nullptr;  // memory contexts only
  COLORREF textColour = RGB(0, 0, 0);
  COLORREF bkColour = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  // Start of the next LineTo. As part of the state it is saved and restored with the selected
  // objects.
  POINT position{0, 0};
};

// A device context in one of two kinds. A memory context draws on its selected bitmap and records
// into that bitmap's items. The other kind draws on surfaceTarget and records into surfaceItems,
// which gf_releaseSurfaceDc hands over at the end.
struct HDC__ {
  bool memory = false;
  cairo_surface_t* surfaceTarget = nullptr;  // contexts over a window's image
  DisplayList surfaceItems;
  DcState state;
  // The entry at index 0 is level 1 as SaveDC numbers it. Each entry holds its own references to
  // its objects.
  std::vector<DcState> saved;
  cairo_t* cr = nullptr;  // over the current target; rebuilt when the bitmap changes
};

namespace {

// In user units, which equal pixels because gf_uiFont builds the font with an identity
// transformation.
inline constexpr double kFontPixels = 13.0;
inline constexpr const char* kFontFamily = "DejaVu Sans";
inline constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font is loaded from its file, so no font matching can swap it.
cairo_font_face_t* lf_pinnedFace() {
  static FT_Library library = nullptr;  // both live as long as the process: cairo keeps using them
  static FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, kFontFile, 0, &face) == 0) {
    cairo_font_face_t* pinned = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_status(pinned) == CAIRO_STATUS_SUCCESS) return pinned;
    // cairo reports a failed creation through the status of a face object, so that object still
    // has to be released before falling back.
    cairo_font_face_destroy(pinned);
  }
  // Without the file, ask the font machinery for the family.
  return cairo_toy_font_face_create(kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// Every live handle, so that a stale or foreign one fails instead of crashing.
struct Registry {
  // Guards both sets and also the uses and holder fields of every object. It is not recursive:
  // lf_object, lf_dc, lf_register and the first call of lf_stock take it and must not be called
  // while it is held.
  std::mutex mutex;
  std::unordered_set<const void*> objects;
  std::unordered_set<const void*> dcs;
};

Registry& lf_registry() {
  static Registry* registry = new Registry;  // outlives every static that still holds a handle
  return *registry;
}

struct StockDef {
  int index;
  HGDIOBJ__::Type type;
  COLORREF colour;
  bool hollow;
};

// Stock objects by GetStockObject index.
constexpr StockDef kStockDefs[] = {
    {WHITE_BRUSH, HGDIOBJ__::Type::Brush, RGB(255, 255, 255), false},
    {LTGRAY_BRUSH, HGDIOBJ__::Type::Brush, RGB(192, 192, 192), false},
    {GRAY_BRUSH, HGDIOBJ__::Type::Brush, RGB(128, 128, 128), false},
    {DKGRAY_BRUSH, HGDIOBJ__::Type::Brush, RGB(64, 64, 64), false},
    {BLACK_BRUSH, HGDIOBJ__::Type::Brush, RGB(0, 0, 0), false},
    {NULL_BRUSH, HGDIOBJ__::Type::Brush, 0, true},
    {WHITE_PEN, HGDIOBJ__::Type::Pen, RGB(255, 255, 255), false},
    {BLACK_PEN, HGDIOBJ__::Type::Pen, RGB(0, 0, 0), false},
    {NULL_PEN, HGDIOBJ__::Type::Pen, 0, true},
    {OEM_FIXED_FONT, HGDIOBJ__::Type::Font, 0, false},
    {ANSI_FIXED_FONT, HGDIOBJ__::Type::Font, 0, false},
    {ANSI_VAR_FONT, HGDIOBJ__::Type::Font, 0, false},
    {SYSTEM_FONT, HGDIOBJ__::Type::Font, 0, false},
    {DEVICE_DEFAULT_FONT, HGDIOBJ__::Type::Font, 0, false},
    {SYSTEM_FIXED_FONT, HGDIOBJ__::Type::Font, 0, false},
    {DEFAULT_GUI_FONT, HGDIOBJ__::Type::Font, 0, false},
    {DC_BRUSH, HGDIOBJ__::Type::Brush, RGB(255, 255, 255), false},
    {DC_PEN, HGDIOBJ__::Type::Pen, RGB(0, 0, 0), false},
};
// Sizes the table by the index of DC_PEN, so no entry of kStockDefs may have a higher index.
// Indexes without a definition stay null and GetStockObject returns null for them.
constexpr int kStockSlots = DC_PEN + 1;

struct StockObjects {
  HGDIOBJ__* byIndex[kStockSlots] = {};
  HGDIOBJ__* defaultBitmap = nullptr;  // the 1 x 1 bitmap of a fresh memory context
};

// Builds the stock objects on the first call and keeps them for the life of the process. They are
// entered in the registry like other objects, so lf_object accepts their handles.
const StockObjects& lf_stock() {
  static const StockObjects* stock = [] {
    auto* s = new StockObjects;
    Registry& registry = lf_registry();
    std::lock_guard lock(registry.mutex);
    for (const StockDef& def : kStockDefs) {
      auto* object = new HGDIOBJ__(def.type);
      object->stock = true;
      object->hollow = def.hollow;
      object->colour = def.colour;
      s->byIndex[def.index] = object;
      registry.objects.insert(object);
    }
    // It has no image: drawing on a context that holds it succeeds without effect, while BitBlt to
    // or from such a context fails.
    s->defaultBitmap = new HGDIOBJ__(HGDIOBJ__::Type::Bitmap);
    s->defaultBitmap->stock = true;
    registry.objects.insert(s->defaultBitmap);
    return s;
  }();
  return *stock;
}

DisplayItem lf_item(DisplayItem::Kind kind) {
  DisplayItem item;
  item.kind = kind;
  return item;
}

// Turns a handle into its object, or sets the last error and returns null. The lock covers just
// the look-up; a caller that then changes uses or holder takes it again.
HGDIOBJ__* lf_object(HGDIOBJ handle) {
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  if (handle && registry.objects.count(handle)) return handle;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// The same check for device contexts. The handle is the pointer itself, so it may be dereferenced
// only after it was found in the set.
HDC__* lf_dc(HDC handle) {
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  if (handle && registry.dcs.count(handle)) return handle;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// From here on the handle is accepted by lf_object, so the creating functions fill in the object's
// fields first.
HGDIOBJ__* lf_register(HGDIOBJ__* object) {
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  registry.objects.insert(object);
  return object;
}

// Reference counting of the objects a state holds; called under the registry lock.
void lf_acquireState(const DcState& state) {
  // The bitmap is null in the state of a context that is not a memory context.
  for (HGDIOBJ__* o : {state.brush, state.pen, state.font, state.bitmap})
    if (o) ++o->uses;
}
// Lowers the counts but deletes nothing: an object whose count reaches 0 stays alive until
// DeleteObject is called on it.
void lf_releaseState(const DcState& state) {
  for (HGDIOBJ__* o : {state.brush, state.pen, state.font, state.bitmap})
    if (o) --o->uses;
}

// Takes no references for the objects it names; lf_newDc does that under the lock.
DcState lf_defaultState(bool memory) {
  const StockObjects& stock = lf_stock();
  DcState state;
  state.brush = stock.byIndex[WHITE_BRUSH];
  state.pen = stock.byIndex[BLACK_PEN];
  state.font = stock.byIndex[SYSTEM_FONT];
  state.bitmap = memory ? stock.defaultBitmap : nullptr;
  return state;
}

HDC__* lf_newDc(bool memory, cairo_surface_t* surfaceTarget) {
  auto* dc = new HDC__;
  dc->memory = memory;
  dc->surfaceTarget = surfaceTarget;
  // Done before the lock is taken, because lf_stock may lock the same mutex to build its objects.
  dc->state = lf_defaultState(memory);
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  lf_acquireState(dc->state);
  registry.dcs.insert(dc);
  return dc;
}

// Undoes everything the context holds: its handle, the references of the current and all saved
// states, and its claim on bitmaps. The bitmaps and other objects themselves stay alive.
void lf_destroyDc(HDC__* dc) {
  Registry& registry = lf_registry();
  {
    std::lock_guard lock(registry.mutex);
    registry.dcs.erase(dc);
    lf_releaseState(dc->state);
    for (const DcState& s : dc->saved) lf_releaseState(s);
    // Frees the bitmap for selection into another memory context. The saved states need the same,
    // since a bitmap replaced after SaveDC keeps its holder.
    if (dc->state.bitmap && dc->state.bitmap->holder == dc) dc->state.bitmap->holder = nullptr;
    for (const DcState& s : dc->saved) {
      if (s.bitmap && s.bitmap->holder == dc) s.bitmap->holder = nullptr;
    }
  }
  if (dc->cr) cairo_destroy(dc->cr);
  delete dc;
}

cairo_surface_t* lf_target(HDC__* dc) {
  if (!dc->memory) return dc->surfaceTarget;
  return dc->state.bitmap ? dc->state.bitmap->image : nullptr;
}

// What the context draws on and where it records; both null when it has nothing to draw on
// (a memory context still holding its default bitmap).
struct Canvas {
  cairo_t* cr = nullptr;
  DisplayList* items = nullptr;
  int width = 0;
  int height = 0;
};

// Gives the cairo context and the item list for the next drawing call, creating the cairo context
// on first use. The sizes come from cairo's image functions, so the target has to be an image
// surface; for another type they are 0 and every fill would be clipped away.
Canvas lf_canvas(HDC__* dc) {
  cairo_surface_t* target = lf_target(dc);
  if (!target) return {};
  if (!dc->cr) {
    dc->cr = cairo_create(target);
    // Shapes then cover whole pixels in the plain colour, as GDI draws them. Text is smoothed by
    // the options of the font instead.
    cairo_set_antialias(dc->cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_scaled_font(dc->cr, platform::gf_uiFont());
  }
  Canvas canvas;
  canvas.cr = dc->cr;
  canvas.items = dc->memory ? &dc->state.bitmap->items : &dc->surfaceItems;
  canvas.width = cairo_image_surface_get_width(target);
  canvas.height = cairo_image_surface_get_height(target);
  return canvas;
}

// Needed whenever another bitmap is selected: a cairo context stays bound to the surface it was
// created for, and drawing would go on into the old bitmap. The next lf_canvas creates a new one.
void lf_dropCanvas(HDC__* dc) {
  if (dc->cr) cairo_destroy(dc->cr);
  dc->cr = nullptr;
}

RECT lf_intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}
// Right and bottom lie just outside the rectangle, so equal edges already mean no pixels.
bool lf_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// An opaque operation over the whole target hides everything recorded before it.
void lf_record(const Canvas& canvas, DisplayItem item, bool coversTarget) {
  // This also keeps the list from growing with every repaint of the same target.
  if (coversTarget) canvas.items->clear();
  canvas.items->push_back(std::move(item));
}

void lf_fillPixels(cairo_t* cr, const RECT& r, COLORREF colour) {
  platform::gf_setSourceColour(cr, colour);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
}

// Adds the pixels of one segment to the path, the end point excluded as GDI does.
void lf_segmentPath(cairo_t* cr, POINT a, POINT b) {
  // With the end point excluded, a segment from a point to itself has no pixels.
  if (a.x == b.x && a.y == b.y) return;
  if (a.y == b.y) {
    // Going right from 2 to 5 covers pixels 2, 3 and 4. Going left from 5 to 2 gives x0 = 3 and x1
    // = 6, so pixels 5, 4 and 3. The end is left out in both directions.
    const LONG x0 = a.x < b.x ? a.x : b.x + 1;
    const LONG x1 = a.x < b.x ? b.x : a.x + 1;
    cairo_rectangle(cr, x0, a.y, x1 - x0, 1);
    return;
  }
  if (a.x == b.x) {
    const LONG y0 = a.y < b.y ? a.y : b.y + 1;
    const LONG y1 = a.y < b.y ? b.y : a.y + 1;
    cairo_rectangle(cr, a.x, y0, 1, y1 - y0);
    return;
  }
  // Bresenham's algorithm with dy kept negative. From (0,0) to (3,1), dx is 3, dy is -1 and err
  // starts at 2; the pixels are (0,0), (1,0) and (2,1), and the loop stops on reaching (3,1)
  // without adding it.
  const long dx = std::labs(static_cast<long>(b.x) - a.x);
  const long dy = -std::labs(static_cast<long>(b.y) - a.y);
  const int sx = a.x < b.x ? 1 : -1;
  const int sy = a.y < b.y ? 1 : -1;
  long err = dx + dy;
  long x = a.x;
  long y = a.y;
  while (x != b.x || y != b.y) {
    cairo_rectangle(cr, x, y, 1, 1);
    // Taken once per step, so that both tests below see the error from before either of them
    // changes it. Both may hold, which makes a diagonal step.
    const long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Draws connected segments with the current pen and records them as one item. The result is true
// in every case: a hollow pen or a context with nothing to draw on counts as success and records
// nothing.
bool lf_drawLine(HDC__* dc, const POINT* points, int count) {
  Canvas canvas = lf_canvas(dc);
  HGDIOBJ__* pen = dc->state.pen;
  if (!canvas.cr || !pen || pen->hollow) return true;
  cairo_t* cr = canvas.cr;
  if (pen->width <= 1) {
    // All segments go into one path that is filled once. Each inner point is drawn as the start of
    // the segment that follows it; the last point of all stays undrawn.
    for (int i = 0; i + 1 < count; ++i) lf_segmentPath(cr, points[i], points[i + 1]);
    platform::gf_setSourceColour(cr, pen->colour);
    cairo_fill(cr);
  } else {
    // Wide pens are rare here; a plain stroke on pixel centres is close enough.
    cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    cairo_set_line_width(cr, pen->width);
    platform::gf_setSourceColour(cr, pen->colour);
    cairo_stroke(cr);
  }
  // The points are recorded as given, not clipped to the target, and the item takes the pen's
  // colour but not its width.
  DisplayItem item = lf_item(DisplayItem::Kind::Line);
  item.points.assign(points, points + count);
  item.colour = pen->colour;
  lf_record(canvas, std::move(item), false);
  return true;
}

// Items of a source list that show through a copied rectangle, moved to the target.
void lf_carryItems(const DisplayList& source, const RECT& sourceRect, int dx, int dy, const RECT& targetBounds,
                   DisplayList& out) {
  // The results go to a separate list in their original order, which keeps this loop valid when
  // source and target record into the same list. In the cases below, continue drops an item and
  // break carries it on.
  for (const DisplayItem& item : source) {
    DisplayItem moved = item;
    switch (item.kind) {
      case DisplayItem::Kind::Fill:
      case DisplayItem::Kind::Blit: {
        // Clipped to the copied area, moved, then clipped to the target. A fill of {0,0,10,10}
        // copied from {5,5,20,20} with dx and dy of -5 becomes {5,5,10,10} and then {0,0,5,5}.
        RECT r = lf_intersect(item.rect, sourceRect);
        r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        r = lf_intersect(r, targetBounds);
        if (lf_empty(r)) continue;
        moved.rect = r;
        break;
      }
      case DisplayItem::Kind::Line: {
        if (item.points.empty()) continue;
        // The box around all points, one pixel larger to the right and below because those edges
        // are exclusive. Without that a horizontal or vertical line would have an empty box.
        RECT box{item.points[0].x, item.points[0].y, item.points[0].x + 1, item.points[0].y + 1};
        for (const POINT& p : item.points) {
          box.left = std::min(box.left, p.x);
          box.top = std::min(box.top, p.y);
          box.right = std::max(box.right, p.x + 1);
          box.bottom = std::max(box.bottom, p.y + 1);
        }
        // The test is on the box, so a slanted line may be carried although none of its pixels lie
        // in the copied area. A carried line keeps all its points, unclipped.
        if (lf_empty(lf_intersect(box, sourceRect))) continue;
        for (POINT& p : moved.points) {
          p.x += dx;
          p.y += dy;
        }
        break;
      }
      case DisplayItem::Kind::Text: {
        // A text that starts inside the copied area is carried without the cost of measuring it.
        const bool anchorInside = item.x >= sourceRect.left && item.x < sourceRect.right &&
                                  item.y >= sourceRect.top && item.y < sourceRect.bottom;
        if (anchorInside) {
          moved.x += dx;
          moved.y += dy;
          break;
        }
        // The text starts outside but may reach in, so its extent is measured. A width of at least
        // 1 keeps a text that measures 0 from having an empty box.
        const int width = platform::gf_textWidth(platform::gf_wideToUtf8Lenient(item.text));
        const RECT box{item.x, item.y, item.x + std::max(width, 1), item.y + platform::gf_uiFontMetrics().height};
        if (lf_empty(lf_intersect(box, sourceRect))) continue;
        moved.x += dx;
        moved.y += dy;
        break;
      }
    }
    out.push_back(std::move(moved));
  }
}

}  // namespace

namespace platform {

// The one font for measuring and painting, created on the first call and never released. Sharing
// it is what makes gf_textWidth agree with what gf_showText draws.
cairo_scaled_font_t* gf_uiFont() {
  static cairo_scaled_font_t* font = [] {
    cairo_font_face_t* face = lf_pinnedFace();
    cairo_matrix_t fontMatrix;
    cairo_matrix_init_scale(&fontMatrix, kFontPixels, kFontPixels);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    // Rounds the font's metrics to whole pixels, so that glyph advances add up without fractions.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &fontMatrix, &identity, options);
    cairo_font_options_destroy(options);
    // The scaled font holds its own reference to the face, so this one can go.
    cairo_font_face_destroy(face);
    return scaled;
  }();
  return font;
}

const FontMetrics& gf_uiFontMetrics() {
  static const FontMetrics metrics = [] {
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(gf_uiFont(), &extents);
    FontMetrics m;
    m.ascent = static_cast<int>(std::ceil(extents.ascent));
    // Ascent and descent are rounded up separately, so the line holds both in full: 12.1 and 3.2
    // would give 13 + 4 = 17, not 16.
    m.height = m.ascent + static_cast<int>(std::ceil(extents.descent));
    return m;
  }();
  return metrics;
}

// The family name the loaded font file itself gives, or an empty string when the font failed to
// load or is not a FreeType font.
std::string gf_uiFontFamily() {
  cairo_scaled_font_t* font = gf_uiFont();
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return {};
  if (cairo_scaled_font_get_type(font) != CAIRO_FONT_TYPE_FT) return {};
  FT_Face face = cairo_ft_scaled_font_lock_face(font);
  // Copied into a string before the face is unlocked, as the name belongs to the face.
  std::string family = face && face->family_name ? face->family_name : "";
  cairo_ft_scaled_font_unlock_face(font);
  return family;
}

int gf_textWidth(std::string_view utf8) {
  if (utf8.empty()) return 0;
  // cairo wants a null-terminated string, which a string_view does not promise.
  const std::string text(utf8);
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(gf_uiFont(), text.c_str(), &extents);
  // The advance and not the inked width, so that spaces at the ends count too.
  return static_cast<int>(std::lround(extents.x_advance));
}

std::string gf_wideToUtf8Lenient(std::wstring_view text) {
  std::u32string points;
  codec::decodeWide(text, points, false);
  std::string out;
  out.reserve(points.size());
  // Every code point that is not a scalar value, such as half of a surrogate pair, is written as
  // the replacement, so cairo is given valid UTF-8.
  for (char32_t cp : points) codec::encodeUtf8(codec::isScalarValue(cp) ? cp : codec::kReplacement, out);
  return out;
}

void gf_setSourceColour(cairo_t* cr, COLORREF colour) {
  cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
}

// Draws with x, y as the top left corner of the text's line, as TextOutW takes it by default, and
// not as the baseline that cairo uses.
void gf_showText(cairo_t* cr, int x, int y, std::string_view utf8, COLORREF colour) {
  if (utf8.empty()) return;
  const std::string text(utf8);
  cairo_scaled_font_t* previous = cairo_get_scaled_font(cr);
  // lf_canvas has already set this font on its contexts; a cairo context from elsewhere may have
  // another. The UI font stays set afterwards.
  if (previous != gf_uiFont()) cairo_set_scaled_font(cr, gf_uiFont());
  gf_setSourceColour(cr, colour);
  cairo_move_to(cr, x, y + gf_uiFontMetrics().ascent);
  cairo_show_text(cr, text.c_str());
  // cairo leaves the current point behind the last glyph; clearing it keeps it out of the next
  // path.
  cairo_new_path(cr);
}

// The context takes no reference on the target here. The caller keeps the surface alive until
// gf_releaseSurfaceDc.
HDC gf_createSurfaceDc(cairo_surface_t* target) {
  if (!target) return nullptr;
  return lf_newDc(false, target);
}

// Ends a context made by gf_createSurfaceDc and moves its recorded items to the caller, replacing
// what items held. A memory context or a target other than the context's own is refused, with the
// context and items left as they were.
bool gf_releaseSurfaceDc(HDC handle, cairo_surface_t* target, DisplayList& items) {
  HDC__* dc = lf_dc(handle);
  if (!dc || dc->memory || dc->surfaceTarget != target) return false;
  // Pending drawing has to reach the image before its pixels are read directly.
  if (dc->cr) cairo_surface_flush(target);
  items = std::move(dc->surfaceItems);
  lf_destroyDc(dc);
  return true;
}

}  // namespace platform

HBRUSH CreateSolidBrush(COLORREF colour) {
  // A COLORREF with a non-zero top byte is not a plain RGB value, so it is refused.
  if (colour & 0xFF000000u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* brush = new HGDIOBJ__(HGDIOBJ__::Type::Brush);
  brush->colour = colour;
  return lf_register(brush);
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if ((style != PS_SOLID && style != PS_NULL) || (colour & 0xFF000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* pen = new HGDIOBJ__(HGDIOBJ__::Type::Pen);
  pen->colour = colour;
  // A width of 0 means a one-pixel pen in GDI; negative widths are treated the same way here.
  pen->width = std::max(width, 1);
  pen->hollow = style == PS_NULL;
  return lf_register(pen);
}

HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which >= kStockSlots || !lf_stock().byIndex[which]) return nullptr;
  return lf_stock().byIndex[which];
}

// Puts the object in the slot for its type and returns the one it replaces, which the caller can
// select back later. Both handles are looked up before the lock is taken, since the look-ups lock
// the same mutex.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
  HDC__* dc = lf_dc(handle);
  HGDIOBJ__* object = lf_object(objectHandle);
  if (!dc || !object) return nullptr;
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  HGDIOBJ__** slot = nullptr;
  switch (object->type) {
    case HGDIOBJ__::Type::Brush: slot = &dc->state.brush; break;
    case HGDIOBJ__::Type::Pen: slot = &dc->state.pen; break;
    case HGDIOBJ__::Type::Font: slot = &dc->state.font; break;
    case HGDIOBJ__::Type::Bitmap:
      // A bitmap lives in one memory context at a time.
      if (!dc->memory || (object->holder && object->holder != dc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      slot = &dc->state.bitmap;
      break;
  }
  HGDIOBJ__* previous = *slot;
  // Selecting the current object again must change neither the counts nor the canvas.
  if (previous == object) return previous;
  ++object->uses;
  if (previous) --previous->uses;
  *slot = object;
  if (object->type == HGDIOBJ__::Type::Bitmap) {
    // The default bitmap is shared by all fresh memory contexts, so it never gets a holder.
    if (!object->stock) object->holder = dc;
    // A count above 0 means a saved state of this context still has the bitmap. It then stays
    // claimed, because RestoreDC may bring it back.
    if (previous && previous->holder == dc && previous->uses == 0) previous->holder = nullptr;
    lf_dropCanvas(dc);
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
  HGDIOBJ__* object = lf_object(handle);
  if (!object) return FALSE;
  // Reported as success, as GDI does, though the object stays.
  if (object->stock) return TRUE;
  Registry& registry = lf_registry();
  {
    std::lock_guard lock(registry.mutex);
    // Deleting what a context still holds would leave it drawing with a dangling handle.
    if (object->uses > 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    registry.objects.erase(object);
  }
  if (object->image) cairo_surface_destroy(object->image);
  delete object;
  return TRUE;
}

// Answers for brushes only. A null buffer asks for the size needed; a buffer too small gives 0 and
// is not written.
int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  HGDIOBJ__* object = lf_object(handle);
  if (!object || object->type != HGDIOBJ__::Type::Brush) return 0;
  if (buffer == nullptr) return static_cast<int>(sizeof(LOGBRUSH));
  if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
  *static_cast<LOGBRUSH*>(buffer) = LOGBRUSH{object->hollow ? BS_NULL : BS_SOLID, object->colour, 0};
  return static_cast<int>(sizeof(LOGBRUSH));
}

// The given context is checked but nothing is taken from it; null is allowed. Drawing on the new
// context has no effect until a bitmap is selected into it.
HDC CreateCompatibleDC(HDC handle) {
  if (handle && !lf_dc(handle)) return nullptr;
  return lf_newDc(true, nullptr);
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  if (!lf_dc(handle)) return nullptr;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // cairo returns a surface in an error state instead of null, so failure shows only in the
  // status.
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A new bitmap is black, as a screen-compatible one usually starts out.
  std::memset(cairo_image_surface_get_data(image), 0,
              static_cast<std::size_t>(cairo_image_surface_get_stride(image)) * height);
  // Tells cairo that the pixels were changed behind its back by the direct write above.
  cairo_surface_mark_dirty(image);
  auto* bitmap = new HGDIOBJ__(HGDIOBJ__::Type::Bitmap);
  bitmap->image = image;
  return lf_register(bitmap);
}

BOOL DeleteDC(HDC handle) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  // Window contexts end with their paint.
  if (!dc->memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  lf_destroyDc(dc);
  return TRUE;
}

// Pushes a copy of the state and returns its level, counted from 1; 0 means failure. The copy's
// references keep its objects from being deleted even after others are selected in their place.
int SaveDC(HDC handle) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return 0;
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  lf_acquireState(dc->state);
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int savedDc) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // Negative values count back from the latest save. With three saved states, -1 is level 3 and -3
  // is level 1, while -4 gives 0 and is refused.
  const int level = savedDc < 0 ? depth + 1 + savedDc : savedDc;
  if (savedDc == 0 || level < 1 || level > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registry& registry = lf_registry();
  std::lock_guard lock(registry.mutex);
  HGDIOBJ__* oldBitmap = dc->state.bitmap;
  lf_releaseState(dc->state);
  dc->state = dc->saved[level - 1];  // its references move from the saved stack to the current state
  // The levels above the restored one are discarded. Restoring level 2 of 3 makes saved[1]
  // current, releases saved[2] and leaves one entry on the stack.
  for (int i = level; i < depth; ++i) lf_releaseState(dc->saved[i]);
  dc->saved.resize(level - 1);
  // With the same bitmap still selected, the cairo context remains valid and is kept.
  if (oldBitmap != dc->state.bitmap) {
    if (oldBitmap && oldBitmap->holder == dc && oldBitmap->uses == 0) oldBitmap->holder = nullptr;
    lf_dropCanvas(dc);
  }
  return TRUE;
}

// Returns 0 for bad arguments and 1 otherwise, also when a hollow brush, an empty canvas or a
// rectangle outside the target leaves nothing to draw.
int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  HDC__* dc = lf_dc(handle);
  HGDIOBJ__* brush = lf_object(brushHandle);
  if (!dc || !brush || !rect || brush->type != HGDIOBJ__::Type::Brush) return 0;
  Canvas canvas = lf_canvas(dc);
  if (!canvas.cr || brush->hollow) return 1;
  const RECT bounds{0, 0, canvas.width, canvas.height};
  // Clipped before painting and recording, so a rectangle larger than the target still counts as
  // covering it: {-5,-5,200,200} on a 100 x 80 target becomes {0,0,100,80} and clears the older
  // items.
  const RECT r = lf_intersect(*rect, bounds);
  if (lf_empty(r)) return 1;
  lf_fillPixels(canvas.cr, r, brush->colour);
  DisplayItem item = lf_item(DisplayItem::Kind::Fill);
  item.rect = r;
  item.colour = brush->colour;
  lf_record(canvas, std::move(item), r.left == 0 && r.top == 0 && r.right == bounds.right && r.bottom == bounds.bottom);
  return 1;
}

// Fills with the current brush, then outlines with the current pen, recorded as up to two items.
// The right and bottom edges are exclusive: Rectangle(0, 0, 10, 10) outlines pixels 0 to 9 and
// fills 1 to 8.
BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  HGDIOBJ__* pen = dc->state.pen;
  const bool outlined = pen && !pen->hollow;
  // Without an outline the filled area is one pixel smaller, as in GDI.
  const RECT inside = outlined ? RECT{left + 1, top + 1, right - 1, bottom - 1} : RECT{left, top, right - 1, bottom - 1};
  HGDIOBJ__* brush = dc->state.brush;
  if (brush && !brush->hollow && !lf_empty(inside)) {
    Canvas canvas = lf_canvas(dc);
    if (canvas.cr) {
      const RECT r = lf_intersect(inside, RECT{0, 0, canvas.width, canvas.height});
      if (!lf_empty(r)) {
        lf_fillPixels(canvas.cr, r, brush->colour);
        DisplayItem item = lf_item(DisplayItem::Kind::Fill);
        item.rect = r;
        item.colour = brush->colour;
        lf_record(canvas, std::move(item), false);
      }
    }
  }
  if (outlined && right - left >= 1 && bottom - top >= 1) {
    // The path returns to its start because each segment leaves out its end point; every corner is
    // drawn by the segment that begins there.
    const POINT outline[] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}, {left, top}};
    lf_drawLine(dc, outline, 5);
  }
  return TRUE;
}

// Neither uses nor moves the current position, unlike LineTo.
BOOL Polyline(HDC handle, const POINT* points, int count) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return lf_drawLine(dc, points, count) ? TRUE : FALSE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.position;
  dc->state.position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  const POINT segment[] = {dc->state.position, {x, y}};
  lf_drawLine(dc, segment, 2);
  // The end pixel was not drawn, but the next LineTo starts there and draws it, so joined lines
  // have no gap and no pixel twice at the joint.
  dc->state.position = POINT{x, y};
  return TRUE;
}

int SetBkMode(HDC handle, int mode) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return std::exchange(dc->state.bkMode, mode);
}

int GetBkMode(HDC handle) {
  HDC__* dc = lf_dc(handle);
  return dc ? dc->state.bkMode : 0;
}

COLORREF SetBkColor(HDC handle, COLORREF colour) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return CLR_INVALID;
  // Clearing the top byte keeps a stored colour distinct from CLR_INVALID, which reports a bad
  // handle.
  return std::exchange(dc->state.bkColour, colour & 0x00FFFFFFu);
}

COLORREF GetBkColor(HDC handle) {
  HDC__* dc = lf_dc(handle);
  return dc ? dc->state.bkColour : CLR_INVALID;
}

COLORREF SetTextColor(HDC handle, COLORREF colour) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->state.textColour, colour & 0x00FFFFFFu);
}

COLORREF GetTextColor(HDC handle) {
  HDC__* dc = lf_dc(handle);
  return dc ? dc->state.textColour : CLR_INVALID;
}

// Paints at x, y, without regard to the current position. In OPAQUE mode the text's box is first
// filled with the background colour; that fill gets no item of its own, just the text does.
BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count) {
  HDC__* dc = lf_dc(handle);
  if (!dc) return FALSE;
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Canvas canvas = lf_canvas(dc);
  if (!canvas.cr) return TRUE;
  // A null text is allowed with a count of 0 and stands for an empty one.
  const std::wstring_view wide(text ? text : L"", static_cast<std::size_t>(count));
  const std::string utf8 = platform::gf_wideToUtf8Lenient(wide);
  if (dc->state.bkMode == OPAQUE && !utf8.empty()) {
    const int width = platform::gf_textWidth(utf8);
    const RECT box = lf_intersect(RECT{x, y, x + width, y + platform::gf_uiFontMetrics().height},
                                  RECT{0, 0, canvas.width, canvas.height});
    if (!lf_empty(box)) lf_fillPixels(canvas.cr, box, dc->state.bkColour);
  }
  platform::gf_showText(canvas.cr, x, y, utf8, dc->state.textColour);
  DisplayItem item = lf_item(DisplayItem::Kind::Text);
  item.x = x;
  item.y = y;
  item.colour = dc->state.textColour;
  // The text is recorded as it was passed in, not as the UTF-8 that was painted; lf_carryItems
  // converts it again when it has to measure it.
  item.text = std::wstring(wide);
  lf_record(canvas, std::move(item), false);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, LPSIZE size) {
  if (!lf_dc(handle)) return FALSE;
  if (!size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring_view wide(text ? text : L"", static_cast<std::size_t>(count));
  // The same conversion and measuring as in TextOutW, so the size matches the box painted there.
  size->cx = platform::gf_textWidth(platform::gf_wideToUtf8Lenient(wide));
  size->cy = platform::gf_uiFontMetrics().height;
  return TRUE;
}

// Copies pixels and, with them, the record of what was drawn in the copied area, so the target's
// list still names the lines and texts that were first drawn into an off-screen bitmap.
BOOL BitBlt(HDC targetHandle, int x, int y, int width, int height, HDC sourceHandle, int sourceX, int sourceY,
            DWORD rop) {
  HDC__* target = lf_dc(targetHandle);
  HDC__* source = lf_dc(sourceHandle);
  if (!target || !source) return FALSE;
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Canvas to = lf_canvas(target);
  Canvas from = lf_canvas(source);
  if (!to.cr || !from.cr) return FALSE;
  if (width <= 0 || height <= 0) return TRUE;
  // The offset from source to target coordinates, used for the pixels and for the recorded items
  // alike.
  const int dx = x - sourceX;
  const int dy = y - sourceY;
  // Only what exists in the source and fits in the target is copied.
  RECT sourceRect = lf_intersect(RECT{sourceX, sourceY, sourceX + width, sourceY + height},
                                 RECT{0, 0, from.width, from.height});
  RECT targetRect = lf_intersect(RECT{sourceRect.left + dx, sourceRect.top + dy, sourceRect.right + dx,
                                      sourceRect.bottom + dy},
                                 RECT{0, 0, to.width, to.height});
  // Areas that do not meet stay inverted through both intersections and end here as well.
  if (lf_empty(targetRect)) return TRUE;
  // Mapped back so that both rectangles have the same size. Copying 50 x 50 pixels from (0,0) to
  // (80,0) on a target 100 wide cuts the target to {80,0,100,50} and the source to {0,0,20,50}.
  sourceRect = RECT{targetRect.left - dx, targetRect.top - dy, targetRect.right - dx, targetRect.bottom - dy};

  cairo_surface_t* sourceImage = lf_target(source);
  cairo_surface_flush(sourceImage);
  cairo_surface_t* copy = nullptr;
  // Compares the surfaces and not the handles, as two contexts can be over the same surface.
  if (sourceImage == lf_target(target)) {
    // cairo does not copy a surface onto itself; go through a snapshot of the area.
    copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sourceRect.right - sourceRect.left,
                                      sourceRect.bottom - sourceRect.top);
    cairo_t* snap = cairo_create(copy);
    // The negative offset brings the corner of the copied area to (0,0) of the snapshot.
    cairo_set_source_surface(snap, sourceImage, -sourceRect.left, -sourceRect.top);
    cairo_set_operator(snap, CAIRO_OPERATOR_SOURCE);
    cairo_paint(snap);
    cairo_destroy(snap);
  }
  cairo_t* cr = to.cr;
  // The cairo context is kept for later calls, which rely on its default operator.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (copy) {
    cairo_set_source_surface(cr, copy, targetRect.left, targetRect.top);
  } else {
    // Places the source's origin at (dx, dy), so that the pixel at sourceX, sourceY lands on x, y.
    cairo_set_source_surface(cr, sourceImage, dx, dy);
  }
  cairo_rectangle(cr, targetRect.left, targetRect.top, targetRect.right - targetRect.left,
                  targetRect.bottom - targetRect.top);
  cairo_fill(cr);
  cairo_restore(cr);
  if (copy) cairo_surface_destroy(copy);

  // Collected completely before the target's list is touched: when both contexts record into the
  // same list, clearing it first would lose the items to carry. The blit itself comes first,
  // followed by the items seen through it.
  DisplayList carried;
  DisplayItem blit = lf_item(DisplayItem::Kind::Blit);
  blit.rect = targetRect;
  carried.push_back(std::move(blit));
  lf_carryItems(*from.items, sourceRect, dx, dy, RECT{0, 0, to.width, to.height}, carried);
  const bool covers = targetRect.left == 0 && targetRect.top == 0 && targetRect.right == to.width &&
                      targetRect.bottom == to.height;
  if (covers) to.items->clear();
  to.items->insert(to.items->end(), std::make_move_iterator(carried.begin()), std::make_move_iterator(carried.end()));
  return TRUE;
}

namespace platform {

// Every font here is the one pinned font.
HFONT createMessageFont() { return GetStockObject(DEFAULT_GUI_FONT); }

}  // namespace platform
