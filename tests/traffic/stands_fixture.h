// The engine rig at a park airport with five stands: A and B overlap, C is a helipad, D a cargo stand that
// overlaps E, E is 2.5 m too small for a B738; F lies alone 2 km away.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_rig.h"
#include "foundation/geo.h"
#include "shell/main_window.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine_index.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/stands_live.h"
#include "traffic/engine/static_parking.h"
#include "traffic/links/sim_client.h"

namespace qor::test {

inline constexpr double kBaseLat = 50.0;
inline constexpr double kBaseLon = 8.5;
// Half the wing span of a B738 (35.8 m).
inline constexpr double kB738HalfSpanM = 17.9;

// A point this many metres east and north of the base point.
inline LatLon metresFromBase(double eastM, double northM = 0.0) {
  constexpr double kDegPerMetre = 1.0 / 1852.0 / 60.0;
  return {kBaseLat + northM * kDegPerMetre, kBaseLon + eastM * kDegPerMetre / std::cos(kBaseLat * g_deg2rad)};
}

inline std::time_t g_testNow = 1700000000;
inline std::time_t testClock() { return g_testNow; }

// The last data the object was sent for each client event the stand-in kept.
inline std::map<std::string, std::uint32_t> lastSent(const nlohmann::json& object) {
  std::map<std::string, std::uint32_t> sent;
  for (const auto& e : object["lastEvents"]) sent[e["event"].get<std::string>()] = e["data"].get<std::uint32_t>();
  return sent;
}

// Engines off, nav lights off as the setting says, logo lit, the cabin lit unless the stand is a cargo stand.
inline void expectShutDownAtStand(const nlohmann::json& object, std::uint32_t cabin) {
  ASSERT_FALSE(object.is_null());
  EXPECT_EQ(object["enginesRunning"], false);
  const auto sent = lastSent(object);
  const std::map<std::string, std::uint32_t> expected = {
      {"ENGINE_AUTO_SHUTDOWN", 0}, {"NAV_LIGHTS_SET", 0}, {"BEACON_LIGHTS_SET", 0}, {"LANDING_LIGHTS_SET", 0},
      {"TAXI_LIGHTS_SET", 0},      {"STROBES_SET", 0},    {"LOGO_LIGHTS_SET", 1},   {"CABIN_LIGHTS_SET", cabin}};
  for (const auto& [event, data] : expected) {
    const auto found = sent.find(event);
    EXPECT_TRUE(found != sent.end() && found->second == data) << event << " in " << object["lastEvents"].dump();
  }
}

enum StandNr : std::uint32_t { kA = 1, kB, kC, kD, kE, kF };

class StandsRig : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    initialLoadOnly_ = INITIAL_LOAD_ONLY.value();
    INITIAL_LOAD_ONLY.setValue(false);
    g_testNow = 1700000000;
    gf_setSystemClock(&testClock);
    g_nowSlot = DaySlot(1, 20);
    setParkAirportHere();
    addStand("A", 0.0, 20.0);
    addStand("B", 30.0, 20.0);
    addStand("C", 200.0, 15.0, 0, 1);
    addStand("D", 400.0, 20.0, 1);
    addStand("E", 430.0, kB738HalfSpanM - 2.5);
    addStand("F", 2000.0, 25.0);
    gf_numberAndLinkStands(g_stands);
  }
  void TearDown() override {
    gf_clearStands();
    g_reservedStand.clear();
    g_nowSlot = DaySlot();
    g_userStand.clear();
    g_learnedUpdateCount = 0;
    g_staticCandidates.clear();
    g_parkedLiveList.clear();
    g_mainWindow.maxPark.store(0);
    g_mainWindow.updateCount.store(0);
    g_mainWindow.averageFitLive.store(-1.0F);
    g_userOnGround.store(false);
    gf_setUserState(UserAircraftState{});
    gf_setUserAircraft(UserAircraftState{});
    INITIAL_LOAD_ONLY.setValue(initialLoadOnly_);
    gf_setSystemClock(nullptr);
    EngineRig::TearDown();
  }

  static void setParkAirportHere() {
    setParkAirport(364.0F);
    g_parkAirport.latitude = kBaseLat;
    g_parkAirport.longitude = kBaseLon;
  }
  // The engine emptied for the next row of a table; the stands and the park airport stay.
  static void freshTraffic() {
    std::vector<Stand> stands = std::move(g_stands);
    const DaySlot slot = g_nowSlot;
    resetEngine();
    g_stands = std::move(stands);
    g_nowSlot = slot;
    setParkAirportHere();
  }

  static void addStand(const std::string& id, double eastM, double radiusM, std::uint8_t cargo = 0,
                       std::uint8_t heli = 0) {
    const LatLon at = metresFromBase(eastM);
    g_stands.emplace_back(id, std::vector<StandOption>{}, at.lat, at.lon, 1.0, radiusM, cargo, 0, heli);
  }

  static Stand& stand(std::uint32_t sid) { return g_stands.at(sid - 1); }
  static LatLon standAt(std::uint32_t sid) { return {stand(sid).latitude, stand(sid).longitude}; }

  // A live aircraft standing on the ground at p: two stationary positions.
  static LiveAc& onGround(std::uint32_t hexid, const std::string& callsign, const LatLon& p,
                          const std::string& model = "B738", const std::string& registration = "") {
    FeedRow row;
    row.hexid = hexid;
    row.callsign = callsign;
    row.model = model;
    row.altFt = 0.0;
    row.gsKt = 0.0;
    row.lat = p.lat;
    row.lon = p.lon;
    add(row);
    LiveAc* created = gf_findLiveAc(hexid);
    if (created == nullptr) throw std::runtime_error("the feed intake refused aircraft " + callsign);
    LiveAc& aircraft = *created;
    aircraft.profile.flight.registration = registration;
    aircraft.lat = p.lat;
    aircraft.lon = p.lon;
    aircraft.onGround = 1;
    gf_setLiveObjectId(aircraft, hexid % 100000);
    return aircraft;
  }

  // A live aircraft active and parked on the stand.
  static LiveAc& parkedOn(std::uint32_t sid, std::uint32_t hexid, const std::string& callsign,
                          const std::string& model = "B738") {
    LiveAc& aircraft = onGround(hexid, callsign, standAt(sid), model);
    aircraft.status = AcStatus::Active;
    aircraft.phase = AcPhase::Parked;
    aircraft.standId = sid;
    aircraft.standLat = stand(sid).latitude;
    aircraft.standLon = stand(sid).longitude;
    aircraft.parkedAt = static_cast<std::int64_t>(g_testNow) * 10000000;
    return aircraft;
  }

  static StaticAc& staticOn(std::uint32_t sid, std::uint32_t hexid, const std::string& callsign,
                            const std::string& registration = "", AcStatus status = AcStatus::Active,
                            const std::string& model = "B738") {
    FlightRecord flight;
    flight.callsign = callsign;
    flight.registration = registration;
    flight.key.modelIdx = gf_internModelCode(model);
    AcProfile profile = gf_makeAcProfile(std::move(flight));
    profile.hexid = hexid;
    const Stand& st = stand(sid);
    StaticAc& s = g_staticAcs.emplace_back(std::move(profile), sid, StandPlace{st.latitude, st.longitude, st.heading},
                                           st.cargo);
    s.status = status;
    s.objectId = status == AcStatus::Active ? 5000 + hexid : 0;
    return s;
  }

  static const StaticAc* findStatic(std::uint32_t hexid) {
    for (const StaticAc& s : g_staticAcs) {
      if (s.profile.hexid == hexid) return &s;
    }
    return nullptr;
  }

  // Removal requested, in whatever way the record's status allows.
  static bool removalRequested(const StaticAc& aircraft) {
    return aircraft.status == AcStatus::RemovingFromSim || aircraft.removeNow != 0 ||
           aircraft.removeWhenCreated != 0 || aircraft.creationCancelled != 0;
  }
  static bool liveRemoved(std::uint32_t hexid) {
    const LiveAc* aircraft = gf_findLiveAc(hexid);
    return aircraft == nullptr || removalRequested(*aircraft);
  }
  static bool staticRemoved(std::uint32_t hexid) {
    const StaticAc* aircraft = findStatic(hexid);
    return aircraft == nullptr || removalRequested(*aircraft);
  }

  static void userOnGroundAt(const LatLon& p) {
    UserAircraftState user;
    user.latitude = p.lat;
    user.longitude = p.lon;
    gf_setUserState(user);
    gf_setUserAircraft(user);
    g_userOnGround.store(true);
  }

  static bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }

 private:
  bool initialLoadOnly_ = false;
};

}  // namespace qor::test
