// The fixed vocabulary between the program and the simulator: ids of system events, data definitions, client
// events, the notification group and requests, and the registration tables in the order they are sent.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/simconnect.h"

namespace qor {

enum class SimEventId : DWORD {
  Sim = 201,
  ObjectAdded = 202,
  ObjectRemoved = 203,
  Frame = 204,
  FlightLoaded = 205,
};

enum class DataDefinitionId : DWORD {
  Controls = 401,
  AiPosition = 402,
  UserState = 403,
  GroundInfo = 404,
  StaticAttitude = 405,
  LightOnStates = 406,
  Title = 407,
  AtcModel = 408,
  OnGround = 409,
};

// Each enumerator is the simulator event it is mapped to.
enum class ClientEventId : DWORD {
  BEACON_LIGHTS_SET = 206,
  NAV_LIGHTS_SET = 207,
  TAXI_LIGHTS_SET = 208,
  STROBES_SET = 209,
  LANDING_LIGHTS_SET = 210,
  CABIN_LIGHTS_SET = 211,
  LOGO_LIGHTS_SET = 212,
  ALL_LIGHTS_TOGGLE = 213,
  FREEZE_LATITUDE_LONGITUDE_SET = 214,
  FREEZE_ALTITUDE_SET = 215,
  FREEZE_ATTITUDE_SET = 216,
  FLAPS_SET = 217,
  SPOILERS_SET = 218,
  GEAR_SET = 219,
  ENGINE_AUTO_START = 220,
  ENGINE_AUTO_SHUTDOWN = 221,
  THROTTLE_SET = 222,
};

enum class NotificationGroupId : DWORD {
  AiEventGroup = 301,
};

enum class RequestId : DWORD {
  AircraftInRange = 101,
  StaticAttitude = 102,
  ReleaseControl = 103,
  CreateAircraft = 104,
  RemoveObject = 105,
  UserTitle = 106,
  UserModel = 107,
  UserOnGround = 108,
  UserState = 109,
  FlightPlan = 110,
};

// The simulator refuses an in-range request of a wider radius, and then reports nothing at all.
inline constexpr DWORD g_maxInRangeRadiusMeters = 200000;

// The simulator measures distances its own way: an aircraft created at the edge of the range by ours may lie
// beyond it by the simulator's, and would never be seen. The in-range request reaches a hundredth farther.
constexpr std::uint64_t gf_withInRangeMargin(std::uint64_t rangeMeters) {
  return rangeMeters + (rangeMeters + 99) / 100;
}
constexpr DWORD gf_inRangeRequestMeters(DWORD rangeMeters) {
  return static_cast<DWORD>(std::min<std::uint64_t>(gf_withInRangeMargin(rangeMeters), g_maxInRangeRadiusMeters));
}
// The widest range whose request, margin included, the simulator still takes.
inline constexpr DWORD g_maxRangeMeters = g_maxInRangeRadiusMeters * 100 / 101;
static_assert(gf_withInRangeMargin(g_maxRangeMeters) <= g_maxInRangeRadiusMeters &&
              gf_withInRangeMargin(g_maxRangeMeters + 1) > g_maxInRangeRadiusMeters);

// Each creation asks with a request id of its own: 104 in the low half, a serial in the high half, so that the
// object id the simulator assigns names the creation it belongs to.
constexpr DWORD gf_creationRequestId(std::uint16_t serial) {
  return (DWORD{serial} << 16) | static_cast<DWORD>(RequestId::CreateAircraft);
}

// The number the simulator knows an id by.
template <class Id>
constexpr DWORD gf_simId(Id id) {
  return static_cast<DWORD>(id);
}

struct SystemEventRegistration {
  SimEventId id;
  const char* name;
};

inline constexpr std::array<SystemEventRegistration, 5> g_systemEventRegistrations{{
    {SimEventId::Sim, "Sim"},
    {SimEventId::ObjectAdded, "ObjectAdded"},
    {SimEventId::ObjectRemoved, "ObjectRemoved"},
    {SimEventId::FlightLoaded, "FlightLoaded"},
    {SimEventId::Frame, "Frame"},
}};

// One simulation variable of a data definition; the order inside a definition is its data block's layout.
struct DataVariableRegistration {
  DataDefinitionId definition;
  const char* name;
  const char* unit;  // null for texts
  SIMCONNECT_DATATYPE type;
};

// Definitions in the order 407, 408, 409, 402, 403, 405, 406, 404, 401.
inline constexpr std::array<DataVariableRegistration, 33> g_dataVariableRegistrations{{
    {DataDefinitionId::Title, "TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV},
    {DataDefinitionId::AtcModel, "ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32},
    {DataDefinitionId::OnGround, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::AiPosition, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Vertical Speed", "feet per second", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::AiPosition, "Airspeed True", "knots", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "Ground Velocity", "knots", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::UserState, "ZULU TIME", "Seconds", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::UserState, "ZULU DAY OF YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::UserState, "ZULU YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::UserState, "LIGHT STATES", "Mask", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::StaticAttitude, "Static CG to Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::StaticAttitude, "Static Pitch", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::LightOnStates, "Light On States", "Mask", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::GroundInfo, "Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::GroundInfo, "Ground Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::GroundInfo, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64},
    {DataDefinitionId::GroundInfo, "ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32},
    {DataDefinitionId::Controls, "SPOILERS HANDLE POSITION", "percent", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::Controls, "GENERAL ENG THROTTLE LEVER POSITION:1", "percent", SIMCONNECT_DATATYPE_FLOAT64},
    {DataDefinitionId::Controls, "GENERAL ENG THROTTLE LEVER POSITION:2", "percent", SIMCONNECT_DATATYPE_FLOAT64},
}};

struct ClientEventRegistration {
  ClientEventId id;
  const char* name;
};

inline constexpr std::array<ClientEventRegistration, 17> g_clientEventRegistrations{{
    {ClientEventId::GEAR_SET, "GEAR_SET"},
    {ClientEventId::ENGINE_AUTO_START, "ENGINE_AUTO_START"},
    {ClientEventId::ENGINE_AUTO_SHUTDOWN, "ENGINE_AUTO_SHUTDOWN"},
    {ClientEventId::THROTTLE_SET, "THROTTLE_SET"},
    {ClientEventId::FLAPS_SET, "FLAPS_SET"},
    {ClientEventId::SPOILERS_SET, "SPOILERS_SET"},
    {ClientEventId::NAV_LIGHTS_SET, "NAV_LIGHTS_SET"},
    {ClientEventId::BEACON_LIGHTS_SET, "BEACON_LIGHTS_SET"},
    {ClientEventId::LANDING_LIGHTS_SET, "LANDING_LIGHTS_SET"},
    {ClientEventId::TAXI_LIGHTS_SET, "TAXI_LIGHTS_SET"},
    {ClientEventId::STROBES_SET, "STROBES_SET"},
    {ClientEventId::LOGO_LIGHTS_SET, "LOGO_LIGHTS_SET"},
    {ClientEventId::CABIN_LIGHTS_SET, "CABIN_LIGHTS_SET"},
    {ClientEventId::ALL_LIGHTS_TOGGLE, "ALL_LIGHTS_TOGGLE"},
    {ClientEventId::FREEZE_LATITUDE_LONGITUDE_SET, "FREEZE_LATITUDE_LONGITUDE_SET"},
    {ClientEventId::FREEZE_ALTITUDE_SET, "FREEZE_ALTITUDE_SET"},
    {ClientEventId::FREEZE_ATTITUDE_SET, "FREEZE_ATTITUDE_SET"},
}};

// The members of group 301, added maskable in this order. ENGINE_AUTO_START is mapped but no member, although
// it is transmitted with the group like every other event.
inline constexpr std::array<ClientEventId, 16> g_aiEventGroupMembers{{
    ClientEventId::NAV_LIGHTS_SET,
    ClientEventId::BEACON_LIGHTS_SET,
    ClientEventId::LANDING_LIGHTS_SET,
    ClientEventId::TAXI_LIGHTS_SET,
    ClientEventId::STROBES_SET,
    ClientEventId::LOGO_LIGHTS_SET,
    ClientEventId::CABIN_LIGHTS_SET,
    ClientEventId::ALL_LIGHTS_TOGGLE,
    ClientEventId::FLAPS_SET,
    ClientEventId::SPOILERS_SET,
    ClientEventId::GEAR_SET,
    ClientEventId::ENGINE_AUTO_SHUTDOWN,
    ClientEventId::THROTTLE_SET,
    ClientEventId::FREEZE_LATITUDE_LONGITUDE_SET,
    ClientEventId::FREEZE_ALTITUDE_SET,
    ClientEventId::FREEZE_ATTITUDE_SET,
}};

}  // namespace qor
