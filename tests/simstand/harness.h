// Test harness: a simulator stand-in on ephemeral loopback ports and a SimConnect client that keeps what arrives.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simconnect.h"
#include "server.h"

namespace qor::test {

using namespace std::chrono_literals;

// One record as it reached the dispatch callback.
struct Received {
  std::vector<std::byte> bytes;
  DWORD id() const { return as<SIMCONNECT_RECV>().dwID; }
  template <class R>
  R as() const {
    R r{};
    std::memcpy(&r, bytes.data(), std::min(sizeof(R), bytes.size()));
    return r;
  }
  // The data block of a SIMOBJECT_DATA(_BYTYPE) record.
  std::vector<std::byte> block() const {
    return {bytes.begin() + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE, bytes.end()};
  }
  template <class T>
  T field(std::size_t offset) const {
    T v{};
    std::memcpy(&v, bytes.data() + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE + offset, sizeof v);
    return v;
  }
  std::string text(std::size_t offset) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE + offset));
  }
  bool isEvent(DWORD eventId) const {
    return (id() == SIMCONNECT_RECV_ID_EVENT || id() == SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE ||
            id() == SIMCONNECT_RECV_ID_EVENT_FILENAME || id() == SIMCONNECT_RECV_ID_EVENT_FRAME) &&
           as<SIMCONNECT_RECV_EVENT>().uEventID == eventId;
  }
  bool isData(DWORD requestId) const {
    return (id() == SIMCONNECT_RECV_ID_SIMOBJECT_DATA || id() == SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE) &&
           as<SIMCONNECT_RECV_SIMOBJECT_DATA>().dwRequestID == requestId;
  }
  bool isException(DWORD code) const {
    return id() == SIMCONNECT_RECV_ID_EXCEPTION && as<SIMCONNECT_RECV_EXCEPTION>().dwException == code;
  }
};

// A client link that collects every record it is handed.
class TestClient {
 public:
  TestClient() = default;
  ~TestClient() { close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Opens (retrying for up to `patience`) and waits for the OPEN record.
  bool open(std::chrono::milliseconds patience = 3000ms, const char* name = "Tarvelon") {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (SimConnect_Open(&handle, name, nullptr, 0, nullptr, 0) < 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return waitFor([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_OPEN; });
  }
  void close() {
    if (handle != nullptr) SimConnect_Close(handle);
    handle = nullptr;
  }
  // Dispatches until a record arriving from now on satisfies pred, for at most `timeout`; the record is
  // kept in `match`.
  bool waitFor(const std::function<bool(const Received&)>& pred, std::chrono::milliseconds timeout = 3000ms) {
    return waitFrom(received.size(), pred, timeout);
  }
  // The same, counting records already received from index `from` on (several arrive in one dispatch).
  bool waitFrom(std::size_t from, const std::function<bool(const Received&)>& pred,
                std::chrono::milliseconds timeout = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (; from < received.size(); ++from) {
        if (pred(received[from])) {
          match = received[from];
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      SimConnect_CallDispatch(handle, &TestClient::onRecord, this);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Dispatches for a while and keeps everything.
  void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      SimConnect_CallDispatch(handle, &TestClient::onRecord, this);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::size_t count(const std::function<bool(const Received&)>& pred, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < received.size(); ++i) n += pred(received[i]) ? 1 : 0;
    return n;
  }
  // Index of the first record from `from` on that satisfies pred, or -1.
  long indexOf(const std::function<bool(const Received&)>& pred, std::size_t from = 0) const {
    for (std::size_t i = from; i < received.size(); ++i)
      if (pred(received[i])) return static_cast<long>(i);
    return -1;
  }
  DWORD lastSendId() const {
    DWORD id = 0;
    SimConnect_GetLastSentPacketID(handle, &id);
    return id;
  }

  HANDLE handle = nullptr;
  std::vector<Received> received;
  Received match;

 private:
  static void CALLBACK onRecord(SIMCONNECT_RECV* data, DWORD size, void* context) {
    auto* self = static_cast<TestClient*>(context);
    const auto* p = reinterpret_cast<const std::byte*>(data);
    self->received.push_back(Received{{p, p + size}});
  }
};

// The scenario most tests share: on the ground at an airport, 10 simulator seconds per real second.
inline nlohmann::json gf_testScenario() {
  return nlohmann::json::parse(R"({
    "generation": "KittyHawk",
    "zulu": "2024-03-01T23:59:50Z",
    "simRate": 10.0,
    "frameRateHz": 50,
    "world": {"groundElevationFt": 364, "radiusNm": 200},
    "user": {"objectId": 7, "title": "Generic A320neo Tarvelon Air Long Title For Tests", "atcModel": "A320",
             "atcId": "D-ATVL", "latitude": 50.0455, "longitude": 8.5636, "altitudeFt": 364, "headingDeg": 90,
             "onGround": true, "groundSpeedKt": 3.5, "lightStates": 5, "staticCgToGroundFt": 7.0},
    "ai": {"objectAddedOrder": "before", "failingTitles": ["Broken Title"], "staticCgToGroundFt": 8.0}
  })");
}

// A stand-in on ephemeral ports, with TARVELON_SIMCONNECT pointing at it.
class SimStandTest : public ::testing::Test {
 protected:
  void startServer(const nlohmann::json& scenario = gf_testScenario()) {
    server = std::make_unique<simstand::Server>(simstand::gf_parseScenario(scenario), simstand::ServerOptions{0, 0, {}});
    server->start();
    ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", server->simPort()).c_str(), 1);
  }
  void TearDown() override {
    client.close();
    if (server) server->stop();
  }
  nlohmann::json dump() { return nlohmann::json::parse(server->command("dump")); }

  std::unique_ptr<simstand::Server> server;
  TestClient client;
};

}  // namespace qor::test
