// What the GDI calls share with the window surface: the pinned font and device contexts over an image.
#pragma once

#include <string>
#include <string_view>

#include <cairo.h>

#include "platform/window_surface.h"

namespace platform {

// The one font of the user interface (DejaVu Sans), with integer metrics.
cairo_scaled_font_t* gf_uiFont();
struct FontMetrics {
  int ascent = 0;
  int height = 0;  // ascent + descent: the rows one text line covers
};
const FontMetrics& gf_uiFontMetrics();
// The family the font machinery actually picked, to prove the pin holds.
std::string gf_uiFontFamily();
int gf_textWidth(std::string_view utf8);
// Unpaired surrogates and invalid code points become U+FFFD: a label must never vanish.
std::string gf_wideToUtf8Lenient(std::wstring_view text);
// Text with its top-left corner at (x, y).
void gf_showText(cairo_t* cr, int x, int y, std::string_view utf8, COLORREF colour);
void gf_setSourceColour(cairo_t* cr, COLORREF colour);

// A device context that paints into an image owned by someone else (a window's client image)
// and records its own display list.
HDC gf_createSurfaceDc(cairo_surface_t* target);
// Hands over the recorded list and deletes the context; false when dc is not a context over target.
bool gf_releaseSurfaceDc(HDC dc, cairo_surface_t* target, DisplayList& items);

}  // namespace platform
