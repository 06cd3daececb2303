// Tables of the simulation variables, units and events the stand-in answers to.
#include "sim_names.h"

#include <string>

#include <fmt/format.h>

namespace qor::simstand {
namespace {

// Pi / 180, the radians in one degree. Degrees are the canonical angle unit below, so this is also
// the radian's entry in the unit table.
constexpr double g_radPerDeg = 0.017453292519943295;

// Each native unit must also stand in g_units with the same dimension, or gf_unitFactor refuses
// the variable. Latitude and longitude are kept in degrees, but pitch, bank and heading in
// radians. Text variables have no unit.
constexpr VarInfo g_vars[] = {
    {"PLANE LATITUDE", Var::Latitude, Dim::Angle, "degrees", true},
    {"PLANE LONGITUDE", Var::Longitude, Dim::Angle, "degrees", true},
    {"PLANE PITCH DEGREES", Var::Pitch, Dim::Angle, "radians", true},
    {"PLANE BANK DEGREES", Var::Bank, Dim::Angle, "radians", true},
    {"PLANE HEADING DEGREES TRUE", Var::Heading, Dim::Angle, "radians", true},
    {"PLANE ALTITUDE", Var::Altitude, Dim::Length, "feet", true},
    {"VERTICAL SPEED", Var::VerticalSpeed, Dim::Speed, "feet per second", true},
    {"AIRSPEED TRUE", Var::AirspeedTrue, Dim::Speed, "knots", true},
    {"PLANE ALT ABOVE GROUND", Var::AltAboveGround, Dim::Length, "feet", false},
    {"GROUND VELOCITY", Var::GroundVelocity, Dim::Speed, "knots", false},
    {"ZULU TIME", Var::ZuluTime, Dim::Time, "seconds", false},
    {"ZULU DAY OF YEAR", Var::ZuluDayOfYear, Dim::Scalar, "number", false},
    {"ZULU YEAR", Var::ZuluYear, Dim::Scalar, "number", false},
    {"LIGHT STATES", Var::LightStates, Dim::Scalar, "mask", false},
    {"LIGHT ON STATES", Var::LightOnStates, Dim::Scalar, "mask", false},
    {"GROUND ALTITUDE", Var::GroundAltitude, Dim::Length, "feet", false},
    {"SIM ON GROUND", Var::SimOnGround, Dim::Scalar, "bool", false},
    {"STATIC CG TO GROUND", Var::StaticCgToGround, Dim::Length, "feet", false},
    {"STATIC PITCH", Var::StaticPitch, Dim::Angle, "radians", false},
    {"SPOILERS HANDLE POSITION", Var::SpoilersHandle, Dim::Percent, "percent", true},
    {"GENERAL ENG THROTTLE LEVER POSITION:1", Var::Throttle1, Dim::Percent, "percent", true},
    {"GENERAL ENG THROTTLE LEVER POSITION:2", Var::Throttle2, Dim::Percent, "percent", true},
    {"GENERAL ENG THROTTLE LEVER POSITION:3", Var::Throttle3, Dim::Percent, "percent", true},
    {"GENERAL ENG THROTTLE LEVER POSITION:4", Var::Throttle4, Dim::Percent, "percent", true},
    {"TITLE", Var::Title, Dim::Text, "", false},
    {"ATC MODEL", Var::AtcModel, Dim::Text, "", false},
    {"ATC ID", Var::AtcId, Dim::Text, "", false},
};

// The rows with 1.0 are the canonical units of their dimension: degree, foot, knot, percent,
// second. The others say how many of them make one canonical unit, so one knot is about 1.688 feet
// per second and one second is 1/60 minute.
constexpr UnitInfo g_units[] = {
    {"degree", Dim::Angle, 1.0},
    {"degrees", Dim::Angle, 1.0},
    {"radian", Dim::Angle, g_radPerDeg},
    {"radians", Dim::Angle, g_radPerDeg},
    {"foot", Dim::Length, 1.0},
    {"feet", Dim::Length, 1.0},
    {"meter", Dim::Length, 0.3048},
    {"meters", Dim::Length, 0.3048},
    {"knot", Dim::Speed, 1.0},
    {"knots", Dim::Speed, 1.0},
    {"feet per second", Dim::Speed, 1.6878098571011957},
    {"feet/second", Dim::Speed, 1.6878098571011957},
    {"feet per minute", Dim::Speed, 101.26859142607174},
    {"feet/minute", Dim::Speed, 101.26859142607174},
    {"meters per second", Dim::Speed, 0.5144444444444445},
    {"percent", Dim::Percent, 1.0},
    {"percent over 100", Dim::Percent, 0.01},
    {"bool", Dim::Scalar, 1.0},
    {"number", Dim::Scalar, 1.0},
    {"mask", Dim::Scalar, 1.0},
    {"enum", Dim::Scalar, 1.0},
    {"second", Dim::Time, 1.0},
    {"seconds", Dim::Time, 1.0},
    {"minutes", Dim::Time, 1.0 / 60.0},
    {"hours", Dim::Time, 1.0 / 3600.0},
};

struct SystemEventName {
  const char* name;
  SystemEvent event;
};

constexpr SystemEventName g_systemEvents[] = {
    {"Sim", SystemEvent::Sim},
    {"ObjectAdded", SystemEvent::ObjectAdded},
    {"ObjectRemoved", SystemEvent::ObjectRemoved},
    {"FlightLoaded", SystemEvent::FlightLoaded},
    {"Frame", SystemEvent::Frame},
};

// World keeps pointers to these strings and compares them case-sensitively with its own event
// tables, so a name must be spelled the same in both places.
constexpr const char* g_clientEvents[] = {
    "BEACON_LIGHTS_SET",  "NAV_LIGHTS_SET",  "TAXI_LIGHTS_SET",     "STROBES_SET",
    "LANDING_LIGHTS_SET", "CABIN_LIGHTS_SET", "LOGO_LIGHTS_SET",    "ALL_LIGHTS_TOGGLE",
    "FREEZE_LATITUDE_LONGITUDE_SET", "FREEZE_ALTITUDE_SET", "FREEZE_ATTITUDE_SET", "FLAPS_SET",
    "SPOILERS_SET",       "GEAR_SET",        "ENGINE_AUTO_START",   "ENGINE_AUTO_SHUTDOWN",
    "THROTTLE_SET",
};

struct DataTypeInfo {
  DWORD type;
  const char* name;
  int size;
  bool text;
};

// A type without a row here is reported with size -1 and refused in data definitions. Size 0 marks
// the string whose length varies.
constexpr DataTypeInfo g_dataTypes[] = {
    {SIMCONNECT_DATATYPE_INT32, "INT32", 4, false},
    {SIMCONNECT_DATATYPE_INT64, "INT64", 8, false},
    {SIMCONNECT_DATATYPE_FLOAT32, "FLOAT32", 4, false},
    {SIMCONNECT_DATATYPE_FLOAT64, "FLOAT64", 8, false},
    {SIMCONNECT_DATATYPE_STRING8, "STRING8", 8, true},
    {SIMCONNECT_DATATYPE_STRING32, "STRING32", 32, true},
    {SIMCONNECT_DATATYPE_STRING64, "STRING64", 64, true},
    {SIMCONNECT_DATATYPE_STRING128, "STRING128", 128, true},
    {SIMCONNECT_DATATYPE_STRING256, "STRING256", 256, true},
    {SIMCONNECT_DATATYPE_STRING260, "STRING260", 260, true},
    {SIMCONNECT_DATATYPE_STRINGV, "STRINGV", 0, true},
};

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. The length
// check comes first because the loop indexes both texts by the length of a. Spaces are not
// trimmed.
bool lf_sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const DataTypeInfo* lf_dataType(DWORD type) {
  for (const auto& t : g_dataTypes)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace

// The result points into the static table and stays valid for the whole run, which lets a
// definition's fields keep it.
const VarInfo* gf_findVar(std::string_view name) {
  for (const auto& v : g_vars)
    if (lf_sameText(v.name, name)) return &v;
  return nullptr;
}

const UnitInfo* gf_findUnit(std::string_view name) {
  for (const auto& u : g_units)
    if (lf_sameText(u.name, name)) return &u;
  return nullptr;
}

std::optional<double> gf_unitFactor(const VarInfo& var, std::string_view unit) {
  if (var.dim == Dim::Text) return 1.0;  // strings carry no unit
  const UnitInfo* wanted = gf_findUnit(unit);
  const UnitInfo* native = gf_findUnit(var.nativeUnit);
  // Knots asked for an altitude fail here, because Speed is not Length.
  if (wanted == nullptr || native == nullptr || wanted->dim != var.dim) return std::nullopt;
  // For a heading kept in radians and asked in degrees this is 1 / 0.0174533, about 57.296; for an
  // altitude in feet asked in meters it is 0.3048. Reading multiplies by the factor and writing
  // divides by it.
  return wanted->perCanonical / native->perCanonical;
}

std::optional<SystemEvent> gf_findSystemEvent(std::string_view name) {
  for (const auto& e : g_systemEvents)
    if (lf_sameText(e.name, name)) return e.event;
  return std::nullopt;
}

const char* gf_systemEventName(SystemEvent e) {
  for (const auto& s : g_systemEvents)
    if (s.event == e) return s.name;
  return "?";
}

// Hands back the table's own string, not the caller's, so the pointer may be stored and the
// client's spelling no longer matters.
const char* gf_findClientEvent(std::string_view name) {
  for (const char* e : g_clientEvents)
    if (lf_sameText(e, name)) return e;
  return nullptr;
}

int gf_dataTypeSize(DWORD type) {
  const DataTypeInfo* t = lf_dataType(type);
  return t != nullptr ? t->size : -1;
}

// An unknown type gives false, the same as a number, so callers must check gf_dataTypeSize for -1
// as well.
bool gf_dataTypeIsText(DWORD type) {
  const DataTypeInfo* t = lf_dataType(type);
  return t != nullptr && t->text;
}

// Types without a row are shown by number, so the registration log can also name a type that is
// then refused.
std::string gf_dataTypeName(DWORD type) {
  const DataTypeInfo* t = lf_dataType(type);
  return t != nullptr ? std::string(t->name) : fmt::format("{}", type);
}

}  // namespace qor::simstand
