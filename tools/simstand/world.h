// The simulator stand-in's world: the user aircraft, AI objects, connected clients and what they asked for.
//
// The world knows no sockets: the server hands it each client's frames and sends what it leaves in the
// client's output. Everything here runs on one thread (the server's loop, under its world lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simconnect.h"
#include "platform/simconnect_wire.h"
#include "scenario.h"
#include "sim_names.h"

namespace qor::simstand {

using ClientId = std::uint32_t;

struct ClientEventRecord {
  std::string name;
  DWORD data = 0;
  DWORD group = 0;
};

// Positions the program wrote to an object, oldest first; at most g_keptTrail unless the scenario records trails.
struct TrailPoint {
  double latitudeDeg;
  double longitudeDeg;
  double altitudeFt;
  double simTimeS;
  double headingRad;
  bool onGround;
};

inline constexpr std::size_t g_keptTrail = 512;

// A removed object's recorded trail, kept so that a whole run's motion can be read after the object has gone.
struct PastTrail {
  std::uint32_t objectId = 0;
  std::string atcId;
  std::string atcModel;
  std::string title;
  TrailPoint created{};
  double removedSimTimeS = 0;
  std::deque<TrailPoint> trail;
};
inline constexpr std::size_t g_keptValueChanges = 64;

// The light switches an object was sent, in the program's order: nav, beacon, landing, taxi, strobes, logo, cabin.
inline constexpr std::size_t g_lightCount = 7;

// What the program last wrote through one of its data definitions to an object: how often, and the numbers of
// the latest write in the definition's order (texts left out).
// A write whose values differ from the write before it.
struct ValueChange {
  double simTimeS = 0;
  std::vector<double> values;
};

struct DefinitionWrites {
  std::uint64_t count = 0;
  std::vector<double> values;
  // The first changes, so that an observer polling now and then still sees a value that was written and
  // replaced in between.
  std::vector<ValueChange> changes;
};

struct SimObject {
  std::uint32_t objectId = 0;
  ClientId owner = 0;  // 0: the user aircraft, or an object the simulator spawned itself
  DWORD objectType = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT;
  std::string title;
  std::string atcModel;
  std::string atcId;
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double altitudeFt = 0;
  double pitchRad = 0;
  double bankRad = 0;
  double headingRad = 0;
  double verticalSpeedFps = 0;
  double airspeedKt = 0;
  double groundSpeedKt = 0;
  std::int64_t lightStates = 0;
  double staticCgToGroundFt = 0;
  double staticPitchRad = 0;
  double spoilersPct = 0;
  std::array<double, 4> throttlePct{};
  bool released = false;
  bool frozenLatLon = false;
  bool frozenAltitude = false;
  bool frozenAttitude = false;
  // Position writes, and those the object was not released or not frozen for. A write is judged when the
  // frame it arrived in ends: the program queues the freeze events behind the first frame's positions.
  std::uint64_t positionWrites = 0;
  std::uint64_t positionWritesUnreleased = 0;
  std::uint64_t positionWritesUnfrozen = 0;
  std::uint64_t positionWritesThisFrame = 0;
  std::string flightPlanPath;
  std::string departure;
  std::string destination;
  std::deque<ClientEventRecord> lastEvents;  // newest last, at most g_keptEvents
  std::deque<TrailPoint> trail;
  // Where and when it was made: a parked static is never written again.
  TrailPoint created{};
  std::array<DWORD, g_lightCount> lights{};
  bool enginesRunning = false;
  // The data of the latest control event of each kind; none before the first.
  std::optional<DWORD> flaps;
  std::optional<DWORD> gear;
  std::optional<DWORD> spoilers;
  std::optional<DWORD> throttle;
  std::map<DWORD, DefinitionWrites> writesByDefinition;  // by the client's definition id
  std::uint64_t frames = 0;                              // frames sent while the object existed
  std::string addedOrder;  // a created object's "ObjectAdded": "before" or "after" the next by-type answer
};

// One AICreateNonATCAircraft call as it arrived; objectId 0 and the exception code when it was refused.
struct CreationRecord {
  double simTimeS = 0;
  std::string title;
  std::string atcId;       // the object's: the tail number's first 12 characters
  std::string tailNumber;  // as the call gave it
  SIMCONNECT_DATA_INITPOSITION init{};
  std::uint32_t objectId = 0;
  DWORD exception = 0;
};

inline constexpr std::size_t g_keptCreations = 256;

// An AI object coming or going, numbered in order, with the simulator time and the wall clock (Unix seconds, to
// set it beside another process's clock) and where the object stood then. Observers read these instead of
// dumps, which miss what comes and goes between two looks.
struct ObjectEvent {
  std::uint64_t seq = 0;
  double simTimeS = 0;
  double wallTimeS = 0;
  bool added = true;
  std::string by;  // "client" (created or removed by a client), "simulator", "disconnect" (its client left)
  std::uint32_t objectId = 0;
  std::string owner;  // the client's name; empty for the simulator's own
  std::string atcId;
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double altitudeFt = 0;
  bool onGround = false;
  std::string flightPlanPath;
};

// Ample for a whole scenario; an observer that falls further behind learns how many it lost.
inline constexpr std::size_t g_keptObjectEvents = 4096;

// Enough for an object's creation, settling and first minutes of flight.
inline constexpr std::size_t g_keptEvents = 64;

struct PathPoint {
  double latitudeDeg;
  double longitudeDeg;
  double altitudeFt;
};

// When a creation's assigned id is sent: the documentation fixes no order against the object's added event and the
// by-type answers.
enum class AssignedIdOrder { WithCreation, AfterAdded, AfterInRange, AfterDelay };

// Record orders the documentation leaves open, chosen when the stand-in starts: the program must hold with each.
struct RecordOrder {
  AssignedIdOrder assignedId = AssignedIdOrder::WithCreation;
  double assignedDelaySimS = 0;  // AfterDelay: simulator seconds after the creation
  bool reuseObjectIds = false;   // a removed object's id goes to the next new object
};

class World {
 public:
  explicit World(Scenario scenario, RecordOrder order = {});

  // A new link; nothing is sent to it until its Open frame arrives.
  ClientId connect();
  // The link is gone: its AI objects vanish and the other clients hear "ObjectRemoved".
  void disconnect(ClientId id);
  // One complete frame from the client (size prefix included).
  void receive(ClientId id, std::span<const std::byte> frame);
  // Real time passes: frames, simulator seconds, the user's path, late "ObjectAdded" announcements.
  void advance(double realSeconds);
  // Moves out the bytes waiting for the client.
  std::vector<std::byte> takeOutput(ClientId id);

  // Control commands.
  void teleportUser(double latitudeDeg, double longitudeDeg, std::optional<double> altitudeFt,
                    std::optional<double> headingDeg);
  void moveUserAlong(double speedKt, std::vector<PathPoint> points);
  void setUserAttitude(double pitchDeg, double bankDeg, double verticalSpeedFps);
  // The simulator's own doings to an object; false when there is no such AI object (rename: no object).
  bool removeAiObject(std::uint32_t objectId);
  bool renameObject(std::uint32_t objectId, std::string atcId);
  bool moveAiObject(std::uint32_t objectId, double latitudeDeg, double longitudeDeg, double altitudeFt);
  // An object of the simulator's own (no client owns it), announced to every client at once; none when the world
  // is full. Without an altitude it stands on the ground.
  std::optional<std::uint32_t> spawnObject(std::string atcId, double latitudeDeg, double longitudeDeg,
                                           std::optional<double> altitudeFt, DWORD objectType);
  // Every client link is to be closed without QUIT; the server takes the request and keeps listening.
  void requestDrop() { dropRequested_ = true; }
  bool takeDropRequest() { return std::exchange(dropRequested_, false); }
  // One record to every open client as it stands; its dwSize becomes its length, which the link frames by.
  void injectRecord(std::vector<std::byte> record);
  void setPaused(bool paused);
  void setFlightRunning(bool running);
  void loadFlight(const std::string& fileName);
  void failTitle(const std::string& title);
  void raiseException(DWORD code, DWORD sendId, DWORD index);
  void quit();  // QUIT to every client; the server closes once they hang up
  bool quitting() const { return quitting_; }

  // Without trails when withTrails is false: a recorded trail grows with the whole run.
  nlohmann::json dump(bool withTrails = true) const;
  // {"simTimeS", "wallTimeS" (Unix seconds, now), "objects": [{"objectId", "atcId", "atcModel",
  // "removedSimTimeS" (null while it exists), "trail"}]}: every AI object's trail, those of removed objects too
  // when the scenario records trails.
  nlohmann::json trails() const;
  // The object events from number `from` on: {"next": the number of the next event, "lost": how many of those
  // asked for are no longer kept, "events": [...]}.
  nlohmann::json objectEvents(std::uint64_t from) const;
  // {"<objectId>": {"atcId", "positionWrites", "frames"}} of every AI object: the counts alone, cheap enough to
  // ask for while a benchmark measures (a dump holds the world for as long as it takes to write every trail).
  nlohmann::json positionWrites() const;
  const Scenario& scenario() const { return scenario_; }
  const SimObject& user() const { return user_; }
  const std::map<std::uint32_t, SimObject>& aiObjects() const { return ai_; }
  double simTimeS() const { return simTimeS_; }
  bool paused() const { return paused_; }
  bool flightRunning() const { return running_; }

 private:
  struct Field {
    const VarInfo* var;
    DWORD type;
    double factor;  // native unit to the registered one
    int size;       // 0 = STRINGV
  };
  struct Definition {
    std::vector<Field> fields;
    std::size_t fixedSize = 0;
    bool variable = false;
    bool setsPosition = false;  // writes latitude, longitude or altitude
  };
  struct Periodic {
    DWORD requestId;
    DWORD defineId;
    DWORD objectId;
    DWORD period;
  };
  struct DeferredAdd {
    std::uint32_t objectId;
    double dueRealS;
  };
  struct LateAssigned {
    std::uint32_t objectId;
    DWORD requestId;
    double dueSimS;
  };
  struct Client {
    bool open = false;
    std::string name;
    std::vector<std::byte> out;
    std::unordered_map<DWORD, Definition> definitions;
    std::vector<std::pair<SystemEvent, DWORD>> subscriptions;
    std::unordered_map<DWORD, const char*> clientEvents;
    std::vector<Periodic> periodic;
    std::vector<DeferredAdd> deferredAdds;
    std::vector<LateAssigned> lateAssigned;
    std::vector<std::string> registration;
    std::uint64_t dataWrites = 0;
    std::uint64_t calls = 0;
  };

  void onOpen(Client& c, SimFrameReader& r);
  void onSubscribe(Client& c, SimFrameReader& r);
  void onAddToDefinition(Client& c, SimFrameReader& r);
  void onMapClientEvent(Client& c, SimFrameReader& r);
  void onAddToGroup(Client& c, SimFrameReader& r);
  void onGroupPriority(Client& c, SimFrameReader& r);
  void onRequestData(Client& c, SimFrameReader& r);
  void onRequestDataByType(Client& c, SimFrameReader& r);
  void onSetData(Client& c, SimFrameReader& r);
  void onTransmitEvent(Client& c, SimFrameReader& r);
  void onCreate(ClientId id, Client& c, SimFrameReader& r);
  void onRemove(Client& c, SimFrameReader& r);
  void onRelease(Client& c, SimFrameReader& r);
  void onFlightPlan(Client& c, SimFrameReader& r);

  SimObject* findObject(DWORD objectId);
  bool onGround(const SimObject& o) const;
  double number(const SimObject& o, Var v) const;
  std::string_view text(const SimObject& o, Var v) const;
  void setNumber(SimObject& o, Var v, double value);
  void sendData(Client& c, DWORD recvId, DWORD requestId, DWORD defineId, const Definition& def, const SimObject& o,
                DWORD entry, DWORD outOf);
  void sendSystemEvent(Client& c, SystemEvent e, DWORD data);
  void sendAddRemove(Client& c, SystemEvent e, std::uint32_t objectId, DWORD objectType);
  void sendException(Client& c, DWORD code, DWORD sendId, DWORD index);
  void announceAdded(std::uint32_t objectId);
  // Sends the assigned ids held back for this order and object (any object when objectId is 0); all of the
  // object's when it is being removed.
  void releaseAssigned(Client& c, AssignedIdOrder order, std::uint32_t objectId, bool removed = false);
  std::uint32_t takeObjectId();
  void flushDeferredAdds(Client& c, bool all);
  void removeObject(std::uint32_t objectId, const char* by);
  void recordObjectEvent(const SimObject& o, bool added, const char* by);
  void broadcastSim();
  void userFrame(double simSeconds);
  void judgePositionWrites();
  void recordCreation(CreationRecord record);

  Scenario scenario_;
  RecordOrder order_;
  SimObject user_;
  std::map<std::uint32_t, SimObject> ai_;
  std::map<ClientId, Client> clients_;
  ClientId nextClient_ = 1;
  std::uint32_t nextObjectId_;
  std::vector<std::uint32_t> freeObjectIds_;  // removed objects' ids, the newest last (reuseObjectIds only)
  std::uint64_t creations_ = 0;
  bool running_;
  bool paused_;
  bool quitting_ = false;
  bool dropRequested_ = false;
  double simTimeS_ = 0;
  double realTimeS_ = 0;
  double userPathSpeedKt_ = 0;
  std::vector<PathPoint> userPath_;
  std::deque<CreationRecord> creationCalls_;  // oldest first, at most g_keptCreations
  std::deque<ObjectEvent> objectEvents_;      // oldest first, at most g_keptObjectEvents
  std::vector<PastTrail> pastTrails_;         // only while trails are recorded
  std::uint64_t nextObjectEvent_ = 0;
};

}  // namespace qor::simstand
