// The program's registration sequence is taken without complaint and recorded in order, as the golden list has it.
#include <fstream>
#include <sstream>

#include "harness.h"

namespace qor::test {
namespace {

// One row stands for one SimConnect_AddToDataDefinition call. Rows with the same defineId add to
// the same definition, and the order of those rows is the order of the values in its data block:
// the eight FLOAT64 rows of 402 make 64 bytes, with latitude first.
struct Var {
  DWORD defineId;
  const char* name;
  // Null for the string variables, which have no unit.
  const char* unit;
  SIMCONNECT_DATATYPE type;
};

// The definitions in registration order (407, 408, 409, 402, 403, 405, 406, 404, 401).
const Var g_vars[] = {
    {407, "TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV},
    {408, "ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32},
    {409, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64},
    {402, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Vertical Speed", "feet per second", SIMCONNECT_DATATYPE_FLOAT64},
    {402, "Airspeed True", "knots", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "Ground Velocity", "knots", SIMCONNECT_DATATYPE_FLOAT64},
    {403, "ZULU TIME", "Seconds", SIMCONNECT_DATATYPE_INT64},
    {403, "ZULU DAY OF YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
    {403, "ZULU YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
    {403, "LIGHT STATES", "Mask", SIMCONNECT_DATATYPE_INT64},
    {405, "Static CG to Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {405, "Static Pitch", "radians", SIMCONNECT_DATATYPE_FLOAT64},
    {406, "Light On States", "Mask", SIMCONNECT_DATATYPE_INT64},
    {404, "Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {404, "Ground Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
    {404, "SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64},
    {404, "ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32},
    {401, "SPOILERS HANDLE POSITION", "percent", SIMCONNECT_DATATYPE_FLOAT64},
    {401, "GENERAL ENG THROTTLE LEVER POSITION:1", "percent", SIMCONNECT_DATATYPE_FLOAT64},
    {401, "GENERAL ENG THROTTLE LEVER POSITION:2", "percent", SIMCONNECT_DATATYPE_FLOAT64},
};

struct Named {
  DWORD id;
  const char* name;
};

// The order here is part of what is tested, 205 before 204 included, because the server records
// the calls as they come. Sorting the table by id would break the comparison.
const Named g_systemEvents[] = {{201, "Sim"}, {202, "ObjectAdded"}, {203, "ObjectRemoved"}, {205, "FlightLoaded"},
                                {204, "Frame"}};

// Seventeen mappings, again in call order and not in id order.
const Named g_clientEvents[] = {
    {219, "GEAR_SET"},        {220, "ENGINE_AUTO_START"},  {221, "ENGINE_AUTO_SHUTDOWN"},
    {222, "THROTTLE_SET"},    {217, "FLAPS_SET"},          {218, "SPOILERS_SET"},
    {207, "NAV_LIGHTS_SET"},  {206, "BEACON_LIGHTS_SET"},  {210, "LANDING_LIGHTS_SET"},
    {208, "TAXI_LIGHTS_SET"}, {209, "STROBES_SET"},        {212, "LOGO_LIGHTS_SET"},
    {211, "CABIN_LIGHTS_SET"}, {213, "ALL_LIGHTS_TOGGLE"}, {214, "FREEZE_LATITUDE_LONGITUDE_SET"},
    {215, "FREEZE_ALTITUDE_SET"}, {216, "FREEZE_ATTITUDE_SET"},
};

// Sixteen of the seventeen mapped events, in an order of their own. Event 220 is mapped but does
// not join the group, so this list cannot be derived from g_clientEvents.
const DWORD g_groupMembers[] = {207, 206, 210, 208, 209, 212, 211, 213, 217, 218, 219, 221, 222, 214, 215, 216};

// Reads one expected entry per line. A file that cannot be opened gives an empty list and no error
// here, which the size check in the first test then reports.
std::vector<std::string> lf_golden() {
  std::ifstream in(std::string(SIMSTAND_TEST_DATA) + "/registration_golden.txt");
  std::vector<std::string> lines;
  // Blank lines are dropped, so an extra line break in the file does not shift the entries or
  // change their number.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class RegistrationTest : public SimStandTest {};

TEST_F(RegistrationTest, ProgramSequenceIsAcceptedAndRecordedLikeTheGoldenList) {
  startServer();
  ASSERT_TRUE(client.open());
  HANDLE h = client.handle;
  // A result of 0 or more only says that the client library took the call. A refusal by the server
  // comes back later as an exception record, which is why the test also counts those further down.
  for (const Named& e : g_systemEvents) ASSERT_GE(SimConnect_SubscribeToSystemEvent(h, e.id, e.name), 0);
  for (const Var& v : g_vars) ASSERT_GE(SimConnect_AddToDataDefinition(h, v.defineId, v.name, v.unit, v.type), 0);
  for (const Named& e : g_clientEvents) ASSERT_GE(SimConnect_MapClientEventToSimEvent(h, e.id, e.name), 0);
  for (const DWORD e : g_groupMembers) ASSERT_GE(SimConnect_AddClientEventToNotificationGroup(h, 301, e, TRUE), 0);
  // Sent after the last member was added, so it has to be the last entry of the golden list too.
  ASSERT_GE(SimConnect_SetNotificationGroupPriority(h, 301, SIMCONNECT_GROUP_PRIORITY_HIGHEST), 0);
  // Every name is known: a request on each definition is answered and no exception comes back.
  for (const DWORD def : {401u, 402u, 403u, 404u, 405u, 406u, 407u, 408u, 409u})
    ASSERT_GE(SimConnect_RequestDataOnSimObject(h, 9000 + def, def, 0, SIMCONNECT_PERIOD_ONCE), 0);
  // Requests go out from 401 up to 409, with 9000 added to form the request id, so 9000 + 409 =
  // 9409 belongs to the last one. Waiting for it gives refusals of earlier calls time to arrive
  // before they are counted.
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isData(9409); }));
  EXPECT_EQ(client.count([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_EXCEPTION; }), 0u);

  const auto golden = lf_golden();
  // 5 system events + 33 variables + 17 mappings + 16 group members + 1 priority = 72. The nine
  // data requests are not registrations and add nothing. A row added to a table above needs its
  // line in the golden file and a new total here.
  ASSERT_EQ(golden.size(), 72u);
  const auto clients = dump()["clients"];
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["name"], "Tarvelon");
  // Compares the whole lists, so a missing, extra, reworded or swapped entry fails.
  EXPECT_EQ(clients[0]["registration"].get<std::vector<std::string>>(), golden);
}

// Guards the test above against a record that ignores order: two subscriptions are sent the wrong
// way round and must be recorded that way round.
TEST_F(RegistrationTest, AnotherOrderDoesNotMatchTheGoldenList) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 202, "ObjectAdded"), 0);
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
  // 201 is the later of the two subscriptions, so once its event is here the server has taken both
  // and the dump is complete.
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isEvent(201); }));
  const auto recorded = dump()["clients"][0]["registration"].get<std::vector<std::string>>();
  const auto golden = lf_golden();
  ASSERT_EQ(recorded.size(), 2u);
  // The golden list starts like g_systemEvents, with 201 and then 202, so the swapped calls must
  // match its first two lines crosswise.
  EXPECT_EQ(recorded[0], golden[1]);
  EXPECT_EQ(recorded[1], golden[0]);
}

}  // namespace
}  // namespace qor::test
