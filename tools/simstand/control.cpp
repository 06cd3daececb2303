// Parses and runs the control channel's line commands.
#include "control.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace qor::simstand {
namespace {

struct Args {
  std::vector<std::string_view> words;  // after the command word
  std::string_view rest;                // the text after the command word, trimmed
};

std::string_view lf_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<double> lf_number(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<DWORD> lf_dword(std::string_view s) {
  DWORD v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string lf_error(std::string_view why) { return fmt::format("error: {}", why); }

bool lf_latLonOk(double lat, double lon) { return std::abs(lat) <= 90 && std::abs(lon) <= 180; }

std::string lf_teleport(World& w, const Args& a) {
  if (a.words.size() < 2 || a.words.size() > 4) return lf_error("teleport <lat> <lon> [<altitudeFt> [<headingDeg>]]");
  std::vector<double> v;
  for (const auto word : a.words) {
    const auto n = lf_number(word);
    if (!n) return lf_error(fmt::format("not a number: {}", word));
    v.push_back(*n);
  }
  if (!lf_latLonOk(v[0], v[1])) return lf_error("latitude or longitude out of range");
  w.teleportUser(v[0], v[1], v.size() > 2 ? std::optional(v[2]) : std::nullopt,
                 v.size() > 3 ? std::optional(v[3]) : std::nullopt);
  return "ok";
}

std::string lf_path(World& w, const Args& a) {
  if (a.words.size() < 3 || a.words.size() % 2 == 0) return lf_error("path <speedKt> <lat> <lon> [<lat> <lon> ...]");
  const auto speed = lf_number(a.words[0]);
  if (!speed || *speed <= 0 || *speed > 2000) return lf_error("speed must be above 0 and at most 2000 kt");
  std::vector<LatLonDeg> points;
  for (std::size_t i = 1; i + 1 < a.words.size(); i += 2) {
    const auto lat = lf_number(a.words[i]);
    const auto lon = lf_number(a.words[i + 1]);
    if (!lat || !lon || !lf_latLonOk(*lat, *lon)) return lf_error("bad point");
    points.push_back({*lat, *lon});
  }
  w.moveUserAlong(*speed, std::move(points));
  return "ok";
}

std::string lf_exception(World& w, const Args& a) {
  if (a.words.empty() || a.words.size() > 3) return lf_error("exception <code> [<sendId> [<index>]]");
  DWORD v[3] = {0, 0, 0};
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    const auto n = lf_dword(a.words[i]);
    if (!n) return lf_error(fmt::format("not a number: {}", a.words[i]));
    v[i] = *n;
  }
  w.raiseException(v[0], v[1], v[2]);
  return "ok";
}

std::string lf_dump(World& w, const Args& a) {
  const std::string json = w.dump().dump();
  if (a.rest.empty()) return json;
  // A reader never sees a half-written dump: write beside it, then rename over it.
  const std::filesystem::path file(std::string{a.rest});
  std::filesystem::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json << '\n';
    if (!out.flush()) return lf_error(fmt::format("cannot write {}", temp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) return lf_error(fmt::format("cannot write {}: {}", file.string(), ec.message()));
  return "ok";
}

struct Command {
  const char* name;
  std::string (*run)(World&, const Args&);
};

const Command g_commands[] = {
    {"teleport", lf_teleport},
    {"path", lf_path},
    {"pause", [](World& w, const Args&) { w.setPaused(true); return std::string("ok"); }},
    {"resume", [](World& w, const Args&) { w.setPaused(false); return std::string("ok"); }},
    {"menu", [](World& w, const Args&) { w.setFlightRunning(false); return std::string("ok"); }},
    {"fly", [](World& w, const Args&) { w.setFlightRunning(true); return std::string("ok"); }},
    {"load",
     [](World& w, const Args& a) {
       if (a.rest.empty() || a.rest.size() > 259) return lf_error("load <flight file>");
       w.loadFlight(std::string(a.rest));
       return std::string("ok");
     }},
    {"fail",
     [](World& w, const Args& a) {
       if (a.rest.empty()) return lf_error("fail <title>");
       w.failTitle(std::string(a.rest));
       return std::string("ok");
     }},
    {"exception", lf_exception},
    {"dump", lf_dump},
    {"quit", [](World& w, const Args&) { w.quit(); return std::string("ok"); }},
};

}  // namespace

std::string gf_controlCommand(World& world, std::string_view line) {
  line = lf_trim(line);
  const auto space = line.find_first_of(" \t");
  const std::string_view name = line.substr(0, space);
  Args args;
  args.rest = space == std::string_view::npos ? std::string_view() : lf_trim(line.substr(space));
  for (std::string_view s = args.rest; !s.empty();) {
    const auto end = s.find_first_of(" \t");
    args.words.push_back(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : lf_trim(s.substr(end));
  }
  for (const Command& c : g_commands)
    if (name == c.name) return c.run(world, args);
  return lf_error(fmt::format("unknown command '{}'", name));
}

}  // namespace qor::simstand
