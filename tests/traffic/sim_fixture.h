// Test fixture of the simulator link: the stand-in in process on free ports, SimClient on its own thread, the
// events it reports, crafted records for the dispatch function, and a clean link state around every test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "platform/simconnect.h"
#include "rt_fixture.h"
#include "server.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/env_guard.h"
#include "support/settings_fixture.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/sim_user.h"

namespace qor::test {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kUserId = 1;
inline constexpr double kGroundFt = 364.0;
inline constexpr double kAiCgFt = 8.0;
inline constexpr LatLon kUserAt{50.0455, 8.5636};

// The sample world: the user on the ground at an airport, 10 simulator seconds a second, AI ids from 100.
inline nlohmann::json simScenario() {
  return nlohmann::json::parse(R"({
    "generation": "KittyHawk",
    "zulu": "2024-06-14T09:30:00Z",
    "simRate": 10.0,
    "frameRateHz": 50,
    "world": {"groundElevationFt": 364, "radiusNm": 200},
    "user": {"objectId": 1, "title": "Generic A320neo Tarvelon Air", "atcModel": "A320", "atcId": "D-ATVL",
             "latitude": 50.0455, "longitude": 8.5636, "altitudeFt": 364, "headingDeg": 250, "onGround": true,
             "staticCgToGroundFt": 7.2},
    "ai": {"objectAddedOrder": "before", "failingTitles": ["Broken Title"], "staticCgToGroundFt": 8.0,
           "staticPitchDeg": 0.5}
  })");
}

// A record of type R with its dwSize and dwID set; data records get their block appended.
template <class R>
std::vector<std::byte> craft(DWORD id, const std::function<void(R&)>& fill = {}) {
  R r{};
  r.dwSize = sizeof(R);
  r.dwID = id;
  if (fill) fill(r);
  std::vector<std::byte> bytes(sizeof(R));
  std::memcpy(bytes.data(), &r, sizeof(R));
  return bytes;
}

// A data record of a request with the given block.
inline std::vector<std::byte> craftData(DWORD recvId, DWORD requestId, DWORD objectId,
                                        const std::vector<std::byte>& block) {
  SIMCONNECT_RECV_SIMOBJECT_DATA head{};
  head.dwSize = static_cast<DWORD>(SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE + block.size());
  head.dwID = recvId;
  head.dwRequestID = requestId;
  head.dwObjectID = objectId;
  std::vector<std::byte> bytes(SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
  std::memcpy(bytes.data(), &head, bytes.size());
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

template <class T>
std::vector<std::byte> bytesOf(const T& value) {
  std::vector<std::byte> b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

inline std::vector<std::byte> textBytes(std::string_view text, std::size_t fieldBytes) {
  std::vector<std::byte> b(fieldBytes, std::byte{0});
  std::memcpy(b.data(), text.data(), std::min(text.size(), fieldBytes));
  return b;
}

// The block of definition 404: height above ground, ground altitude, on-ground flag, ATC ID.
inline std::vector<std::byte> groundInfo(double aglFt, double groundFt, std::int64_t onGround, std::string_view atcId) {
  std::vector<std::byte> b = bytesOf(aglFt);
  for (const auto& part : {bytesOf(groundFt), bytesOf(onGround), textBytes(atcId, 32)})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}

inline std::vector<std::byte> addRemove(DWORD eventId, DWORD objectId,
                                        DWORD type = SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) {
  return craft<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>(SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE, [&](auto& r) {
    r.uEventID = eventId;
    r.dwData = objectId;
    r.eObjType = static_cast<SIMCONNECT_SIMOBJECT_TYPE>(type);
  });
}

inline std::vector<std::byte> userStateRecord(const UserAircraftState& s, DWORD objectId = kUserId) {
  return craftData(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, 109, objectId, bytesOf(s));
}

// Hands one record to the dispatch function on this thread, as the library would (its own heap copy, so that
// reading past its end is caught).
inline void dispatch(const std::vector<std::byte>& record) {
  auto copy = std::make_unique<std::byte[]>(record.size());
  std::memcpy(copy.get(), record.data(), record.size());
  lf_dispatch(reinterpret_cast<SIMCONNECT_RECV*>(copy.get()), static_cast<DWORD>(record.size()), nullptr);
}

inline std::vector<SimObjectEvent> simEvents() {
  std::lock_guard lock(g_simObjectEventMutex);
  return g_simObjectEvents;
}

inline void clearSimEvents() {
  std::lock_guard lock(g_simObjectEventMutex);
  g_simObjectEvents.clear();
}

inline std::string errorText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.errorText;
}

inline std::string statusText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.statusText;
}

inline std::string shownText(std::string MainWindow::*field) {
  std::lock_guard lock(g_mainWindow.displayMutex);
  return g_mainWindow.*field;
}

inline std::size_t logCount(const std::string& text) { return logLinesWith(text).size(); }

// A new, empty Log.txt.
inline void freshLog() {
  std::filesystem::remove("Log.txt");
  gf_openLog();
}

// Every test starts from a run that has not begun: settings at their defaults, no link, nothing queued.
class SimLinkTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    resetLink();
  }

  void TearDown() override {
    stopClient();
    if (server) server->stop();
    server.reset();
    resetLink();
    SettingsTest::TearDown();
  }

  static void resetLink() {
    simconnect_test::reset();
    gf_resetSimLinkState();
    gf_setModelSpanLookup(nullptr);
    clearSimEvents();
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_restartCountdown.store(0);
    g_isMsfs2020.store(true);
    g_rtProfessional.store(false);
    g_newSimSecond.store(false);
    g_simEpochSeconds.store(0);
    g_engineTick.store(0);
    {
      std::lock_guard lock(g_mainWindow.statusMutex);
      g_mainWindow.statusText.clear();
      g_mainWindow.errorText.clear();
    }
    {
      std::lock_guard lock(g_mainWindow.displayMutex);
      g_mainWindow.simVersionText.clear();
      g_mainWindow.userTitle.clear();
      g_mainWindow.userStand.clear();
    }
    g_mainWindow.simConnected.store(false);
    g_mainWindow.flightRunningShown.store(false);
    g_mainWindow.userModelKnown.store(true);
  }

  void startServer(const nlohmann::json& scenario = simScenario(), std::uint16_t port = 0) {
    server = std::make_unique<simstand::Server>(simstand::gf_parseScenario(scenario),
                                                simstand::ServerOptions{port, 0, recordOrder});
    server->start();
    env.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", server->simPort()).c_str());
  }

  void startClient() {
    clientEnded = std::make_shared<std::atomic<bool>>(false);
    client = platform::StopThread([ended = clientEnded](const platform::StopToken& stop) {
      gf_runSimClient(stop);
      ended->store(true);
    });
  }

  void stopClient() {
    if (!client.joinable()) return;
    client.requestStop();
    EXPECT_TRUE(client.joinFor(10s)) << "SimClient did not end";
  }

  bool clientHasEnded(std::chrono::milliseconds limit = 3s) {
    return waitUntil([&] { return clientEnded && clientEnded->load(); }, limit);
  }

  // SimClient runs against the stand-in, has handled the open record and registered everything.
  void connect(const nlohmann::json& scenario = simScenario()) {
    startServer(scenario);
    startClient();
    ASSERT_TRUE(waitUntil([] { return g_mainWindow.simConnected.load(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return registration().size() == 72; }, 5s));
  }

  nlohmann::json dump() { return nlohmann::json::parse(server->command("dump")); }

  std::vector<std::string> registration() {
    const auto world = dump();
    for (const auto& c : world["clients"])
      if (c["name"] == "Tarvelon") return c["registration"].get<std::vector<std::string>>();
    return {};
  }

  std::uint64_t calls() {
    const auto world = dump();
    return world["clients"].empty() ? 0 : world["clients"][0]["calls"].get<std::uint64_t>();
  }

  nlohmann::json object(const std::string& atcId) {
    const auto world = dump();
    for (const auto& o : world["aiObjects"])
      if (o["atcId"] == atcId) return o;
    return nlohmann::json();
  }

  std::uint32_t objectId(const std::string& atcId) {
    const auto o = object(atcId);
    return o.is_null() ? 0 : o["objectId"].get<std::uint32_t>();
  }

  // An object of the simulator's own near the user, by its ATC ID.
  std::uint32_t spawn(const std::string& atcId) {
    EXPECT_EQ(server->command(fmt::format("spawn {} 50.05 8.57", atcId)), "ok");
    return objectId(atcId);
  }

  // The stand-in paused with none of its frames still on the way to SimClient: SimClient has the answer to a
  // request sent after the pause, and the stand-in answers in order.
  void pauseServer(std::uint32_t objectId) {
    ASSERT_EQ(server->command("pause"), "ok");
    ASSERT_GE(gf_requestStaticAttitude(objectId), 0);
    ASSERT_TRUE(waitEvent([objectId](const SimObjectEvent& e) {
                  return e.kind == SimEventKind::StaticAttitude && e.objectId == objectId;
                }).has_value());
  }

  // The engine's in-range request.
  static HRESULT requestInRange(double radiusNm) {
    std::lock_guard lock(g_simConnectMutex);
    return SimConnect_RequestDataOnSimObjectType(g_simConnect.load(), 101, 404,
                                                 static_cast<DWORD>(radiusNm * 1852.0),
                                                 SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
  }

  static HRESULT requestOnGroundEverySecond() {
    std::lock_guard lock(g_simConnectMutex);
    return SimConnect_RequestDataOnSimObject(g_simConnect.load(), 108, 409, SIMCONNECT_OBJECT_ID_USER,
                                             SIMCONNECT_PERIOD_SECOND);
  }

  // The first event that satisfies pred, asking for the objects in range meanwhile when a radius is given.
  std::optional<SimObjectEvent> waitEvent(const std::function<bool(const SimObjectEvent&)>& pred,
                                          std::optional<double> radiusNm = std::nullopt,
                                          std::chrono::milliseconds limit = 3s) {
    std::optional<SimObjectEvent> found;
    waitUntil(
        [&] {
          for (const SimObjectEvent& e : simEvents())
            if (pred(e)) found = e;
          if (!found && radiusNm) requestInRange(*radiusNm);
          return found.has_value();
        },
        limit);
    return found;
  }

  static AiCreateRequest creation(std::string_view title, const std::string& callsign, std::uint32_t hexid,
                                  LatLon at = {50.05, 8.57}) {
    AiCreateRequest r;
    r.init.Latitude = at.lat;
    r.init.Longitude = at.lon;
    r.init.Altitude = kGroundFt;
    r.init.Heading = 250;
    r.init.OnGround = 1;
    r.callsign = callsign;
    r.liveryTitle = title;
    r.hexid = hexid;
    return r;
  }

  // The stand-in's choice where the documentation leaves the order of records open.
  simstand::RecordOrder recordOrder;
  std::unique_ptr<simstand::Server> server;
  platform::StopThread client;
  std::shared_ptr<std::atomic<bool>> clientEnded;
  EnvGuard env;
};

inline bool ofKind(const SimObjectEvent& e, SimEventKind kind) { return e.kind == kind; }

}  // namespace qor::test
