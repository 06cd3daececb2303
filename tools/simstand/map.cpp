// Paints the AI objects of a world dump around the user with cairo.
#include "map.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace qor::simstand {
namespace {

// Turns a world dump into a PNG: the user aircraft fixes the centre of a flat projection, a radius
// is taken from the options or fitted to the content, and the layers are painted one over the
// other, from range rings through trails and AI objects to the user and the captions. The picture
// goes to a temporary file that is then renamed to its target. Trails come from CSV files through
// a separate reader that yields plain latitude and longitude pairs. Fields missing from the dump
// read as zero or empty text, while a missing user stops the drawing.
constexpr double g_radPerDeg = 0.017453292519943295;
// Space in pixels between the outermost range ring and the image edge.
constexpr double g_marginPx = 40;

// Components run from 0 to 1, as cairo takes them.
struct Rgb {
  double r, g, b;
};

constexpr Rgb g_background{0.09, 0.11, 0.14};
constexpr Rgb g_ring{0.30, 0.34, 0.40};
constexpr Rgb g_user{1.00, 0.85, 0.20};
constexpr Rgb g_onGround{0.35, 0.85, 0.40};
constexpr Rgb g_airborne{0.35, 0.75, 1.00};
constexpr Rgb g_label{0.92, 0.92, 0.92};
constexpr Rgb g_trail{0.95, 0.45, 0.80};

void lf_color(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// A missing key or a value of another type reads as 0, so an object without a position is treated
// as lying at latitude 0, longitude 0.
double lf_num(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j.at(key).is_number() ? j.at(key).get<double>() : 0.0;
}

std::string lf_str(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j.at(key).is_string() ? j.at(key).get<std::string>() : std::string();
}

// Flat map around (lat0, lon0): a degree of latitude is 60 nm, a degree of longitude 60 nm times
// cosLat0. distanceNm does not use pxPerNm, so it can serve to find the radius from which pxPerNm
// is then computed.
struct Projection {
  double lat0, lon0, cosLat0, pxPerNm, cx, cy;
  void toPx(double lat, double lon, double& x, double& y) const {
    // remainder takes the short way across the date line: from 179.9 to -179.9 the difference is
    // -359.8, which becomes 0.2 degrees east.
    x = cx + (std::remainder(lon - lon0, 360.0)) * 60.0 * cosLat0 * pxPerNm;
    // Minus, because pixel rows count downwards while latitude grows northwards.
    y = cy - (lat - lat0) * 60.0 * pxPerNm;
  }
  double distanceNm(double lat, double lon) const {
    const double dx = std::remainder(lon - lon0, 360.0) * 60.0 * cosLat0, dy = (lat - lat0) * 60.0;
    return std::hypot(dx, dy);
  }
};

// The font comes from its file: no font matching can swap it, and the font machinery keeps nothing behind.
cairo_font_face_t* lf_face() {
  // Built on the first call and shared by later ones; callers must not destroy it.
  static cairo_font_face_t* face = [] {
    static FT_Library library = nullptr;  // live as long as the process: cairo keeps using them
    static FT_Face ftFace = nullptr;
    if (FT_Init_FreeType(&library) == 0 &&
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &ftFace) == 0) {
      cairo_font_face_t* pinned = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
      if (cairo_font_face_status(pinned) == CAIRO_STATUS_SUCCESS) return pinned;
      cairo_font_face_destroy(pinned);
    }
    // Reached when FreeType, the font file or the cairo face fails; this one is looked up by name.
    return cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }();
  return face;
}

void lf_text(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

void gf_drawMap(const nlohmann::json& dump, const std::filesystem::path& png, const MapOptions& options,
                const std::vector<TrailLine>& trails) {
  if (!dump.is_object() || !dump.contains("user") || !dump.at("user").is_object())
    throw std::runtime_error("map: the dump has no user aircraft");
  const auto& user = dump.at("user");
  // Stands in for a missing list so that ai can be a reference in both cases; it must live as long
  // as ai.
  const nlohmann::json none = nlohmann::json::array();
  const auto& ai = dump.contains("aiObjects") && dump.at("aiObjects").is_array() ? dump.at("aiObjects") : none;
  const int size = std::clamp(options.sizePx, 200, 4000);

  // The scale stays 0 until the radius is known; toPx must not be used before it is set below.
  Projection p{lf_num(user, "latitude"), lf_num(user, "longitude"), 0, 0, size / 2.0, size / 2.0};
  // The floor keeps the east-west scale from vanishing near the poles.
  p.cosLat0 = std::max(0.01, std::cos(p.lat0 * g_radPerDeg));
  double radiusNm = options.radiusNm;
  // Fit mode: at least 0.5 nm, otherwise the farthest object or trail point plus a tenth. One at
  // 20 nm gives a radius of 22 nm.
  if (!(radiusNm > 0)) {
    radiusNm = 0.5;
    for (const auto& o : ai)
      radiusNm = std::max(radiusNm, p.distanceNm(lf_num(o, "latitude"), lf_num(o, "longitude")) * 1.1);
    for (const TrailLine& trail : trails)
      for (const auto& [lat, lon] : trail) radiusNm = std::max(radiusNm, p.distanceNm(lat, lon) * 1.1);
  }
  // With 800 px and 10 nm: (400 - 40) / 10 = 36 px per nm.
  p.pxPerNm = (size / 2.0 - g_marginPx) / radiusNm;

  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = ctx.get();
  lf_color(cr, g_background);
  cairo_paint(cr);
  cairo_set_font_face(cr, lf_face());
  cairo_set_font_size(cr, 12);

  // Range rings at quarters of the radius.
  cairo_set_line_width(cr, 1);
  for (int i = 1; i <= 4; ++i) {
    const double r = radiusNm * i / 4.0;
    lf_color(cr, g_ring);
    // Showing text leaves a current point behind, and cairo_arc would draw a line from it to the
    // ring; the path is cleared first.
    cairo_new_path(cr);
    cairo_arc(cr, p.cx, p.cy, r * p.pxPerNm, 0, 2 * M_PI);
    cairo_stroke(cr);
    lf_text(cr, p.cx + 4, p.cy - r * p.pxPerNm - 4, fmt::format("{:.2f} nm", r));
  }

  lf_color(cr, g_trail);
  cairo_set_line_width(cr, 1.5);
  for (const TrailLine& trail : trails) {
    cairo_new_path(cr);
    for (const auto& [lat, lon] : trail) {
      double x = 0, y = 0;
      p.toPx(lat, lon, x, y);
      // Without a current point cairo_line_to acts as a move, so the first point needs no special
      // case.
      cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
  }
  cairo_set_line_width(cr, 1);

  int shown = 0;
  for (const auto& o : ai) {
    const double lat = lf_num(o, "latitude"), lon = lf_num(o, "longitude");
    // Objects beyond the radius are neither drawn nor counted as shown, though the bottom
    // caption's total includes them.
    if (p.distanceNm(lat, lon) > radiusNm) continue;
    ++shown;
    double x = 0, y = 0;
    p.toPx(lat, lon, x, y);
    // Without a boolean flag the object counts as airborne and gets a height in its label.
    const bool ground = o.contains("onGround") && o.at("onGround").is_boolean() && o.at("onGround").get<bool>();
    const double heading = lf_num(o, "headingDeg") * g_radPerDeg;
    lf_color(cr, ground ? g_onGround : g_airborne);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 4, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, x, y);
    // Heading 0 points up and 90 to the right, hence sine for x and negative cosine for y.
    cairo_line_to(cr, x + 12 * std::sin(heading), y - 12 * std::cos(heading));
    cairo_stroke(cr);
    std::string label = lf_str(o, "atcId");
    if (label.empty()) label = fmt::format("#{}", lf_num(o, "objectId"));
    if (!ground) label += fmt::format(" {:.0f} ft", lf_num(o, "altAboveGroundFt"));
    lf_color(cr, g_label);
    lf_text(cr, x + 7, y - 6, label);
  }

  // The user: a triangle along the heading.
  const double h = lf_num(user, "headingDeg") * g_radPerDeg;
  lf_color(cr, g_user);
  cairo_new_path(cr);
  cairo_move_to(cr, p.cx + 12 * std::sin(h), p.cy - 12 * std::cos(h));
  // The rear corners lie 2.5 rad, about 143 degrees, to either side of the nose and closer to the
  // centre, which makes the triangle point along the heading.
  cairo_line_to(cr, p.cx + 7 * std::sin(h + 2.5), p.cy - 7 * std::cos(h + 2.5));
  cairo_line_to(cr, p.cx + 7 * std::sin(h - 2.5), p.cy - 7 * std::cos(h - 2.5));
  cairo_close_path(cr);
  cairo_fill(cr);
  const std::string userName = lf_str(user, "atcId").empty() ? std::string("user") : lf_str(user, "atcId");
  lf_text(cr, p.cx + 10, p.cy + 16, userName);

  lf_color(cr, g_label);
  cairo_set_font_size(cr, 14);
  lf_text(cr, 10, 20,
          fmt::format("{} AI object{} within {:.2f} nm of {} ({:.4f}, {:.4f})  {}", shown, shown == 1 ? "" : "s",
                      radiusNm, userName, p.lat0, p.lon0, lf_str(dump, "zulu")));
  lf_text(cr, 10, size - 12, fmt::format("{} of {} shown; N up", shown, ai.size()));

  cairo_surface_flush(surface.get());
  std::filesystem::path temp = png;
  // "a.png" is written as "a.png.tmp" in the same directory, so the rename replaces the target in
  // one step and a reader does not meet a half-written picture.
  temp += ".tmp";
  if (cairo_surface_write_to_png(surface.get(), temp.c_str()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(fmt::format("map: cannot write {}", temp.string()));
  std::error_code ec;
  std::filesystem::rename(temp, png, ec);
  if (ec) throw std::runtime_error(fmt::format("map: cannot write {}: {}", png.string(), ec.message()));
}

TrailLine gf_readTrailCsv(const std::filesystem::path& csv) {
  std::ifstream in(csv, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("trail: cannot read {}", csv.string()));
  // Plain split at commas without any quoting; an empty field after a final comma is dropped.
  auto fieldsOf = [](const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    return fields;
  };
  auto nextLine = [&in](std::string& line) {
    if (!std::getline(in, line)) return false;
    // Files with CRLF line ends would otherwise have a last header such as "lon\r", which would
    // not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  std::string line;
  // In an empty file the line stays empty, and the column check below reports it.
  nextLine(line);
  const std::vector<std::string> header = fieldsOf(line);
  const auto latAt = std::find(header.begin(), header.end(), "lat");
  const auto lonAt = std::find(header.begin(), header.end(), "lon");
  if (latAt == header.end() || lonAt == header.end())
    throw std::runtime_error(fmt::format("trail: {} has no lat and lon columns", csv.string()));
  const auto latIndex = static_cast<std::size_t>(latAt - header.begin());
  const auto lonIndex = static_cast<std::size_t>(lonAt - header.begin());
  TrailLine trail;
  for (std::size_t lineNo = 2; nextLine(line); ++lineNo) {
    if (line.empty()) continue;
    const std::vector<std::string> f = fieldsOf(line);
    try {
      // Thrown to land in the same handler as stod's errors, so a short row and an unreadable
      // number give the same message with file and line.
      if (f.size() <= std::max(latIndex, lonIndex)) throw std::invalid_argument("short");
      trail.emplace_back(std::stod(f[latIndex]), std::stod(f[lonIndex]));
    } catch (const std::exception&) {
      throw std::runtime_error(fmt::format("trail: {} line {}: no position", csv.string(), lineNo));
    }
  }
  return trail;
}

}  // namespace qor::simstand
