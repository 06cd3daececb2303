// Parses and runs the control channel's line commands.
#include "control.h"

#include <algorithm>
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
  std::string_view usage;               // the command's own usage line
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

// The words from `first` on as numbers; an error reply names the first that is none.
std::optional<std::string> lf_numbers(const Args& a, std::size_t first, std::vector<double>& v) {
  for (std::size_t i = first; i < a.words.size(); ++i) {
    const auto n = lf_number(a.words[i]);
    if (!n) return lf_error(fmt::format("not a number: {}", a.words[i]));
    v.push_back(*n);
  }
  return std::nullopt;
}

std::string lf_teleport(World& w, const Args& a) {
  if (a.words.size() < 2 || a.words.size() > 4) return lf_error(a.usage);
  std::vector<double> v;
  if (auto bad = lf_numbers(a, 0, v)) return *bad;
  if (!lf_latLonOk(v[0], v[1])) return lf_error("latitude or longitude out of range");
  w.teleportUser(v[0], v[1], v.size() > 2 ? std::optional(v[2]) : std::nullopt,
                 v.size() > 3 ? std::optional(v[3]) : std::nullopt);
  return "ok";
}

std::string lf_path(World& w, const Args& a) {
  if (a.words.size() < 4 || (a.words.size() - 1) % 3 != 0) return lf_error(a.usage);
  const auto speed = lf_number(a.words[0]);
  if (!speed || *speed <= 0 || *speed > 2000) return lf_error("speed must be above 0 and at most 2000 kt");
  std::vector<double> v;
  if (lf_numbers(a, 1, v)) return lf_error("bad point");
  std::vector<PathPoint> points;
  for (std::size_t i = 0; i < v.size(); i += 3) {
    if (!lf_latLonOk(v[i], v[i + 1])) return lf_error("bad point");
    points.push_back({v[i], v[i + 1], v[i + 2]});
  }
  w.moveUserAlong(*speed, std::move(points));
  return "ok";
}

std::string lf_attitude(World& w, const Args& a) {
  if (a.words.size() != 3) return lf_error(a.usage);
  std::vector<double> v;
  if (auto bad = lf_numbers(a, 0, v)) return *bad;
  w.setUserAttitude(v[0], v[1], v[2]);
  return "ok";
}

// The object id in the first word of an object command that has `words` words (0: any number from one).
std::optional<std::uint32_t> lf_objectId(const Args& a, std::size_t words) {
  if (a.words.empty() || (words != 0 && a.words.size() != words)) return std::nullopt;
  return lf_dword(a.words[0]);
}

std::string lf_noObject(std::uint32_t id) { return lf_error(fmt::format("no AI object {}", id)); }

std::string lf_remove(World& w, const Args& a) {
  const auto id = lf_objectId(a, 1);
  if (!id) return lf_error(a.usage);
  return w.removeAiObject(*id) ? "ok" : lf_noObject(*id);
}

std::string lf_rename(World& w, const Args& a) {
  const auto id = lf_objectId(a, 0);
  if (!id) return lf_error(a.usage);
  // The ATC ID is the rest of the line, inner spaces and all.
  const std::string_view atcId = lf_trim(a.rest.substr(a.words[0].size()));
  return w.renameObject(*id, std::string(atcId)) ? "ok" : lf_error(fmt::format("no object {}", *id));
}

std::string lf_move(World& w, const Args& a) {
  const auto id = lf_objectId(a, 4);
  if (!id) return lf_error(a.usage);
  std::vector<double> v;
  if (auto bad = lf_numbers(a, 1, v)) return *bad;
  if (!lf_latLonOk(v[0], v[1])) return lf_error("latitude or longitude out of range");
  return w.moveAiObject(*id, v[0], v[1], v[2]) ? "ok" : lf_noObject(*id);
}

struct ObjectTypeName {
  std::string_view name;
  DWORD type;
};

constexpr ObjectTypeName g_objectTypes[] = {
    {"aircraft", SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT},
    {"helicopter", SIMCONNECT_SIMOBJECT_TYPE_HELICOPTER},
    {"boat", SIMCONNECT_SIMOBJECT_TYPE_BOAT},
    {"ground", SIMCONNECT_SIMOBJECT_TYPE_GROUND},
};

std::string lf_spawn(World& w, const Args& a) {
  if (a.words.size() < 3 || a.words.size() > 5) return lf_error(a.usage);
  std::vector<double> v;
  for (std::size_t i = 1; i < std::min<std::size_t>(a.words.size(), 4); ++i) {
    const auto n = lf_number(a.words[i]);
    if (!n) return lf_error(fmt::format("not a number: {}", a.words[i]));
    v.push_back(*n);
  }
  if (!lf_latLonOk(v[0], v[1])) return lf_error("latitude or longitude out of range");
  DWORD type = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT;
  if (a.words.size() == 5) {
    const auto known = std::find_if(std::begin(g_objectTypes), std::end(g_objectTypes),
                                    [&](const ObjectTypeName& t) { return t.name == a.words[4]; });
    if (known == std::end(g_objectTypes)) return lf_error("object type must be aircraft, helicopter, boat or ground");
    type = known->type;
  }
  const auto id = w.spawnObject(std::string(a.words[0]), v[0], v[1], v.size() > 2 ? std::optional(v[2]) : std::nullopt,
                                type);
  return id ? "ok" : lf_error("too many objects");
}

std::string lf_inject(World& w, const Args& a) {
  std::string hex;
  for (const auto word : a.words) hex += word;
  if (hex.empty() || hex.size() % 2 != 0) return lf_error(a.usage);
  std::vector<std::byte> record;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return lf_error(fmt::format("not hex: {}", hex.substr(i, 2)));
    record.push_back(static_cast<std::byte>(byte));
  }
  if (record.size() < g_simRecvHeaderSize || record.size() > g_simMaxFrameSize)
    return lf_error(fmt::format("a record has {} to {} bytes", g_simRecvHeaderSize, g_simMaxFrameSize));
  w.injectRecord(std::move(record));
  return "ok";
}

std::string lf_exception(World& w, const Args& a) {
  if (a.words.empty() || a.words.size() > 3) return lf_error(a.usage);
  DWORD v[3] = {0, 0, 0};
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    const auto n = lf_dword(a.words[i]);
    if (!n) return lf_error(fmt::format("not a number: {}", a.words[i]));
    v[i] = *n;
  }
  w.raiseException(v[0], v[1], v[2]);
  return "ok";
}

// A client's names (titles, ATC IDs) are any bytes: text that is not UTF-8 is shown with U+FFFD, where the JSON
// writer would throw and end the stand-in.
std::string lf_jsonText(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON as the reply, or written to the file when one is named.
std::string lf_jsonReply(const nlohmann::json& j, std::string_view fileName) {
  const std::string json = lf_jsonText(j);
  if (fileName.empty()) return json;
  // A reader never sees a half-written dump: write beside it, then rename over it.
  const std::filesystem::path file(std::string{fileName});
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

std::string lf_dump(World& w, const Args& a) {
  constexpr std::string_view noTrails = "--no-trails";
  std::string_view file = a.rest;
  const bool withTrails = a.words.empty() || a.words[0] != noTrails;
  if (!withTrails) file = lf_trim(file.substr(noTrails.size()));
  return lf_jsonReply(w.dump(withTrails), file);
}

std::string lf_events(World& w, const Args& a) {
  if (a.words.size() > 1) return lf_error(a.usage);
  std::uint64_t from = 0;
  if (!a.words.empty()) {
    const auto [end, ec] = std::from_chars(a.words[0].data(), a.words[0].data() + a.words[0].size(), from);
    if (ec != std::errc() || end != a.words[0].data() + a.words[0].size()) return lf_error(a.usage);
  }
  return lf_jsonText(w.objectEvents(from));
}

struct Command {
  const char* name;
  const char* usage;
  const char* effect;
  std::string (*run)(World&, const Args&);
};

const Command g_commands[] = {
    {"teleport", "teleport <lat> <lon> [<altitudeFt> [<headingDeg>]]",
     "the user jumps (onto the ground without an altitude)", lf_teleport},
    {"path", "path <speedKt> <lat> <lon> <altitudeFt> [<lat> <lon> <altitudeFt> ...]",
     "the user moves along the points, climbing or descending evenly", lf_path},
    {"attitude", "attitude <pitchDeg> <bankDeg> <verticalSpeedFps>",
     "the user's pitch (negative nose up), bank and vertical speed", lf_attitude},
    {"pause", "pause", "the simulation stops (no frames, no seconds)",
     [](World& w, const Args&) { w.setPaused(true); return std::string("ok"); }},
    {"resume", "resume", "the simulation goes on",
     [](World& w, const Args&) { w.setPaused(false); return std::string("ok"); }},
    {"menu", "menu", "the flight is left (Sim 0)",
     [](World& w, const Args&) { w.setFlightRunning(false); return std::string("ok"); }},
    {"fly", "fly", "a flight is started (Sim 1)",
     [](World& w, const Args&) { w.setFlightRunning(true); return std::string("ok"); }},
    {"load", "load <flight file>", "a new flight: Sim 0, FlightLoaded, Sim 1",
     [](World& w, const Args& a) {
       if (a.rest.empty() || a.rest.size() > 259) return lf_error(a.usage);
       w.loadFlight(std::string(a.rest));
       return std::string("ok");
     }},
    {"fail", "fail <title>", "creations of this title fail from now on",
     [](World& w, const Args& a) {
       if (a.rest.empty()) return lf_error(a.usage);
       w.failTitle(std::string(a.rest));
       return std::string("ok");
     }},
    {"spawn", "spawn <atcId> <lat> <lon> [<altitudeFt> [aircraft|helicopter|boat|ground]]",
     "the simulator adds an object of its own (ObjectAdded to every client; on the ground without an altitude)",
     lf_spawn},
    {"remove", "remove <objectId>", "the simulator removes an AI object (ObjectRemoved to every client)", lf_remove},
    {"rename", "rename <objectId> [<atcId>]", "the object's ATC ID changes (empty without one)", lf_rename},
    {"move", "move <objectId> <lat> <lon> <altitudeFt>", "an AI object jumps", lf_move},
    {"inject", "inject <hex>", "these bytes as one record to every client (dwSize set to their length)", lf_inject},
    {"exception", "exception <code> [<sendId> [<index>]]", "an exception record to every client", lf_exception},
    {"dump", "dump [--no-trails] [<file>]", "the world as JSON, or written to the file; without trails on request",
     lf_dump},
    {"trails", "trails [<file>]",
     "every AI object's trail as JSON, or written to the file; removed objects' too while trails are recorded",
     [](World& w, const Args& a) { return lf_jsonReply(w.trails(), a.rest); }},
    {"events", "events [<from>]", "the AI objects' comings and goings as JSON, from number <from> on (all kept without)",
     lf_events},
    {"writes", "writes", "every AI object's position writes and frames as JSON, without the rest of a dump",
     [](World& w, const Args& a) { return a.words.empty() ? lf_jsonText(w.positionWrites()) : lf_error(a.usage); }},
    {"drop", "drop", "every client link is closed without QUIT; the stand-in keeps listening",
     [](World& w, const Args&) { w.requestDrop(); return std::string("ok"); }},
    {"quit", "quit", "QUIT to every client; the stand-in ends once they hung up (2 s at most)",
     [](World& w, const Args&) { w.quit(); return std::string("ok"); }},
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
  for (const Command& c : g_commands) {
    if (name != c.name) continue;
    args.usage = c.usage;
    return c.run(world, args);
  }
  return lf_error(fmt::format("unknown command '{}'", name));
}

std::string gf_controlUsage() {
  std::string text;
  for (const Command& c : g_commands) text += fmt::format("  {}\n      {}\n", c.usage, c.effect);
  return text;
}

}  // namespace qor::simstand
