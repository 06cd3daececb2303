// Test helpers for AI objects over the loopback link: definitions, start positions, creation, add/remove events.
#pragma once

#include <initializer_list>

#include "harness.h"

namespace qor::test {

// The user object and the ground of gf_testScenario.
inline constexpr DWORD g_userId = 7;
// Default altitude of gf_at, so an object placed without an altitude stands at ground level.
inline constexpr double g_groundFt = 364;

struct VarRow {
  const char* name;
  // Null for a string variable such as ATC ID, which has no unit.
  const char* unit;
  SIMCONNECT_DATATYPE type;
};

// SimConnect lays out the data block in the order in which variables are added, so the order of
// the rows is the layout the receiver must read. A failed ASSERT leaves only this function; the
// calling test goes on.
inline void gf_define(HANDLE h, DWORD defineId, std::initializer_list<VarRow> vars) {
  for (const auto& v : vars) ASSERT_GE(SimConnect_AddToDataDefinition(h, defineId, v.name, v.unit, v.type), 0);
}

// One block is three 8-byte values followed by a 32-byte string, 56 bytes in all.
inline void gf_defineGroundInfo(HANDLE h) {
  gf_define(h, 404,
            {{"Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
             {"Ground Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
             {"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64},
             {"ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32}});
}

// Eight doubles, 64 bytes. Data set through definition 402 needs this order and size.
inline void gf_defineAiPosition(HANDLE h) {
  gf_define(h, 402,
            {{"Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
             {"Vertical Speed", "feet per second", SIMCONNECT_DATATYPE_FLOAT64},
             {"Airspeed True", "knots", SIMCONNECT_DATATYPE_FLOAT64}});
}

// Pitch and bank stay 0 from the initialiser. On the ground the airspeed is 0, otherwise 140.
inline SIMCONNECT_DATA_INITPOSITION gf_at(double lat, double lon, bool onGround, double altitudeFt = g_groundFt) {
  SIMCONNECT_DATA_INITPOSITION p{};
  p.Latitude = lat;
  p.Longitude = lon;
  p.Altitude = altitudeFt;
  p.Heading = 250;
  p.OnGround = onGround ? 1 : 0;
  p.Airspeed = onGround ? 0 : 140;
  return p;
}

inline auto gf_isAdded(DWORD objectId) {
  return [objectId](const Received& r) {
    // The event id is checked first, because the cast is valid only for a record of the add/remove
    // kind.
    return r.isEvent(202) && r.as<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>().dwData == objectId;
  };
}
inline auto gf_isRemoved(DWORD objectId) {
  return [objectId](const Received& r) {
    return r.isEvent(203) && r.as<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>().dwData == objectId;
  };
}

// Creates one AI aircraft and returns the object id from the ASSIGNED_OBJECT_ID record (0 if none came).
inline DWORD gf_create(TestClient& c, const char* title, const char* tail, const SIMCONNECT_DATA_INITPOSITION& at) {
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_GE(SimConnect_AICreateNonATCAircraft(c.handle, title, tail, at, 104), 0);
  DWORD objectId = 0;
  // The wait starts behind the records already received, so the id of an earlier creation is not
  // taken for this one.
  c.waitFrom(c.received.size(), [&](const Received& r) {
    if (r.id() != SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID) return false;
    objectId = r.as<SIMCONNECT_RECV_ASSIGNED_OBJECT_ID>().dwObjectID;
    return true;
  });
  return objectId;
}

}  // namespace qor::test
