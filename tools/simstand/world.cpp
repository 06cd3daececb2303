// The simulator stand-in's answers to SimConnect calls and the passing of simulator time.
#include "world.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

namespace qor::simstand {
namespace {

// Written into dwVersion by lf_put and sendData.
constexpr DWORD g_recvVersion = 6;
// Distances and moves share this radius on a spherical Earth, so a move of the distance measured
// to a point ends at that point.
constexpr double g_earthRadiusNm = 3440.065;
constexpr double g_metersPerNm = 1852.0;
constexpr double g_radPerDeg = 0.017453292519943295;
// The documented limits of the by-type request's radius and of a created aircraft's tail number.
constexpr DWORD g_maxByTypeRadiusM = 200000;
constexpr std::size_t g_maxTailNumberChars = 12;

// The client events that hold an object in place; data 1 sets a hold, 0 lifts it.
struct FreezeEvent {
  // The member pointer names the flag to change, so one loop in onTransmitEvent serves all three
  // events.
  const char* name;
  bool SimObject::*frozen;
};

constexpr FreezeEvent g_freezeEvents[] = {
    {"FREEZE_LATITUDE_LONGITUDE_SET", &SimObject::frozenLatLon},
    {"FREEZE_ALTITUDE_SET", &SimObject::frozenAltitude},
    {"FREEZE_ATTITUDE_SET", &SimObject::frozenAttitude},
};

// The light switches in the order SimObject::lights keeps them, with their names in a dump.
struct LightEvent {
  const char* event;
  const char* name;
};

constexpr std::array<LightEvent, g_lightCount> g_lightEvents = {{
    {"NAV_LIGHTS_SET", "nav"},
    {"BEACON_LIGHTS_SET", "beacon"},
    {"LANDING_LIGHTS_SET", "landing"},
    {"TAXI_LIGHTS_SET", "taxi"},
    {"STROBES_SET", "strobes"},
    {"LOGO_LIGHTS_SET", "logo"},
    {"CABIN_LIGHTS_SET", "cabin"},
}};

// Control events whose latest data an object keeps, with their names in a dump.
struct ControlEvent {
  const char* event;
  // Empty until the first such event arrives, so a dump can tell null, never sent, from a 0 that
  // was sent.
  std::optional<DWORD> SimObject::*latest;
  const char* name;
};

constexpr ControlEvent g_controlEvents[] = {
    {"FLAPS_SET", &SimObject::flaps, "flaps"},
    {"GEAR_SET", &SimObject::gear, "gear"},
    {"SPOILERS_SET", &SimObject::spoilers, "spoilers"},
    {"THROTTLE_SET", &SimObject::throttle, "throttle"},
};

// The event itself decides the state here; its data value is not used.
struct EngineEvent {
  const char* event;
  bool running;
};

constexpr EngineEvent g_engineEvents[] = {{"ENGINE_AUTO_START", true}, {"ENGINE_AUTO_SHUTDOWN", false}};

// All three holds are needed. With only two of them set, position writes still count as unfrozen.
bool lf_frozen(const SimObject& o) { return o.frozenLatLon && o.frozenAltitude && o.frozenAttitude; }

// Exception indexes name the 1-based argument of the call at fault, the handle not counted.
constexpr DWORD g_arg1 = 1;
constexpr DWORD g_arg2 = 2;
constexpr DWORD g_arg3 = 3;
constexpr DWORD g_arg4 = 4;
constexpr DWORD g_arg5 = 5;

void lf_append(std::vector<std::byte>& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::byte*>(data);
  out.insert(out.end(), p, p + n);
}

// Fills in size and version, then appends the raw bytes of the struct. R must therefore be a plain
// record that the caller has zeroed and given its dwID.
template <class R>
void lf_put(std::vector<std::byte>& out, R& rec) {
  rec.dwSize = sizeof(R);
  rec.dwVersion = g_recvVersion;
  lf_append(out, &rec, sizeof(R));
}

// Cuts the text to fit and always terminates it: "KittyHawk" into 4 bytes becomes "Kit". The
// capacity must be at least 1, as 0 would wrap around in the subtraction.
void lf_copyText(char* to, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void lf_event(std::vector<std::byte>& out, DWORD eventId, DWORD data) {
  SIMCONNECT_RECV_EVENT rec{};
  rec.dwID = SIMCONNECT_RECV_ID_EVENT;
  rec.uGroupID = SIMCONNECT_UNUSED;
  rec.uEventID = eventId;
  rec.dwData = data;
  lf_put(out, rec);
}

// The haversine formula, which stays accurate for short distances. One degree of latitude gives
// about 60.04 nautical miles.
double lf_distanceNm(double lat1Deg, double lon1Deg, double lat2Deg, double lon2Deg) {
  const double p1 = lat1Deg * g_radPerDeg, p2 = lat2Deg * g_radPerDeg;
  const double dp = p2 - p1, dl = (lon2Deg - lon1Deg) * g_radPerDeg;
  const double a =
      std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Rounding can push the root just above 1, where asin would return NaN.
  return 2 * g_earthRadiusNm * std::asin(std::min(1.0, std::sqrt(a)));
}

// The initial great-circle course, clockwise from true north. atan2 gives negative angles for
// westerly courses, so a full turn is added: due west comes out as 3/2 pi and not as -pi/2.
double lf_courseRad(double lat1Deg, double lon1Deg, double lat2Deg, double lon2Deg) {
  const double p1 = lat1Deg * g_radPerDeg, p2 = lat2Deg * g_radPerDeg;
  const double dl = (lon2Deg - lon1Deg) * g_radPerDeg;
  const double c = std::atan2(std::sin(dl) * std::cos(p2),
                              std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  return c < 0 ? c + 2 * M_PI : c;
}

// Moves the point along a great circle. The start is copied into p1 and l1 first, because both
// arguments are overwritten with the result.
void lf_moveNm(double& latDeg, double& lonDeg, double courseRad, double distanceNm) {
  const double d = distanceNm / g_earthRadiusNm;
  const double p1 = latDeg * g_radPerDeg, l1 = lonDeg * g_radPerDeg;
  const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(courseRad));
  const double l2 =
      l1 + std::atan2(std::sin(courseRad) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
  latDeg = p2 / g_radPerDeg;
  // Brings the longitude back within -180 to 180 after crossing the date line: 181 becomes -179.
  lonDeg = std::remainder(l2 / g_radPerDeg, 360.0);
}

// The number of bytes follows from T, so the caller must cast to exactly the type the field
// declares.
template <class T>
void lf_appendNumber(std::vector<std::byte>& out, T v) {
  lf_append(out, &v, sizeof v);
}

// Copied bytewise because a field may start at any offset in a block, for instance after a
// variable string, where a direct access could be misaligned.
template <class T>
T lf_read(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The fraction is dropped, so 2.9 becomes 2, and 3e9 becomes 2147483647 for a 32-bit field. NaN
// and infinities have no integer value and become 0, since converting them directly is undefined.
template <class I>
I lf_toInt(double v) {
  if (!std::isfinite(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<I>::min());
  const double hi = static_cast<double>(std::numeric_limits<I>::max());
  return static_cast<I>(std::clamp(v, lo, hi));
}

// A plain text search, not an XML parser: it takes the first exact opening tag without attributes
// and does not decode entities. A missing opening or closing tag gives an empty string.
std::string lf_tagText(const std::string& xml, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  const auto a = xml.find(open);
  if (a == std::string::npos) return {};
  const auto b = xml.find(close, a + open.size());
  if (b == std::string::npos) return {};
  return xml.substr(a + open.size(), b - a - open.size());
}

nlohmann::json lf_optionalJson(const std::optional<DWORD>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// A recorded point also carries heading in degrees, ground contact and simulator time.
nlohmann::json lf_pointJson(const TrailPoint& p, bool recorded) {
  // Points are arrays, so readers go by position: latitude, longitude, altitude, then heading,
  // ground contact and time when recorded.
  nlohmann::json point = {p.latitudeDeg, p.longitudeDeg, p.altitudeFt};
  if (recorded) {
    point.push_back(p.headingRad / g_radPerDeg);
    point.push_back(p.onGround);
    point.push_back(p.simTimeS);
  }
  return point;
}

nlohmann::json lf_trailJson(const std::deque<TrailPoint>& trail, bool recorded) {
  nlohmann::json points = nlohmann::json::array();
  for (const TrailPoint& p : trail) points.push_back(lf_pointJson(p, recorded));
  return points;
}

// The fields that the user and the AI objects share in a dump. Ground contact is passed in because
// judging it needs the scenario, and the height above ground is never shown below 0.
nlohmann::json lf_objectJson(const SimObject& o, double groundFt, bool onGround) {
  nlohmann::json j = {
      {"objectId", o.objectId},
      {"title", o.title},
      {"atcId", o.atcId},
      {"latitude", o.latitudeDeg},
      {"longitude", o.longitudeDeg},
      {"altitudeFt", o.altitudeFt},
      {"altAboveGroundFt", std::max(0.0, o.altitudeFt - groundFt)},
      {"onGround", onGround},
      {"headingDeg", o.headingRad / g_radPerDeg},
      {"pitchDeg", o.pitchRad / g_radPerDeg},
      {"bankDeg", o.bankRad / g_radPerDeg},
      {"verticalSpeedFps", o.verticalSpeedFps},
  };
  nlohmann::json events = nlohmann::json::array();
  for (const auto& e : o.lastEvents) events.push_back({{"event", e.name}, {"data", e.data}, {"group", e.group}});
  j["lastEvents"] = std::move(events);
  return j;
}

}  // namespace

// The later initialisers read scenario_ and not the parameter, which has been moved from. This
// needs scenario_ to be declared before those members, since members are initialised in the order
// of declaration.
World::World(Scenario scenario, RecordOrder order)
    : scenario_(std::move(scenario)),
      order_(order),
      nextObjectId_(scenario_.aiObjectIdBase),
      running_(scenario_.flightRunning),
      paused_(scenario_.paused) {
  const UserStart& u = scenario_.user;
  user_.objectId = u.objectId;
  user_.title = u.title;
  user_.atcModel = u.atcModel;
  user_.atcId = u.atcId;
  user_.latitudeDeg = u.latitudeDeg;
  user_.longitudeDeg = u.longitudeDeg;
  user_.altitudeFt = u.altitudeFt;
  // The scenario gives angles in degrees, while attitude and heading are kept in radians, the
  // native unit of these variables.
  user_.headingRad = u.headingDeg * g_radPerDeg;
  user_.pitchRad = u.pitchDeg * g_radPerDeg;
  user_.bankRad = u.bankDeg * g_radPerDeg;
  user_.verticalSpeedFps = u.verticalSpeedFps;
  user_.groundSpeedKt = u.groundSpeedKt;
  user_.lightStates = u.lightStates;
  user_.staticCgToGroundFt = u.staticCgToGroundFt;
  user_.staticPitchRad = u.staticPitchDeg * g_radPerDeg;
}

// Ids count up and are not handed out again. The entry exists from the moment of the link, but
// until its Open call arrives the client gets no broadcasts.
ClientId World::connect() {
  const ClientId id = nextClient_++;
  clients_[id];
  return id;
}

void World::disconnect(ClientId id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // It hears nothing more, but its name stays for the record of its objects' removal.
  it->second.open = false;
  // The ids are collected first, because removeObject erases from the map this loop walks.
  std::vector<std::uint32_t> owned;
  for (const auto& [oid, o] : ai_)
    if (o.owner == id) owned.push_back(oid);
  for (const std::uint32_t oid : owned) removeObject(oid, "disconnect");
  // Erased last: the removal records look up the owner's name among the clients.
  clients_.erase(id);
}

// Swapping hands over the queued bytes and leaves the queue empty, so each record is taken once.
// An unknown client yields nothing.
std::vector<std::byte> World::takeOutput(ClientId id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return {};
  std::vector<std::byte> out;
  out.swap(it->second.out);
  return out;
}

// Takes exactly one whole frame, as cut by the server's loop, and passes it to the handler of its
// call. Answers and exceptions are only queued in the client's out buffer until takeOutput fetches
// them. Malformed and refused calls count in calls too.
void World::receive(ClientId id, std::span<const std::byte> frame) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = it->second;
  SimFrameReader r(frame);
  ++c.calls;
  if (!r.ok()) {
    sendException(c, SIMCONNECT_EXCEPTION_ERROR, r.sendId(), 0);
    return;
  }
  // Before Open, every other call is answered with an exception and has no effect.
  if (!c.open && r.call() != SimCall::Open) {
    sendException(c, SIMCONNECT_EXCEPTION_UNOPENED, r.sendId(), 0);
    return;
  }
  switch (r.call()) {
    case SimCall::Open: onOpen(c, r); break;
    case SimCall::SubscribeToSystemEvent: onSubscribe(c, r); break;
    case SimCall::AddToDataDefinition: onAddToDefinition(c, r); break;
    case SimCall::MapClientEventToSimEvent: onMapClientEvent(c, r); break;
    case SimCall::AddClientEventToNotificationGroup: onAddToGroup(c, r); break;
    case SimCall::SetNotificationGroupPriority: onGroupPriority(c, r); break;
    case SimCall::RequestDataOnSimObject: onRequestData(c, r); break;
    case SimCall::RequestDataOnSimObjectType: onRequestDataByType(c, r); break;
    case SimCall::SetDataOnSimObject: onSetData(c, r); break;
    case SimCall::TransmitClientEvent: onTransmitEvent(c, r); break;
    case SimCall::AICreateNonATCAircraft: onCreate(id, c, r); break;
    case SimCall::AIRemoveObject: onRemove(c, r); break;
    case SimCall::AIReleaseControl: onRelease(c, r); break;
    case SimCall::AISetAircraftFlightPlan: onFlightPlan(c, r); break;
    default: sendException(c, SIMCONNECT_EXCEPTION_ERROR, r.sendId(), 0); break;
  }
}

// A frame whose arguments do not add up gets the generic exception instead of an answer.
#define SIMSTAND_ARGS_OR_RETURN(c, r)                                  \
  if (!(r).ok() || !(r).atEnd()) {                                     \
    sendException((c), SIMCONNECT_EXCEPTION_ERROR, (r).sendId(), 0);   \
    return;                                                            \
  }

// Answers with the OPEN record that carries the scenario's application name and versions. Only
// here does the client become open and start to receive events.
void World::onOpen(Client& c, SimFrameReader& r) {
  std::string name = r.str();
  r.u32();  // configuration index
  SIMSTAND_ARGS_OR_RETURN(c, r);
  // A repeated Open changes nothing and gets no second record.
  if (c.open) return;
  c.open = true;
  c.name = std::move(name);
  SIMCONNECT_RECV_OPEN rec{};
  rec.dwID = SIMCONNECT_RECV_ID_OPEN;
  lf_copyText(rec.szApplicationName, sizeof rec.szApplicationName, scenario_.generation);
  rec.dwApplicationVersionMajor = scenario_.applicationVersion[0];
  rec.dwApplicationVersionMinor = scenario_.applicationVersion[1];
  rec.dwApplicationBuildMajor = scenario_.applicationVersion[2];
  rec.dwApplicationBuildMinor = scenario_.applicationVersion[3];
  rec.dwSimConnectVersionMajor = scenario_.simConnectVersion[0];
  rec.dwSimConnectVersionMinor = scenario_.simConnectVersion[1];
  rec.dwSimConnectBuildMajor = scenario_.simConnectVersion[2];
  rec.dwSimConnectBuildMinor = scenario_.simConnectVersion[3];
  lf_put(c.out, rec);
}

void World::onSubscribe(Client& c, SimFrameReader& r) {
  const DWORD eventId = r.u32();
  const std::string name = r.str();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  // Logged before the name is checked, so refused registrations show up in a dump as well.
  c.registration.push_back(fmt::format("SubscribeToSystemEvent {} \"{}\"", eventId, name));
  const auto event = gf_findSystemEvent(name);
  if (!event) {
    sendException(c, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, r.sendId(), g_arg2);
    return;
  }
  // The client's event id is the key. Subscribing an id again moves it to the new event, while one
  // event may have several ids and then sends one record to each.
  std::erase_if(c.subscriptions, [&](const auto& s) { return s.second == eventId; });
  c.subscriptions.emplace_back(*event, eventId);
  if (*event == SystemEvent::Sim) lf_event(c.out, eventId, running_ ? 1 : 0);  // the state at once
}

// Appends one field to a definition. The order of these calls is the order of the values in every
// data block, both sent and received. The unit factor is worked out here once and kept with the
// field.
void World::onAddToDefinition(Client& c, SimFrameReader& r) {
  const DWORD defineId = r.u32();
  const std::string name = r.str();
  const std::string unit = r.str();
  const DWORD type = r.u32();
  // The epsilon and the datum id are logged but have no influence on the data sent.
  const float epsilon = r.f32();
  const DWORD datumId = r.u32();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  c.registration.push_back(fmt::format("AddToDataDefinition {} \"{}\" \"{}\" {} {} {}", defineId, name, unit,
                                       gf_dataTypeName(type), epsilon, datumId));
  const VarInfo* var = gf_findVar(name);
  if (var == nullptr) {
    sendException(c, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, r.sendId(), g_arg2);
    return;
  }
  const auto factor = gf_unitFactor(*var, unit);
  if (!factor) {
    sendException(c, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, r.sendId(), g_arg3);
    return;
  }
  const int size = gf_dataTypeSize(type);
  // Text variables need a string type and numbers a numeric one: TITLE as FLOAT64 is refused. A
  // size below 0 is a type not in the table.
  if (size < 0 || gf_dataTypeIsText(type) != (var->dim == Dim::Text)) {
    sendException(c, SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE, r.sendId(), g_arg4);
    return;
  }
  // Created only after all checks, so a definition whose fields were all refused does not exist
  // and later requests for it get an exception.
  Definition& def = c.definitions[defineId];
  def.fields.push_back(Field{var, type, *factor, size});
  // One position field is enough for writes through this definition to count as position writes of
  // an AI object.
  if (var->var == Var::Latitude || var->var == Var::Longitude || var->var == Var::Altitude) def.setsPosition = true;
  // With a variable string the total size is unknown in advance, so onSetData cannot compare it
  // and must check field by field.
  if (size == 0)
    def.variable = true;
  else
    def.fixedSize += static_cast<std::size_t>(size);
}

void World::onMapClientEvent(Client& c, SimFrameReader& r) {
  const DWORD eventId = r.u32();
  const std::string name = r.str();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  c.registration.push_back(fmt::format("MapClientEventToSimEvent {} \"{}\"", eventId, name));
  const char* known = gf_findClientEvent(name);
  if (known == nullptr) {
    sendException(c, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, r.sendId(), g_arg2);
    return;
  }
  // Mapping the same id again replaces the earlier event. The stored pointer is the table's own
  // string.
  c.clientEvents[eventId] = known;
}

// Groups are only logged: neither membership nor priority changes how events are handled.
void World::onAddToGroup(Client& c, SimFrameReader& r) {
  const DWORD groupId = r.u32();
  const DWORD eventId = r.u32();
  const DWORD maskable = r.u32();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  c.registration.push_back(fmt::format("AddClientEventToNotificationGroup {} {} {}", groupId, eventId, maskable));
}

void World::onGroupPriority(Client& c, SimFrameReader& r) {
  const DWORD groupId = r.u32();
  const DWORD priority = r.u32();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  c.registration.push_back(fmt::format("SetNotificationGroupPriority {} {}", groupId, priority));
}

// The user's aircraft answers both to the reserved user id and to its own object id. Unknown ids
// give null, and the pointer must not be used after the object's removal.
SimObject* World::findObject(DWORD objectId) {
  if (objectId == SIMCONNECT_OBJECT_ID_USER || objectId == user_.objectId) return &user_;
  const auto it = ai_.find(objectId);
  return it != ai_.end() ? &it->second : nullptr;
}

// A single request is answered at once, even while paused. A periodic one is only stored here, and
// advance() sends its data on each running frame or second.
void World::onRequestData(Client& c, SimFrameReader& r) {
  const DWORD requestId = r.u32();
  const DWORD defineId = r.u32();
  const DWORD objectId = r.u32();
  const DWORD period = r.u32();
  for (int i = 0; i < 4; ++i) r.u32();  // flags, origin, interval, limit
  SIMSTAND_ARGS_OR_RETURN(c, r);
  // A request id names one request: asking again replaces it, period NEVER ends it.
  std::erase_if(c.periodic, [&](const Periodic& p) { return p.requestId == requestId; });
  // This comes before the other checks, so a request can be ended after its object is gone without
  // causing an exception.
  if (period == SIMCONNECT_PERIOD_NEVER) return;
  const auto def = c.definitions.find(defineId);
  if (def == c.definitions.end() || def->second.fields.empty()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg2);
    return;
  }
  const SimObject* o = findObject(objectId);
  if (o == nullptr) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg3);
    return;
  }
  switch (period) {
    case SIMCONNECT_PERIOD_ONCE:
      // Entry and count are 0 for requests on a single object; only by-type answers number their
      // records.
      sendData(c, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, requestId, defineId, def->second, *o, 0, 0);
      break;
    // Visual and simulator frames are the same thing here: one answer per running tick.
    case SIMCONNECT_PERIOD_VISUAL_FRAME:
    case SIMCONNECT_PERIOD_SIM_FRAME:
    case SIMCONNECT_PERIOD_SECOND:
      c.periodic.push_back(Periodic{requestId, defineId, objectId, period});
      break;
    default:
      sendException(c, SIMCONNECT_EXCEPTION_INVALID_ENUM, r.sendId(), g_arg4);
      break;
  }
}

// Sends one record per matching object, the user first and then the AI objects within the radius
// around the user. The answer also sets off what was held back for it: assigned ids waiting to be
// seen in range, then the deferred ObjectAdded events.
void World::onRequestDataByType(Client& c, SimFrameReader& r) {
  const DWORD requestId = r.u32();
  const DWORD defineId = r.u32();
  const DWORD radiusM = r.u32();
  const DWORD type = r.u32();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  const auto def = c.definitions.find(defineId);
  if (def == c.definitions.end() || def->second.fields.empty()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg2);
    return;
  }
  // 200000 m is accepted and 200001 refused. A request for the user alone does not look at the
  // radius.
  if (type != SIMCONNECT_SIMOBJECT_TYPE_USER && radiusM > g_maxByTypeRadiusM) {
    sendException(c, SIMCONNECT_EXCEPTION_OUT_OF_BOUNDS, r.sendId(), g_arg3);
    return;
  }
  std::vector<const SimObject*> found;
  if (type == SIMCONNECT_SIMOBJECT_TYPE_USER || type == SIMCONNECT_SIMOBJECT_TYPE_ALL ||
      type == SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) {
    found.push_back(&user_);
  }
  // Radius 0 finds no AI objects.
  if (type != SIMCONNECT_SIMOBJECT_TYPE_USER && radiusM > 0) {
    // The largest radius, 200000 m, is about 108 nautical miles, so the scenario's default of 200
    // does not shorten it; a smaller world does.
    const double radiusNm = std::min(radiusM / g_metersPerNm, scenario_.worldRadiusNm);
    for (const auto& [oid, o] : ai_) {
      if (type != SIMCONNECT_SIMOBJECT_TYPE_ALL && type != o.objectType) continue;
      if (lf_distanceNm(user_.latitudeDeg, user_.longitudeDeg, o.latitudeDeg, o.longitudeDeg) <= radiusNm)
        found.push_back(&o);
    }
  }
  // Counted before sending because every record carries the total beside its own number, 1 of 3 up
  // to 3 of 3. If nothing matched, no record is sent.
  const auto outOf = static_cast<DWORD>(found.size());
  for (DWORD i = 0; i < outOf; ++i)
    sendData(c, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, requestId, defineId, def->second, *found[i], i + 1, outOf);
  // Follows the data records, so the client sees the object in an answer before it learns the id
  // assigned to it. Under the other orders this call does nothing.
  for (const SimObject* o : found) releaseAssigned(c, AssignedIdOrder::AfterInRange, o->objectId);
  flushDeferredAdds(c, true);
}

// Applies one or more units of data to an object, each unit laid out in the order of the
// definition's fields. Units are applied one after the other, so the last one decides the final
// state. Success is not answered.
void World::onSetData(Client& c, SimFrameReader& r) {
  const DWORD defineId = r.u32();
  const DWORD objectId = r.u32();
  r.u32();  // flags
  // A count of 0 stands for one unit.
  const DWORD count = std::max<DWORD>(1, r.u32());
  const DWORD unitSize = r.u32();
  const auto block = r.block();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  const auto def = c.definitions.find(defineId);
  if (def == c.definitions.end() || def->second.fields.empty()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg1);
    return;
  }
  SimObject* o = findObject(objectId);
  if (o == nullptr) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg2);
    return;
  }
  const Definition& d = def->second;
  // Three FLOAT64 fields make a unit of 24 bytes, so a count of 2 needs a block of 48. Definitions
  // with a variable string pass this test on the product alone and are checked again in the loop.
  if (block.size() != std::size_t{count} * unitSize || (!d.variable && unitSize != d.fixedSize)) {
    sendException(c, SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, r.sendId(), g_arg5);
    return;
  }
  ++c.dataWrites;
  // Only AI objects are judged for position writes, not the user's aircraft.
  const bool aiPosition = d.setsPosition && o != &user_;
  if (aiPosition) {
    ++o->positionWrites;
    ++o->positionWritesThisFrame;
  }
  DefinitionWrites& writes = o->writesByDefinition[defineId];
  ++writes.count;
  for (DWORD unit = 0; unit < count; ++unit) {
    const auto data = block.subspan(std::size_t{unit} * unitSize, unitSize);
    // Emptied for each unit, so what remains is the last unit, in the client's own units before
    // any conversion.
    writes.values.clear();
    std::size_t pos = 0;
    for (const Field& f : d.fields) {
      std::size_t n = static_cast<std::size_t>(f.size);
      if (f.size == 0) {
        // A variable string ends at its zero byte, which belongs to the field: "AB" takes 3 bytes.
        // Without a terminator inside the unit the data is refused.
        const auto* begin = data.data() + pos;
        const auto* nul = std::find(begin, data.data() + data.size(), std::byte{0});
        if (nul == data.data() + data.size()) {
          sendException(c, SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, r.sendId(), g_arg5);
          return;
        }
        n = static_cast<std::size_t>(nul - begin) + 1;
      }
      // Guards the read below, because the size of a unit with a variable string was not compared
      // with its fields before.
      if (pos + n > data.size()) {
        sendException(c, SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, r.sendId(), g_arg5);
        return;
      }
      // Text fields are stepped over; their content is neither stored nor listed among the values.
      if (f.var->dim != Dim::Text) {
        double value = 0;
        const auto* p = data.data() + pos;
        switch (f.type) {
          case SIMCONNECT_DATATYPE_FLOAT64: value = lf_read<double>(p); break;
          case SIMCONNECT_DATATYPE_FLOAT32: value = lf_read<float>(p); break;
          case SIMCONNECT_DATATYPE_INT64: value = static_cast<double>(lf_read<std::int64_t>(p)); break;
          case SIMCONNECT_DATATYPE_INT32: value = lf_read<std::int32_t>(p); break;
          default: break;
        }
        writes.values.push_back(value);
        // Read-only variables and non-finite numbers are listed among the values but do not change
        // the object. A heading of 90 written in degrees is divided by 57.296 and stored as 1.5708
        // radians.
        if (f.var->settable && std::isfinite(value))
          setNumber(*o, f.var->var, f.factor == 1.0 ? value : value / f.factor);
      }
      pos += n;
    }
    // Only a unit that differs from the last kept one is added, so repeated equal writes take no
    // room. Once the limit is reached the list stays as it is, while count and values go on being
    // updated.
    if (writes.changes.size() < g_keptValueChanges &&
        (writes.changes.empty() || writes.changes.back().values != writes.values))
      writes.changes.push_back(ValueChange{simTimeS_, writes.values});
  }
  // One trail point per call, taken after all units were applied and ground contact can be judged
  // from the new altitude.
  if (aiPosition) {
    o->trail.push_back(
        TrailPoint{o->latitudeDeg, o->longitudeDeg, o->altitudeFt, simTimeS_, o->headingRad, onGround(*o)});
    // Without recording, only the latest points stay and the oldest is dropped.
    if (!scenario_.aiRecordTrails && o->trail.size() > g_keptTrail) o->trail.pop_front();
  }
}

// Finds the object and the client's own mapping of the event id, then lets each table pick out the
// events it knows. An event found in no table, such as ALL_LIGHTS_TOGGLE, is only kept in the
// object's list of last events.
void World::onTransmitEvent(Client& c, SimFrameReader& r) {
  const DWORD objectId = r.u32();
  const DWORD eventId = r.u32();
  const DWORD data = r.u32();
  const DWORD groupId = r.u32();
  r.u32();  // flags
  SIMSTAND_ARGS_OR_RETURN(c, r);
  SimObject* o = findObject(objectId);
  if (o == nullptr) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg1);
    return;
  }
  const auto mapped = c.clientEvents.find(eventId);
  if (mapped == c.clientEvents.end()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg2);
    return;
  }
  o->lastEvents.push_back(ClientEventRecord{mapped->second, data, groupId});
  if (o->lastEvents.size() > g_keptEvents) o->lastEvents.pop_front();
  // An exact comparison is enough, since the mapping holds the spelling of the client event table
  // and not what the client sent.
  for (const FreezeEvent& f : g_freezeEvents)
    if (std::strcmp(f.name, mapped->second) == 0) o->*f.frozen = data != 0;
  for (std::size_t i = 0; i < g_lightEvents.size(); ++i)
    if (std::strcmp(g_lightEvents[i].event, mapped->second) == 0) o->lights[i] = data;
  for (const ControlEvent& e : g_controlEvents)
    if (std::strcmp(e.event, mapped->second) == 0) o->*e.latest = data;
  for (const EngineEvent& e : g_engineEvents)
    if (std::strcmp(e.event, mapped->second) == 0) o->enginesRunning = e.running;
}

// Every well-formed call leaves a creation record, refused or not. On success the object is set up
// completely before anything about it is sent, because the announcement and the event record read
// its fields.
void World::onCreate(ClientId id, Client& c, SimFrameReader& r) {
  const std::string title = r.str();
  const std::string tail = r.str();
  SIMCONNECT_DATA_INITPOSITION init{};
  init.Latitude = r.f64();
  init.Longitude = r.f64();
  init.Altitude = r.f64();
  init.Pitch = r.f64();
  init.Bank = r.f64();
  init.Heading = r.f64();
  init.OnGround = r.u32();
  init.Airspeed = r.u32();
  const DWORD requestId = r.u32();
  SIMSTAND_ARGS_OR_RETURN(c, r);
  // Only the first characters of a longer tail number become the object's ATC ID.
  const std::string atcId = tail.substr(0, g_maxTailNumberChars);
  // Keeps the full tail number beside the shortened one, so a dump shows both what was asked and
  // what was used.
  CreationRecord call{simTimeS_, title, atcId, tail, init, 0, 0};
  const bool failing = title.empty() || std::find(scenario_.failingTitles.begin(), scenario_.failingTitles.end(),
                                                  title) != scenario_.failingTitles.end();
  // The latitude must lie within -90 to 90, while the longitude need only be finite. These
  // failures take precedence over a full world.
  if (failing || !std::isfinite(init.Latitude) || !std::isfinite(init.Longitude) || std::abs(init.Latitude) > 90)
    call.exception = SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED;
  else if (ai_.size() >= scenario_.maxAiObjects)
    call.exception = SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS;
  // The code is copied out first, because the record is moved away before the exception is sent.
  if (const DWORD refused = call.exception; refused != 0) {
    recordCreation(std::move(call));
    sendException(c, refused, r.sendId(), g_arg1);
    return;
  }
  // Taken only now, so refused calls use up no ids.
  const std::uint32_t objectId = takeObjectId();
  call.objectId = objectId;
  recordCreation(std::move(call));
  SimObject& o = ai_[objectId];
  o.objectId = objectId;
  o.owner = id;
  o.title = title;
  o.atcId = atcId;
  o.latitudeDeg = init.Latitude;
  o.longitudeDeg = init.Longitude;
  o.staticCgToGroundFt = scenario_.aiStaticCgToGroundFt;
  // With the codes "AB" and "ABC", a title containing "ABC" gets the second one. Only a strictly
  // longer code replaces the current one, so between equal lengths the first in map order stays.
  // Without a match the general height remains and no model is set.
  std::size_t modelLength = 0;
  for (const auto& [model, cgFt] : scenario_.aiStaticCgByModel) {
    if (model.size() <= modelLength || title.find(model) == std::string::npos) continue;
    modelLength = model.size();
    o.atcModel = model;
    o.staticCgToGroundFt = cgFt;
  }
  o.staticPitchRad = scenario_.aiStaticPitchDeg * g_radPerDeg;
  // An object placed on the ground stands on its wheels whatever altitude it was given.
  o.altitudeFt = init.OnGround != 0 ? scenario_.groundElevationFt + o.staticCgToGroundFt
                                    : std::max(init.Altitude, scenario_.groundElevationFt);
  o.pitchRad = init.Pitch * g_radPerDeg;
  o.bankRad = init.Bank * g_radPerDeg;
  o.headingRad = init.Heading * g_radPerDeg;
  o.airspeedKt = init.Airspeed;
  // Taken after the altitude and the height of the centre of gravity are settled, as ground
  // contact depends on both.
  o.created = TrailPoint{o.latitudeDeg, o.longitudeDeg, o.altitudeFt, simTimeS_, o.headingRad, onGround(o)};
  // Queued even when the id is to be sent at once, because releaseAssigned sends only what is in
  // this queue. The due time counts in simulator seconds and matters only for the delayed order.
  c.lateAssigned.push_back(LateAssigned{objectId, requestId, simTimeS_ + order_.assignedDelaySimS});
  releaseAssigned(c, AssignedIdOrder::WithCreation, objectId);
  recordObjectEvent(o, true, "client");
  // Comes after the id was released, so with WithCreation the client learns its id before any
  // ObjectAdded for it.
  announceAdded(objectId);
}

// Any client may remove any AI object, whoever created it; the user's aircraft is refused. A
// success has no reply of its own: clients subscribed to ObjectRemoved are told by that event.
void World::onRemove(Client& c, SimFrameReader& r) {
  const DWORD objectId = r.u32();
  r.u32();  // request id
  SIMSTAND_ARGS_OR_RETURN(c, r);
  if (objectId == SIMCONNECT_OBJECT_ID_USER || objectId == user_.objectId) {
    sendException(c, SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE, r.sendId(), g_arg1);
    return;
  }
  if (!ai_.contains(objectId)) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg1);
    return;
  }
  removeObject(objectId, "client");
}

// Only marks the object as released. From then on its position writes no longer add to the
// unreleased count.
void World::onRelease(Client& c, SimFrameReader& r) {
  const DWORD objectId = r.u32();
  r.u32();  // request id
  SIMSTAND_ARGS_OR_RETURN(c, r);
  if (objectId == SIMCONNECT_OBJECT_ID_USER || objectId == user_.objectId) {
    sendException(c, SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE, r.sendId(), g_arg1);
    return;
  }
  const auto it = ai_.find(objectId);
  if (it == ai_.end()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg1);
    return;
  }
  it->second.released = true;
}

namespace {

// A client under wine names its files as Windows sees them: a drive is what the prefix's dosdevices folder
// says it is (C: its drive_c, Z: this machine's root), and without a prefix Z: is still the root.
std::string lf_hostPath(const std::string& path) {
  // Letter, colon and a slash of either kind must all be there; something like "C:plan" is
  // returned unchanged.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  if (!drive) return path;
  std::string rest = path.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  // With the prefix /p, "C:\Plans\a.pln" becomes "/p/dosdevices/c:/Plans/a.pln". Without a prefix,
  // "Z:\tmp\a.pln" becomes "/tmp/a.pln" and other drives keep their path as given.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0')
    return std::string(prefix) + "/dosdevices/" + letter + ":" + rest;
  return letter == 'z' ? rest : path;
}

}  // namespace

// Reads the plan file on this machine and keeps its path and its two airport idents with the
// object. The plan does not move the object. Only AI objects can take one, so the user's id is
// answered as unknown.
void World::onFlightPlan(Client& c, SimFrameReader& r) {
  const DWORD objectId = r.u32();
  const std::string path = lf_hostPath(r.str());
  r.u32();  // request id
  // The client under wine opened the path as the simulator would and it did not open: here it might, as a Unix
  // name read in UTF-8.
  const bool unopened = r.u32() != 0;
  SIMSTAND_ARGS_OR_RETURN(c, r);
  const auto it = ai_.find(objectId);
  if (it == ai_.end()) {
    sendException(c, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, r.sendId(), g_arg1);
    return;
  }
  std::ostringstream text;
  bool read = false;
  // A path the client could not open is not tried here and ends in the same exception as an
  // unreadable file.
  if (!unopened) {
    std::ifstream in(path, std::ios::binary);
    if (in) text << in.rdbuf();
    read = static_cast<bool>(in);
  }
  // The content check is a plain search for this opening tag; the rest of the file is not
  // validated.
  if (!read || text.str().find("<FlightPlan.FlightPlan>") == std::string::npos) {
    sendException(c, SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED, r.sendId(), g_arg2);
    return;
  }
  it->second.flightPlanPath = path;
  it->second.departure = lf_tagText(text.str(), "DepartureID");
  it->second.destination = lf_tagText(text.str(), "DestinationID");
}

#undef SIMSTAND_ARGS_OR_RETURN

// The margin is added to the object's own height of the centre of gravity, so the same altitude
// may mean ground contact for one model and flight for another.
bool World::onGround(const SimObject& o) const {
  return gf_onGround(o.altitudeFt, scenario_.groundElevationFt, o.staticCgToGroundFt);
}

// Gives the value in the native unit of the variable table; sendData converts it to the client's
// unit. A variable that is not numeric gives 0.
double World::number(const SimObject& o, Var v) const {
  const double zulu = static_cast<double>(scenario_.zuluStartEpochS) + simTimeS_;
  switch (v) {
    case Var::Latitude: return o.latitudeDeg;
    case Var::Longitude: return o.longitudeDeg;
    case Var::Pitch: return o.pitchRad;
    case Var::Bank: return o.bankRad;
    case Var::Heading: return o.headingRad;
    case Var::Altitude: return o.altitudeFt;
    case Var::VerticalSpeed: return o.verticalSpeedFps;
    case Var::AirspeedTrue: return o.airspeedKt;
    case Var::AltAboveGround: return std::max(0.0, o.altitudeFt - scenario_.groundElevationFt);
    // Nothing computes a ground speed for an object a client created, so its airspeed is reported
    // instead.
    case Var::GroundVelocity: return o.owner == 0 ? o.groundSpeedKt : o.airspeedKt;
    // The seconds since midnight UTC. The default start 1717234200 leaves 34200, which is 09:30.
    // Rounding down keeps the result positive for times before 1970 too.
    case Var::ZuluTime: return zulu - std::floor(zulu / 86400.0) * 86400.0;
    case Var::ZuluDayOfYear:
    case Var::ZuluYear: {
      int dayOfYear = 0, year = 0;
      gf_zuluDate(static_cast<std::int64_t>(std::floor(zulu)), dayOfYear, year);
      return v == Var::ZuluYear ? year : dayOfYear;
    }
    case Var::LightStates:
    // The switch states and the lights actually lit are one value here, taken from lightStates;
    // the light events a client sends are stored separately in lights.
    case Var::LightOnStates: return static_cast<double>(o.lightStates);
    case Var::GroundAltitude: return scenario_.groundElevationFt;
    case Var::SimOnGround: return onGround(o) ? 1.0 : 0.0;
    case Var::StaticCgToGround: return o.staticCgToGroundFt;
    case Var::StaticPitch: return o.staticPitchRad;
    case Var::SpoilersHandle: return o.spoilersPct;
    case Var::Throttle1: return o.throttlePct[0];
    case Var::Throttle2: return o.throttlePct[1];
    case Var::Throttle3: return o.throttlePct[2];
    case Var::Throttle4: return o.throttlePct[3];
    default: return 0;
  }
}

// The view points into the object's own string, so it must be used before the object changes or is
// removed.
std::string_view World::text(const SimObject& o, Var v) const {
  switch (v) {
    case Var::Title: return o.title;
    case Var::AtcModel: return o.atcModel;
    case Var::AtcId: return o.atcId;
    default: return {};
  }
}

// Expects the native unit, already converted by the caller. Its cases must match the settable rows
// of the variable table: a row marked settable without a case here would be ignored silently.
void World::setNumber(SimObject& o, Var v, double value) {
  switch (v) {
    case Var::Latitude: o.latitudeDeg = value; break;
    case Var::Longitude: o.longitudeDeg = value; break;
    case Var::Pitch: o.pitchRad = value; break;
    case Var::Bank: o.bankRad = value; break;
    case Var::Heading: o.headingRad = value; break;
    case Var::Altitude: o.altitudeFt = value; break;
    case Var::VerticalSpeed: o.verticalSpeedFps = value; break;
    case Var::AirspeedTrue: o.airspeedKt = value; break;
    case Var::SpoilersHandle: o.spoilersPct = value; break;
    case Var::Throttle1: o.throttlePct[0] = value; break;
    case Var::Throttle2: o.throttlePct[1] = value; break;
    case Var::Throttle3: o.throttlePct[2] = value; break;
    case Var::Throttle4: o.throttlePct[3] = value; break;
    default: break;
  }
}

// Appends one data record. Room for the header is reserved first and filled in last, because the
// size is known only after the fields. The start is kept as an offset, since growing the buffer
// may move it in memory.
void World::sendData(Client& c, DWORD recvId, DWORD requestId, DWORD defineId, const Definition& def,
                     const SimObject& o, DWORD entry, DWORD outOf) {
  auto& out = c.out;
  const std::size_t start = out.size();
  out.resize(start + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
  for (const Field& f : def.fields) {
    if (f.var->dim == Dim::Text) {
      const std::string_view s = text(o, f.var->var);
      if (f.size == 0) {
        lf_append(out, s.data(), s.size());
        out.push_back(std::byte{0});
      } else {
        // At most size - 1 characters are copied and the rest is filled with zeros, so the text
        // always ends inside its field: a nine-character ATC ID in a STRING8 keeps 7 characters
        // and one zero.
        const std::size_t n = std::min(s.size(), static_cast<std::size_t>(f.size) - 1);
        lf_append(out, s.data(), n);
        out.insert(out.end(), static_cast<std::size_t>(f.size) - n, std::byte{0});
      }
      continue;
    }
    // The reverse of the division in onSetData, so a value written and read through the same
    // definition comes back in the same unit.
    const double value = f.factor == 1.0 ? number(o, f.var->var) : number(o, f.var->var) * f.factor;
    switch (f.type) {
      case SIMCONNECT_DATATYPE_FLOAT64: lf_appendNumber(out, value); break;
      case SIMCONNECT_DATATYPE_FLOAT32: lf_appendNumber(out, static_cast<float>(value)); break;
      case SIMCONNECT_DATATYPE_INT64: lf_appendNumber(out, lf_toInt<std::int64_t>(value)); break;
      case SIMCONNECT_DATATYPE_INT32: lf_appendNumber(out, lf_toInt<std::int32_t>(value)); break;
      default: break;
    }
  }
  // Records stay 4-byte aligned, so dwData is always inside the record.
  while ((out.size() - start) % 4 != 0) out.push_back(std::byte{0});
  SIMCONNECT_RECV_SIMOBJECT_DATA head{};
  head.dwSize = static_cast<DWORD>(out.size() - start);
  head.dwVersion = g_recvVersion;
  head.dwID = recvId;
  head.dwRequestID = requestId;
  head.dwObjectID = o.objectId;
  head.dwDefineID = defineId;
  head.dwFlags = 0;
  head.dwentrynumber = entry;
  head.dwoutof = outOf;
  head.dwDefineCount = static_cast<DWORD>(def.fields.size());
  // Copies only the header part of the struct; copying all of it would overwrite the start of the
  // data already placed behind it.
  std::memcpy(out.data() + start, &head, SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
}

// A client that subscribed the event under several ids gets one record for each, and one without a
// subscription gets none.
void World::sendSystemEvent(Client& c, SystemEvent e, DWORD data) {
  for (const auto& [event, eventId] : c.subscriptions)
    if (event == e) lf_event(c.out, eventId, data);
}

void World::sendAddRemove(Client& c, SystemEvent e, std::uint32_t objectId, DWORD objectType) {
  for (const auto& [event, eventId] : c.subscriptions) {
    if (event != e) continue;
    SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE rec{};
    rec.dwID = SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE;
    rec.uGroupID = SIMCONNECT_UNUSED;
    rec.uEventID = eventId;
    rec.dwData = objectId;
    rec.eObjType = static_cast<SIMCONNECT_SIMOBJECT_TYPE>(objectType);
    lf_put(c.out, rec);
  }
  // Stands outside the loop, so a client that never subscribed to ObjectAdded still receives its
  // assigned id at this moment.
  if (e == SystemEvent::ObjectAdded) releaseAssigned(c, AssignedIdOrder::AfterAdded, objectId);
}

// Callers name the moment that has come, and nothing happens unless it is the configured one. A
// removal overrides this and sends the id regardless of order and due time. Object id 0 means
// every waiting id of the client.
void World::releaseAssigned(Client& c, AssignedIdOrder order, std::uint32_t objectId, bool removed) {
  if (order != order_.assignedId && !removed) return;
  // The predicate sends the record and then has the entry erased, so each id goes out once.
  std::erase_if(c.lateAssigned, [&](const LateAssigned& l) {
    if (objectId != 0 && l.objectId != objectId) return false;
    if (order == AssignedIdOrder::AfterDelay && l.dueSimS > simTimeS_ && !removed) return false;
    SIMCONNECT_RECV_ASSIGNED_OBJECT_ID assigned{};
    assigned.dwID = SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID;
    assigned.dwRequestID = l.requestId;
    assigned.dwObjectID = l.objectId;
    lf_put(c.out, assigned);
    return true;
  });
}

// With reuse on, the id freed last is given out first: after 100 and then 101 are removed, the
// next object gets 101. Otherwise, or with none free, ids count upwards.
std::uint32_t World::takeObjectId() {
  if (!order_.reuseObjectIds || freeObjectIds_.empty()) return nextObjectId_++;
  const std::uint32_t objectId = freeObjectIds_.back();
  freeObjectIds_.pop_back();
  return objectId;
}

// The send id ties the exception to the call that caused it, and the index names the argument at
// fault, or 0 when no single one is to blame.
void World::sendException(Client& c, DWORD code, DWORD sendId, DWORD index) {
  SIMCONNECT_RECV_EXCEPTION rec{};
  rec.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
  rec.dwException = code;
  rec.dwSendID = sendId;
  rec.dwIndex = index;
  lf_put(c.out, rec);
}

// Sends ObjectAdded to every open client at once or queues it for each of them. The object must
// already be in the map, since its chosen order is noted there for the dump.
void World::announceAdded(std::uint32_t objectId) {
  bool before = scenario_.objectAddedOrder == AddedOrder::Before;
  // Even creation numbers are announced before the by-type answer and odd ones after it. Only
  // creations by clients are counted.
  if (scenario_.objectAddedOrder == AddedOrder::Alternate) before = creations_ % 2 == 0;
  ++creations_;
  ai_[objectId].addedOrder = before ? "before" : "after";
  for (auto& [id, c] : clients_) {
    if (!c.open) continue;
    if (before)
      sendAddRemove(c, SystemEvent::ObjectAdded, objectId, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    else
      c.deferredAdds.push_back(DeferredAdd{objectId, realTimeS_ + scenario_.addedDeferralS});
  }
}

// With all set, everything waiting goes out, as after a by-type answer; otherwise only what has
// passed its deadline in real time. Each client has its own queue, so one client's request does
// not hurry another's events.
void World::flushDeferredAdds(Client& c, bool all) {
  std::erase_if(c.deferredAdds, [&](const DeferredAdd& d) {
    if (!all && d.dueRealS > realTimeS_) return false;
    sendAddRemove(c, SystemEvent::ObjectAdded, d.objectId, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
    return true;
  });
}

// The one way an AI object leaves the world, used by clients, disconnects and the simulator alike.
// The event is recorded while the object and its owner can still be looked up; the clients are
// told after it has been erased.
void World::removeObject(std::uint32_t objectId, const char* by) {
  const auto it = ai_.find(objectId);
  if (it == ai_.end()) return;
  recordObjectEvent(it->second, false, by);
  if (scenario_.aiRecordTrails) {
    SimObject& o = it->second;
    pastTrails_.push_back(
        PastTrail{o.objectId, o.atcId, o.atcModel, o.title, o.created, simTimeS_, std::move(o.trail)});
  }
  // Copied before the erase, after which the iterator is no longer valid.
  const DWORD type = it->second.objectType;
  ai_.erase(it);
  if (order_.reuseObjectIds) freeObjectIds_.push_back(objectId);
  for (auto& [id, c] : clients_) {
    // Nor before its assigned id was sent.
    releaseAssigned(c, order_.assignedId, objectId, true);
    // An object is never removed before it was announced.
    std::erase_if(c.deferredAdds, [&](const DeferredAdd& d) {
      if (d.objectId != objectId) return false;
      sendAddRemove(c, SystemEvent::ObjectAdded, objectId, type);
      return true;
    });
    // A client that is just disconnecting was marked as not open, so it is not told.
    if (c.open) sendAddRemove(c, SystemEvent::ObjectRemoved, objectId, type);
  }
}

void World::broadcastSim() {
  for (auto& [id, c] : clients_)
    if (c.open) sendSystemEvent(c, SystemEvent::Sim, running_ ? 1 : 0);
}

// Moves the user along the path for one frame. At 120 knots, half a second covers 0.0167 nautical
// miles. The loop lets a frame pass several close points without losing distance.
void World::userFrame(double simSeconds) {
  if (userPath_.empty()) return;
  double left = userPathSpeedKt_ * simSeconds / 3600.0;
  while (left > 0 && !userPath_.empty()) {
    const PathPoint& to = userPath_.front();
    const double d = lf_distanceNm(user_.latitudeDeg, user_.longitudeDeg, to.latitudeDeg, to.longitudeDeg);
    // At practically zero distance a course has no meaning, so the old heading stays.
    if (d > 1e-9)
      user_.headingRad = lf_courseRad(user_.latitudeDeg, user_.longitudeDeg, to.latitudeDeg, to.longitudeDeg);
    // The point is reached: the position is set to it exactly, and the unused distance carries on
    // along the next leg. Its values are copied before the erase, which invalidates the reference.
    if (d <= left) {
      user_.latitudeDeg = to.latitudeDeg;
      user_.longitudeDeg = to.longitudeDeg;
      user_.altitudeFt = to.altitudeFt;
      userPath_.erase(userPath_.begin());
      left -= d;
    } else {
      // The altitude changes evenly over the leg.
      user_.altitudeFt += (to.altitudeFt - user_.altitudeFt) * left / d;
      // Uses the heading set above, which is the course to the point. The altitude was changed
      // just before in proportion: 1 of 4 remaining miles covers a quarter of the remaining
      // difference.
      lf_moveNm(user_.latitudeDeg, user_.longitudeDeg, user_.headingRad, left);
      left = 0;
    }
  }
  // The ground speed drops to 0 in the same frame in which the last point is reached.
  user_.groundSpeedKt = userPath_.empty() ? 0 : userPathSpeedKt_;
}

// Writes are judged once per tick by the state at its start, so a release or freeze that arrives
// after the first write but within the same frame still covers that write.
void World::judgePositionWrites() {
  for (auto& [oid, o] : ai_) {
    if (!o.released) o.positionWritesUnreleased += o.positionWritesThisFrame;
    if (!lf_frozen(o)) o.positionWritesUnfrozen += o.positionWritesThisFrame;
    o.positionWritesThisFrame = 0;
  }
}

// Keeps the latest calls only; the oldest record goes when the limit is passed.
void World::recordCreation(CreationRecord record) {
  creationCalls_.push_back(std::move(record));
  if (creationCalls_.size() > g_keptCreations) creationCalls_.pop_front();
}

void World::recordObjectEvent(const SimObject& o, bool added, const char* by) {
  ObjectEvent e;
  // Numbers follow one another without gaps, and the list drops entries only at its front.
  // objectEvents() relies on this to find an entry from its number.
  e.seq = nextObjectEvent_++;
  e.simTimeS = simTimeS_;
  e.wallTimeS = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  e.added = added;
  e.by = by;
  e.objectId = o.objectId;
  const auto owner = clients_.find(o.owner);
  // The name is copied because the client may be gone when the record is read. Objects without a
  // connected owner get an empty name.
  e.owner = owner != clients_.end() ? owner->second.name : std::string();
  e.atcId = o.atcId;
  e.latitudeDeg = o.latitudeDeg;
  e.longitudeDeg = o.longitudeDeg;
  e.altitudeFt = o.altitudeFt;
  e.onGround = onGround(o);
  e.flightPlanPath = o.flightPlanPath;
  objectEvents_.push_back(std::move(e));
  if (objectEvents_.size() > g_keptObjectEvents) objectEvents_.pop_front();
}

// One tick, given the real seconds since the last one. The user moves before any data is sent, so
// the periodic answers of this frame show the new position. While paused or in the menus,
// simulator time, movement and periodic data stand still.
void World::advance(double realSeconds) {
  // Written as a negation so that NaN is turned away together with zero and negative times.
  if (!(realSeconds > 0)) return;
  realTimeS_ += realSeconds;
  judgePositionWrites();
  if (running_ && !paused_) {
    const double simSeconds = realSeconds * scenario_.simRate;
    const double before = std::floor(simTimeS_);
    simTimeS_ += simSeconds;
    // A frame may span several simulator seconds (high rate, low frame rate): each gets its answer.
    const auto newSeconds = static_cast<std::uint64_t>(std::floor(simTimeS_) - before);
    userFrame(simSeconds);
    for (auto& [oid, o] : ai_) ++o.frames;
    for (auto& [id, c] : clients_) {
      if (!c.open) continue;
      std::erase_if(c.periodic, [&](const Periodic& p) {
        const SimObject* o = findObject(p.objectId);
        const auto def = c.definitions.find(p.defineId);
        // Dropping the request here spares the client from ending it, and it stays dropped even if
        // the object id is used again later.
        if (o == nullptr || def == c.definitions.end()) return true;  // its object or definition is gone
        const std::uint64_t answers = p.period == SIMCONNECT_PERIOD_SECOND ? newSeconds : 1;
        for (std::uint64_t i = 0; i < answers; ++i)
          sendData(c, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, p.requestId, p.defineId, def->second, *o, 0, 0);
        return false;
      });
      for (const auto& [event, eventId] : c.subscriptions) {
        if (event != SystemEvent::Frame) continue;
        SIMCONNECT_RECV_EVENT_FRAME rec{};
        rec.dwID = SIMCONNECT_RECV_ID_EVENT_FRAME;
        rec.uGroupID = SIMCONNECT_UNUSED;
        rec.uEventID = eventId;
        rec.fFrameRate = static_cast<float>(scenario_.frameRateHz);
        rec.fSimSpeed = static_cast<float>(scenario_.simRate);
        lf_put(c.out, rec);
      }
    }
  }
  // Runs while paused too. Deferred announcements wait in real time and so still come due, whereas
  // delayed ids wait in simulator time and do not ripen during a pause.
  for (auto& [id, c] : clients_) {
    flushDeferredAdds(c, false);
    releaseAssigned(c, AssignedIdOrder::AfterDelay, 0);
  }
}

// Ends any path under way, as the next frame would otherwise pull the aircraft back towards it.
// Without an altitude the ground elevation is used, and without a heading the old one stays.
void World::teleportUser(double latitudeDeg, double longitudeDeg, std::optional<double> altitudeFt,
                         std::optional<double> headingDeg) {
  user_.latitudeDeg = latitudeDeg;
  user_.longitudeDeg = longitudeDeg;
  user_.altitudeFt = altitudeFt.value_or(scenario_.groundElevationFt);
  if (headingDeg) user_.headingRad = *headingDeg * g_radPerDeg;
  user_.groundSpeedKt = 0;
  userPath_.clear();
}

// Replaces the current path; the movement itself starts with the next running tick. An empty list
// stops the aircraft where it is.
void World::moveUserAlong(double speedKt, std::vector<PathPoint> points) {
  userPathSpeedKt_ = speedKt;
  userPath_ = std::move(points);
  user_.groundSpeedKt = userPath_.empty() ? 0 : speedKt;
}

void World::setUserAttitude(double pitchDeg, double bankDeg, double verticalSpeedFps) {
  user_.pitchRad = pitchDeg * g_radPerDeg;
  user_.bankRad = bankDeg * g_radPerDeg;
  user_.verticalSpeedFps = verticalSpeedFps;
}

// The same removal as by a client, but recorded with "simulator" as its cause. False means there
// is no such AI object.
bool World::removeAiObject(std::uint32_t objectId) {
  if (!ai_.contains(objectId)) return false;
  removeObject(objectId, "simulator");
  return true;
}

// Also works for the user's aircraft, since findObject covers both. Clients are not told; they see
// the new ATC ID in the next data they request.
bool World::renameObject(std::uint32_t objectId, std::string atcId) {
  SimObject* o = findObject(objectId);
  if (o == nullptr) return false;
  o->atcId = std::move(atcId);
  return true;
}

// Not a client's write, so it adds neither to the position write counts nor to the trail.
bool World::moveAiObject(std::uint32_t objectId, double latitudeDeg, double longitudeDeg, double altitudeFt) {
  const auto it = ai_.find(objectId);
  if (it == ai_.end()) return false;
  it->second.latitudeDeg = latitudeDeg;
  it->second.longitudeDeg = longitudeDeg;
  it->second.altitudeFt = altitudeFt;
  return true;
}

// Adds an object that belongs to no client. It shares the id sequence and the object limit with
// client creations, and a full world gives no id.
std::optional<std::uint32_t> World::spawnObject(std::string atcId, double latitudeDeg, double longitudeDeg,
                                               std::optional<double> altitudeFt, DWORD objectType) {
  if (ai_.size() >= scenario_.maxAiObjects) return std::nullopt;
  const std::uint32_t objectId = takeObjectId();
  SimObject& o = ai_[objectId];
  o.objectId = objectId;
  o.objectType = objectType;
  o.atcId = std::move(atcId);
  o.latitudeDeg = latitudeDeg;
  o.longitudeDeg = longitudeDeg;
  o.staticCgToGroundFt = scenario_.aiStaticCgToGroundFt;
  o.staticPitchRad = scenario_.aiStaticPitchDeg * g_radPerDeg;
  // Without an altitude the object stands on the ground, its centre of gravity at the general
  // height above it.
  o.altitudeFt = altitudeFt.value_or(scenario_.groundElevationFt + o.staticCgToGroundFt);
  o.created = TrailPoint{o.latitudeDeg, o.longitudeDeg, o.altitudeFt, simTimeS_, o.headingRad, onGround(o)};
  // The simulator's own traffic flies by itself: nothing holds it.
  o.released = true;
  recordObjectEvent(o, true, "simulator");
  // Announced at once to every open client: the scenario's before and after orders apply only to
  // objects created by clients.
  for (auto& [id, c] : clients_)
    if (c.open) sendAddRemove(c, SystemEvent::ObjectAdded, objectId, objectType);
  return objectId;
}

// Sends a ready-made record to all open clients. Its first four bytes are overwritten with its
// true length, because a client finds the next record by that number. A record shorter than four
// bytes goes out unchanged.
void World::injectRecord(std::vector<std::byte> record) {
  const auto size = static_cast<DWORD>(record.size());
  if (record.size() >= sizeof size) std::memcpy(record.data(), &size, sizeof size);
  for (auto& [id, c] : clients_)
    if (c.open) c.out.insert(c.out.end(), record.begin(), record.end());
}

void World::setPaused(bool paused) { paused_ = paused; }

void World::setFlightRunning(bool running) {
  // Only a real change is broadcast, so setting the same state twice sends one Sim event.
  if (running_ == running) return;
  running_ = running;
  broadcastSim();
}

// Clients see the sequence of a flight being loaded: Sim 0, FlightLoaded with the file name, then
// Sim 1. If the flight was not running before, the first event is left out, but the world always
// ends up running.
void World::loadFlight(const std::string& fileName) {
  setFlightRunning(false);
  for (auto& [id, c] : clients_) {
    if (!c.open) continue;
    for (const auto& [event, eventId] : c.subscriptions) {
      if (event != SystemEvent::FlightLoaded) continue;
      SIMCONNECT_RECV_EVENT_FILENAME rec{};
      rec.dwID = SIMCONNECT_RECV_ID_EVENT_FILENAME;
      rec.uGroupID = SIMCONNECT_UNUSED;
      rec.uEventID = eventId;
      lf_copyText(rec.szFileName, sizeof rec.szFileName, fileName);
      lf_put(c.out, rec);
    }
  }
  setFlightRunning(true);
}

// Adds the title only once. Creations compare the whole title and its case exactly.
void World::failTitle(const std::string& title) {
  if (std::find(scenario_.failingTitles.begin(), scenario_.failingTitles.end(), title) == scenario_.failingTitles.end())
    scenario_.failingTitles.push_back(title);
}

void World::raiseException(DWORD code, DWORD sendId, DWORD index) {
  for (auto& [id, c] : clients_)
    if (c.open) sendException(c, code, sendId, index);
}

// Queues the QUIT record and sets the flag the server's loop reads. The loop then delivers the
// record and waits a limited time for the clients to hang up.
void World::quit() {
  for (auto& [id, c] : clients_) {
    if (!c.open) continue;
    SIMCONNECT_RECV_QUIT rec{};
    rec.dwID = SIMCONNECT_RECV_ID_QUIT;
    lf_put(c.out, rec);
  }
  quitting_ = true;
}

// Lists the removed objects first and then the living ones, which have null as their removal time.
// Removed objects appear only when recording is on. Simulator and wall time are given together so
// that the two clocks can be matched.
nlohmann::json World::trails() const {
  nlohmann::json objects = nlohmann::json::array();
  for (const PastTrail& t : pastTrails_)
    objects.push_back({{"objectId", t.objectId},
                       {"atcId", t.atcId},
                       {"atcModel", t.atcModel},
                       {"title", t.title},
                       {"created", lf_pointJson(t.created, true)},
                       {"removedSimTimeS", t.removedSimTimeS},
                       {"trail", lf_trailJson(t.trail, true)}});
  for (const auto& [oid, o] : ai_)
    objects.push_back({{"objectId", oid},
                       {"atcId", o.atcId},
                       {"atcModel", o.atcModel},
                       {"title", o.title},
                       {"created", lf_pointJson(o.created, true)},
                       {"removedSimTimeS", nullptr},
                       {"trail", lf_trailJson(o.trail, scenario_.aiRecordTrails)}});
  const double wallTimeS =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {{"simTimeS", simTimeS_}, {"wallTimeS", wallTimeS}, {"objects", std::move(objects)}};
}

// Per object id, a small answer for comparing writes with frames. The ids become text, as JSON
// object keys must be strings.
nlohmann::json World::positionWrites() const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [oid, o] : ai_)
    j[std::to_string(oid)] = {{"atcId", o.atcId}, {"positionWrites", o.positionWrites}, {"frames", o.frames}};
  return j;
}

// Returns the records from a number onwards. A reader passes the returned next value in its
// following call and so gets each record once.
nlohmann::json World::objectEvents(std::uint64_t from) const {
  // With 500 as the next number and 200 records kept, the oldest is 300. Asking from 250 then
  // starts at 300 and reports 50 lost, and asking beyond 500 gives an empty list.
  const std::uint64_t oldest = nextObjectEvent_ - objectEvents_.size();
  nlohmann::json events = nlohmann::json::array();
  for (auto it = objectEvents_.begin() + static_cast<std::ptrdiff_t>(std::clamp(from, oldest, nextObjectEvent_) - oldest);
       it != objectEvents_.end(); ++it) {
    nlohmann::json j = {{"seq", it->seq},
                        {"simTimeS", it->simTimeS},
                        {"wallTimeS", it->wallTimeS},
                        {"event", it->added ? "added" : "removed"},
                        {"by", it->by},
                        {"objectId", it->objectId},
                        {"owner", it->owner},
                        {"atcId", it->atcId},
                        {"latitude", it->latitudeDeg},
                        {"longitude", it->longitudeDeg},
                        {"altitudeFt", it->altitudeFt},
                        {"onGround", it->onGround}};
    // Present only once a plan was accepted. At the creation of an object there is none yet, so in
    // practice it appears with removals.
    if (!it->flightPlanPath.empty()) j["flightPlan"] = it->flightPlanPath;
    events.push_back(std::move(j));
  }
  return {{"next", nextObjectEvent_}, {"lost", from < oldest ? oldest - from : 0}, {"events", std::move(events)}};
}

// The whole state as JSON for the control side. It changes nothing, so it may be taken at any time
// under the server's lock. Trails are optional because they can be long.
nlohmann::json World::dump(bool withTrails) const {
  const double ground = scenario_.groundElevationFt;
  nlohmann::json user = lf_objectJson(user_, ground, onGround(user_));
  user["atcModel"] = user_.atcModel;
  user["groundSpeedKt"] = user_.groundSpeedKt;
  nlohmann::json ai = nlohmann::json::array();
  for (const auto& [oid, o] : ai_) {
    nlohmann::json j = lf_objectJson(o, ground, onGround(o));
    j["airspeedKt"] = o.airspeedKt;
    j["released"] = o.released;
    j["frozen"] = {{"latLon", o.frozenLatLon}, {"altitude", o.frozenAltitude}, {"attitude", o.frozenAttitude}};
    // Writes of the frame under way are judged as things stand now.
    j["positionWrites"] = o.positionWrites;
    j["positionWritesUnreleased"] = o.positionWritesUnreleased + (o.released ? 0 : o.positionWritesThisFrame);
    j["positionWritesUnfrozen"] = o.positionWritesUnfrozen + (lf_frozen(o) ? 0 : o.positionWritesThisFrame);
    j["controls"] = {{"spoilersPct", o.spoilersPct}, {"throttlePct", o.throttlePct}};
    j["objectType"] = o.objectType;
    nlohmann::json lights = nlohmann::json::object();
    // The table supplies the names, and its row number is the index into the object's lights, the
    // same pairing that onTransmitEvent used to store them.
    for (std::size_t i = 0; i < g_lightEvents.size(); ++i) lights[g_lightEvents[i].name] = o.lights[i];
    j["lights"] = std::move(lights);
    if (withTrails) j["trail"] = lf_trailJson(o.trail, scenario_.aiRecordTrails);
    const auto owner = clients_.find(o.owner);
    j["owner"] = owner != clients_.end() ? owner->second.name : std::string();
    j["atcModel"] = o.atcModel;
    j["staticCgToGroundFt"] = o.staticCgToGroundFt;
    j["enginesRunning"] = o.enginesRunning;
    nlohmann::json controls = nlohmann::json::object();
    for (const ControlEvent& e : g_controlEvents) controls[e.name] = lf_optionalJson(o.*e.latest);
    j["controlEvents"] = std::move(controls);
    nlohmann::json writes = nlohmann::json::object();
    for (const auto& [defineId, w] : o.writesByDefinition)
    {
      nlohmann::json changes = nlohmann::json::array();
      // Each change is a pair of the simulator time and the values in the client's units, so a
      // reader can follow when a value was altered.
      for (const ValueChange& change : w.changes) changes.push_back({change.simTimeS, change.values});
      writes[std::to_string(defineId)] = {{"count", w.count}, {"values", w.values}, {"changes", std::move(changes)}};
    }
    j["dataWrites"] = std::move(writes);
    j["frames"] = o.frames;
    j["addedOrder"] = o.addedOrder;
    if (!o.flightPlanPath.empty())
      j["flightPlan"] = {{"path", o.flightPlanPath}, {"departure", o.departure}, {"destination", o.destination}};
    ai.push_back(std::move(j));
  }
  nlohmann::json creations = nlohmann::json::array();
  // Shows the arguments as the client sent them, before ground placement changed the altitude.
  // Refused calls have object id 0 and their exception code; accepted ones have exception 0.
  for (const CreationRecord& k : creationCalls_) {
    creations.push_back({{"simTimeS", k.simTimeS},
                         {"title", k.title},
                         {"atcId", k.atcId},
                         {"tailNumber", k.tailNumber},
                         {"latitude", k.init.Latitude},
                         {"longitude", k.init.Longitude},
                         {"altitudeFt", k.init.Altitude},
                         {"pitchDeg", k.init.Pitch},
                         {"bankDeg", k.init.Bank},
                         {"headingDeg", k.init.Heading},
                         {"onGround", k.init.OnGround},
                         {"airspeedKt", k.init.Airspeed},
                         {"objectId", k.objectId},
                         {"exception", k.exception}});
  }
  nlohmann::json clients = nlohmann::json::array();
  // Includes links that have not sent Open yet; these are marked as not open.
  for (const auto& [id, c] : clients_) {
    clients.push_back({{"id", id},
                       {"name", c.name},
                       {"open", c.open},
                       {"calls", c.calls},
                       {"dataWrites", c.dataWrites},
                       {"registration", c.registration}});
  }
  return {{"generation", scenario_.generation},
          {"flightRunning", running_},
          {"paused", paused_},
          {"simTimeS", simTimeS_},
          {"zulu", gf_zuluText(scenario_.zuluStartEpochS + static_cast<std::int64_t>(std::floor(simTimeS_)))},
          {"groundElevationFt", ground},
          {"failingTitles", scenario_.failingTitles},
          {"user", std::move(user)},
          {"aiObjects", std::move(ai)},
          {"creations", std::move(creations)},
          {"clients", std::move(clients)}};
}

}  // namespace qor::simstand
