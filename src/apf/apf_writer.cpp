// The airport-file writer: parameters, stands and options in the order the readers expect them.
#include "apf/apf_writer.h"

#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/xmlutil.h"
#include "refdata/flight_record.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Builds an airport file as an XML tree in memory and hands it to the save step once it is
// complete, so an early false return leaves the disk untouched. gf_writeApf settles a WriteStyle
// first and passes it down; the helpers decide from it how much of a stand, an option or the
// parameters goes out. The tree grows in a fixed order: meta data, parameters, then the stands
// with their options. Headings are held in radians and radii in nautical miles, and become degrees
// and metres on output.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kMetresPerNm = 1852.0;

// What one write puts into the file.
struct WriteStyle {
  ApfWriteMode mode;
  // Set for learned files alone: gf_writeApf clears it when the mode is Generated.
  bool handmade;
};

const char* lf_boolText(bool value) { return value ? "true" : "false"; }

void lf_appendText(pugi::xml_node node, const char* name, const std::string& value) {
  gf_appendAttribute(node, name, value);
}

// Converts to the file's units while formatting: a heading of 1.5708 rad becomes "90.0", a radius
// of 0.0162 nm becomes "30.0" metres.
void lf_appendAllStandAttributes(pugi::xml_node parkpos, const Stand& stand) {
  lf_appendText(parkpos, "latitude", fmt::format("{:.6f}", stand.latitude));
  lf_appendText(parkpos, "longitude", fmt::format("{:.6f}", stand.longitude));
  lf_appendText(parkpos, "heading", fmt::format("{:.1f}", stand.heading * kDegreesPerRadian));
  lf_appendText(parkpos, "radius", fmt::format("{:.1f}", stand.radius * kMetresPerNm));
  // A helipad carries "heli" in place of "cargo", so a stand has one of the two but not both.
  if (stand.heli != 0)
    gf_appendAttribute(parkpos, "heli", "true");
  else
    gf_appendAttribute(parkpos, "cargo", lf_boolText(stand.cargo != 0));
  gf_appendAttribute(parkpos, "ramp", lf_boolText(stand.ramp != 0));
  if (stand.manual != 0) gf_appendAttribute(parkpos, "manual", "true");
}

// A learned file names a stand by its id and carries only what it changes, unless the stand is its own.
void lf_appendStandAttributes(pugi::xml_node parkpos, const Stand& stand, const WriteStyle& style) {
  const bool changed = stand.radiusChange != 0 || stand.cargoChange != 0;
  // These three cases need the full set because the entry has to describe the stand by itself.
  if (style.mode == ApfWriteMode::Generated || style.handmade || stand.manual != 0) {
    lf_appendAllStandAttributes(parkpos, stand);
    return;
  }
  // An unchanged stand keeps just the id its caller has written, which still gives its options a
  // parent.
  if (!changed) return;
  if (stand.radiusChange != 0) {
    gf_appendAttribute(parkpos, "radius_change", "true");
    lf_appendText(parkpos, "radius", fmt::format("{:.1f}", stand.radius * kMetresPerNm));
  }
  // Independent of the radius change: a stand with both changes gets both flags, each next to its
  // new value.
  if (stand.cargoChange != 0) {
    gf_appendAttribute(parkpos, "cargo_change", "true");
    gf_appendAttribute(parkpos, "cargo", lf_boolText(stand.cargo != 0));
  }
}

// A handmade file must give every option back as it was: a gapped set goes as a list, and an option without
// registration keeps its airline and type.
void lf_appendOption(pugi::xml_node parkpos, const StandOption& option, const WriteStyle& style) {
  if (option.nr == 0) return;
  // No value means that the hours do not form one range; the next line then falls back to a list
  // for handmade files.
  std::optional<std::string> hhText = gf_bitsetToRange(option.hh);
  if (!hhText && style.handmade) hhText = gf_bitsetToList(option.hh);
  // Reached in ordinary learned files: an option with gapped hours is logged and left out. The
  // FlightRecord serves just to turn the key into readable text.
  if (!hhText) {
    FlightRecord record;
    record.key = option.key;
    gf_logWarning(fmt::format("bit set problem: {} {} {}", option.reg, option.csPart1, record.codesText()));
    return;
  }
  // This comes after the hour check, so an option with gapped hours is logged even when it has no
  // registration.
  if (option.reg.empty() && !style.handmade) return;
  pugi::xml_node opt = parkpos.append_child("opt");
  if (!opt) return;
  if (!option.reg.empty()) lf_appendText(opt, "reg", option.reg);
  // The registration can stand in for airline and type when the key came from it; otherwise both
  // codes must be written.
  if (option.keyFromReg == 0 || option.reg.empty()) {
    gf_appendAttribute(opt, "airl", g_airlineCodes.text(option.key.airlineIdx));
    gf_appendAttribute(opt, "type", g_modelCodes.text(option.key.modelIdx));
  }
  if (option.real == 0) gf_appendAttribute(opt, "soft", "true");
  lf_appendText(opt, "day", std::to_string(option.day));
  lf_appendText(opt, "hh", *hhText);
  // The two parts are joined by a colon, so "AB" and "12" give "AB:12"; without a first part no
  // "cs" is written, even if a second exists.
  if (!option.csPart1.empty())
    lf_appendText(opt, "cs", option.csPart2.empty() ? option.csPart1 : option.csPart1 + ":" + option.csPart2);
  if (option.cpl != 0) gf_appendAttribute(opt, "cpl", "true");
}

// Fails only when the "parameters" element itself cannot be added; results of the single entries
// are not checked.
bool lf_writeApfParameters(pugi::xml_node root, const ApfInfo& info, const WriteStyle& style) {
  pugi::xml_node list = root.append_child("parameters");
  if (!list) return false;
  const bool generated = style.mode == ApfWriteMode::Generated;
  gf_appendStringParamElement(list, "airport_name", info.airport_name);
  gf_appendStringParamElement(list, "publisher", info.publisher);
  if (style.handmade) gf_appendBoolParamElement(list, "handmade", true);
  if (style.handmade || generated) gf_appendStringParamElement(list, "altitude", std::to_string(info.altitude));
  if (generated) gf_appendStringParamElement(list, "num_parkpos", std::to_string(info.stands.size()));
  if (style.handmade) {
    gf_appendIntParamElement(list, "Qf_real", info.Qf_real);
    gf_appendIntParamElement(list, "Qf_soft", info.Qf_soft);
  }
  // The source details go out just for an airport without a publisher.
  if (info.publisher.empty()) {
    gf_appendStringParamElement(list, "BGLpath", info.BGLpath);
    gf_appendStringParamElement(list, "manufacturer", info.manufacturer);
    gf_appendStringParamElement(list, "creator", info.creator);
  }
  // These values come from the program's current settings, not from info, so the file records the
  // settings at the time of writing.
  if (!generated) {
    gf_appendIntParamElement(list, RANGE.key(), RANGE.value());
    gf_appendBoolParamElement(list, AUTO_RANGE.key(), AUTO_RANGE.value());
    gf_appendBoolParamElement(list, WEEK.key(), WEEK.value());
    gf_appendBoolParamElement(list, PARK_SOFT.key(), PARK_SOFT.value());
    gf_appendIntParamElement(list, parking_percentage.key(), parking_percentage.value());
    gf_appendBoolParamElement(list, INITIAL_LOAD_ONLY.key(), INITIAL_LOAD_ONLY.value());
    // The index of the hours the list shows, not the MAX_FIT setting itself.
    const auto maxFit = static_cast<std::int32_t>(std::lround(2.0 * MAX_FIT_FL.value())) - 1;
    // Half-hour steps counted from zero: 0.5 gives index 0, and 2.5 gives lround(5.0) - 1 = 4.
    gf_appendIntParamElement(list, MAX_FIT.key(), maxFit);
    gf_appendIntParamElement(list, MAX_LIVE_SEL.key(), MAX_LIVE_SEL.value());
  }
  return true;
}

}  // namespace

bool gf_writeApf(const ApfInfo& info, const fs::path& out, ApfWriteMode mode, int simGeneration, bool handmade) {
  // Dropping handmade here for Generated lets the helpers test the flag without looking at the
  // mode again.
  const WriteStyle style{mode, mode == ApfWriteMode::Learned && handmade};
  pugi::xml_document doc;
  MetaInfo meta;
  meta.version = std::string(gf_programVersionText());
  meta.sim = simGeneration;
  if (!gf_writeMeta(doc, meta)) return false;
  pugi::xml_node root = doc.child("root");
  // Reuses a root that is already in the document, so that meta data and parameters do not end up
  // under two roots.
  if (!root) root = doc.append_child("root");
  if (!root || !lf_writeApfParameters(root, info, style)) return false;
  pugi::xml_node list = root.append_child("parkpositions");
  if (!list) return false;
  for (const Stand& stand : info.stands) {
    pugi::xml_node parkpos = list.append_child("parkpos");
    if (!parkpos) return false;
    lf_appendText(parkpos, "id", stand.id);
    lf_appendStandAttributes(parkpos, stand, style);
    if (mode == ApfWriteMode::Generated) continue;
    for (const StandOption& option : stand.options) lf_appendOption(parkpos, option, style);
  }
  if (mode == ApfWriteMode::Learned) {
    for (const std::string& text : info.unheldLearnedStands) {
      pugi::xml_document kept;
      // Text that does not parse is skipped, while a failed copy of parsed text ends the write.
      // append_copy makes a deep copy, so the temporary document may go at the end of the pass.
      if (kept.load_buffer(text.data(), text.size()) && !list.append_copy(kept.first_child())) return false;
    }
  }
  if (out.has_parent_path()) {
    // The error code keeps this call from throwing for a folder that cannot be made; the result
    // then depends on the save below.
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
  }
  return gf_saveXmlReplacing(doc, out);
}

}  // namespace qor
