// The names the simulator stand-in knows: simulation variables, units, system events and client events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/simconnect.h"

namespace qor::simstand {

enum class Dim { Angle, Length, Speed, Percent, Scalar, Time, Text };

enum class Var {
  Latitude,
  Longitude,
  Pitch,
  Bank,
  Heading,
  Altitude,
  VerticalSpeed,
  AirspeedTrue,
  AltAboveGround,
  GroundVelocity,
  ZuluTime,
  ZuluDayOfYear,
  ZuluYear,
  LightStates,
  LightOnStates,
  GroundAltitude,
  SimOnGround,
  StaticCgToGround,
  StaticPitch,
  SpoilersHandle,
  Throttle1,
  Throttle2,
  Throttle3,
  Throttle4,
  Title,
  AtcModel,
  AtcId,
};

struct VarInfo {
  const char* name;  // upper case; the lookup ignores case
  Var var;
  Dim dim;
  const char* nativeUnit;  // the unit the world keeps the value in
  bool settable;           // SetDataOnSimObject changes it
};

struct UnitInfo {
  const char* name;
  Dim dim;
  double perCanonical;  // value in this unit of one canonical unit of the dimension
};

enum class SystemEvent { Sim, ObjectAdded, ObjectRemoved, FlightLoaded, Frame };

const VarInfo* gf_findVar(std::string_view name);
const UnitInfo* gf_findUnit(std::string_view name);
// Factor from the variable's native unit to the given one; none when the unit does not fit the variable.
std::optional<double> gf_unitFactor(const VarInfo& var, std::string_view unit);
std::optional<SystemEvent> gf_findSystemEvent(std::string_view name);
const char* gf_systemEventName(SystemEvent e);
// The simulator's own spelling of a client event name it knows, or null.
const char* gf_findClientEvent(std::string_view name);
// Bytes of a field of this type: 0 for STRINGV (variable), -1 for types the stand-in does not take.
int gf_dataTypeSize(DWORD type);
bool gf_dataTypeIsText(DWORD type);
// "FLOAT64", "STRINGV" ... or the number.
std::string gf_dataTypeName(DWORD type);

}  // namespace qor::simstand
