// The SimConnect client library against a scripted peer: handles, addresses, framing, dispatch, send deadline.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/kernel_api.h"
#include "platform/simconnect.h"
#include "platform/simconnect_wire.h"
#include "support/env_guard.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// A peer that accepts one client and sends or reads raw bytes.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
    ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", port).c_str(), 1);
  }
  ~ScriptedPeer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
  }
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return false;
    conn_ = ::accept(listener_, nullptr, nullptr);
    return conn_ >= 0;
  }
  void send(const std::vector<std::byte>& bytes) {
    ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void closeLink() {
    ::close(conn_);
    conn_ = -1;
  }
  // Reads one client frame (bounded in time); empty when none came.
  std::vector<std::byte> readFrame() {
    std::vector<std::byte> frame(4);
    if (!readExactly(frame.data(), 4)) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, frame.data(), 4);
    if (size < 12 || size > g_simMaxFrameSize) return {};
    frame.resize(size);
    if (!readExactly(frame.data() + 4, size - 4)) return {};
    return frame;
  }

  std::uint16_t port = 0;

 private:
  bool readExactly(std::byte* to, std::size_t n) {
    while (n > 0) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) return false;
      const ssize_t got = ::recv(conn_, to, n, 0);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int listener_ = -1;
  int conn_ = -1;
};

std::vector<std::byte> lf_event(DWORD eventId, DWORD data) {
  SIMCONNECT_RECV_EVENT rec{};
  rec.dwSize = sizeof rec;
  rec.dwID = SIMCONNECT_RECV_ID_EVENT;
  rec.uGroupID = SIMCONNECT_UNUSED;
  rec.uEventID = eventId;
  rec.dwData = data;
  const auto* p = reinterpret_cast<const std::byte*>(&rec);
  return {p, p + sizeof rec};
}

// A data record with an odd-sized STRINGV block, so the next record would start unaligned on the wire.
std::vector<std::byte> lf_titleRecord(const std::string& title) {
  std::vector<std::byte> bytes(SIMCONNECT_SIMOBJECT_DATA_HEADER_SIZE);
  SIMCONNECT_RECV_SIMOBJECT_DATA head{};
  head.dwSize = static_cast<DWORD>(bytes.size() + title.size() + 1);
  head.dwID = SIMCONNECT_RECV_ID_SIMOBJECT_DATA;
  head.dwRequestID = 106;
  std::memcpy(bytes.data(), &head, bytes.size());
  const auto* p = reinterpret_cast<const std::byte*>(title.c_str());
  bytes.insert(bytes.end(), p, p + title.size() + 1);
  return bytes;
}

struct Seen {
  std::vector<std::vector<std::byte>> records;
  bool aligned = true;
  int throwOnCall = -1;
  int calls = 0;
};

void CALLBACK lf_collect(SIMCONNECT_RECV* data, DWORD size, void* context) {
  auto* seen = static_cast<Seen*>(context);
  const int call = seen->calls++;
  if (call == seen->throwOnCall) throw std::runtime_error("handler failed");
  seen->aligned = seen->aligned && reinterpret_cast<std::uintptr_t>(data) % 8 == 0;
  const auto* p = reinterpret_cast<const std::byte*>(data);
  seen->records.emplace_back(p, p + size);
}

HANDLE lf_open(ScriptedPeer& peer) {
  HANDLE h = nullptr;
  EXPECT_GE(SimConnect_Open(&h, "Tarvelon", nullptr, 0, nullptr, 0), 0);
  EXPECT_TRUE(peer.accept());
  return h;
}

TEST(SimConnectAddressTest, TakesLoopbackHostsOnly) {
  struct Row {
    const char* text;
    bool ok;
    std::uint16_t port;
  };
  const Row rows[] = {
      {"127.0.0.1:51500", true, 51500}, {"127.0.0.1", true, 51500},     {"localhost:40000", true, 40000},
      {"127.1.2.3:1", true, 1},         {"10.0.0.1:51500", false, 0},   {"192.168.1.20", false, 0},
      {"0.0.0.0:51500", false, 0},      {"example.com:51500", false, 0}, {"127.0.0.1:0", false, 0},
      {"127.0.0.1:65536", false, 0},    {"127.0.0.1:51500x", false, 0}, {"", false, 0},
  };
  for (const Row& row : rows) {
    const auto address = gf_parseSimConnectAddress(row.text);
    EXPECT_EQ(address.has_value(), row.ok) << row.text;
    if (address && row.ok) {
      EXPECT_EQ(address->port, row.port) << row.text;
    }
  }
}

TEST(SimConnectClientTest, RefusesANonLoopbackAddressWithoutTrying) {
  ::setenv("TARVELON_SIMCONNECT", "10.255.255.1:51500", 1);
  HANDLE h = reinterpret_cast<HANDLE>(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(SimConnect_Open(&h, "Tarvelon", nullptr, 0, nullptr, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(h, nullptr);
}

TEST(SimConnectClientTest, OpenFailsQuicklyWhenNothingListens) {
  ScriptedPeer* peer = new ScriptedPeer();  // a port that was free a moment ago
  const std::uint16_t port = peer->port;
  delete peer;
  ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", port).c_str(), 1);
  HANDLE h = nullptr;
  EXPECT_LT(SimConnect_Open(&h, "Tarvelon", nullptr, 0, nullptr, 0), 0);
}

TEST(SimConnectClientTest, EveryCallOnAZeroOrClosedHandleFails) {
  ScriptedPeer peer;
  HANDLE closed = lf_open(peer);
  ASSERT_GE(SimConnect_Close(closed), 0);
  struct Row {
    const char* name;
    HRESULT (*call)(HANDLE);
  };
  static double s_block[8];
  const Row rows[] = {
      {"Close", [](HANDLE h) { return SimConnect_Close(h); }},
      {"CallDispatch",
       [](HANDLE h) { return SimConnect_CallDispatch(h, [](SIMCONNECT_RECV*, DWORD, void*) {}, nullptr); }},
      {"SubscribeToSystemEvent", [](HANDLE h) { return SimConnect_SubscribeToSystemEvent(h, 201, "Sim"); }},
      {"AddToDataDefinition",
       [](HANDLE h) { return SimConnect_AddToDataDefinition(h, 402, "Plane Latitude", "degree"); }},
      {"MapClientEventToSimEvent",
       [](HANDLE h) { return SimConnect_MapClientEventToSimEvent(h, 219, "GEAR_SET"); }},
      {"AddClientEventToNotificationGroup",
       [](HANDLE h) { return SimConnect_AddClientEventToNotificationGroup(h, 301, 219, TRUE); }},
      {"SetNotificationGroupPriority",
       [](HANDLE h) { return SimConnect_SetNotificationGroupPriority(h, 301, 1); }},
      {"RequestDataOnSimObject",
       [](HANDLE h) { return SimConnect_RequestDataOnSimObject(h, 109, 403, 0, SIMCONNECT_PERIOD_ONCE); }},
      {"RequestDataOnSimObjectType",
       [](HANDLE h) {
         return SimConnect_RequestDataOnSimObjectType(h, 101, 404, 1000, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
       }},
      {"SetDataOnSimObject",
       [](HANDLE h) { return SimConnect_SetDataOnSimObject(h, 402, 8, 0, 0, sizeof s_block, s_block); }},
      {"TransmitClientEvent", [](HANDLE h) { return SimConnect_TransmitClientEvent(h, 8, 219, 1, 301, 0); }},
      {"AICreateNonATCAircraft",
       [](HANDLE h) { return SimConnect_AICreateNonATCAircraft(h, "T", "N1", SIMCONNECT_DATA_INITPOSITION{}, 104); }},
      {"AIRemoveObject", [](HANDLE h) { return SimConnect_AIRemoveObject(h, 8, 105); }},
      {"AIReleaseControl", [](HANDLE h) { return SimConnect_AIReleaseControl(h, 8, 103); }},
      {"AISetAircraftFlightPlan", [](HANDLE h) { return SimConnect_AISetAircraftFlightPlan(h, 8, "x.pln", 110); }},
      {"GetLastSentPacketID",
       [](HANDLE h) {
         DWORD v = 0;
         return SimConnect_GetLastSentPacketID(h, &v);
       }},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(nullptr), E_FAIL) << row.name << " on 0";
    EXPECT_EQ(row.call(closed), E_FAIL) << row.name << " on a closed handle";
  }
}

TEST(SimConnectClientTest, FramesCarryTheCallsWithIncreasingSendIds) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  const auto open = peer.readFrame();
  SimFrameReader openReader(open);
  EXPECT_EQ(openReader.call(), SimCall::Open);
  EXPECT_EQ(openReader.str(), "Tarvelon");

  ASSERT_GE(SimConnect_AddToDataDefinition(h, 407, "TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV), 0);
  SIMCONNECT_DATA_INITPOSITION at{};
  at.Latitude = 50.5;
  at.Heading = 270;
  at.OnGround = 1;
  at.Airspeed = 12;
  ASSERT_GE(SimConnect_AICreateNonATCAircraft(h, "Airliner A", "DLH4AB", at, 104), 0);
  DWORD last = 0;
  ASSERT_GE(SimConnect_GetLastSentPacketID(h, &last), 0);

  const auto defBytes = peer.readFrame();
  SimFrameReader def(defBytes);
  EXPECT_EQ(def.call(), SimCall::AddToDataDefinition);
  EXPECT_EQ(def.u32(), 407u);
  EXPECT_EQ(def.str(), "TITLE");
  EXPECT_EQ(def.str(), "");
  EXPECT_EQ(def.u32(), SIMCONNECT_DATATYPE_STRINGV);
  EXPECT_EQ(def.f32(), 0.0f);
  EXPECT_EQ(def.u32(), SIMCONNECT_UNUSED);
  EXPECT_TRUE(def.ok() && def.atEnd());

  const auto createBytes = peer.readFrame();
  SimFrameReader create(createBytes);
  EXPECT_EQ(create.call(), SimCall::AICreateNonATCAircraft);
  EXPECT_EQ(create.sendId(), def.sendId() + 1);
  EXPECT_EQ(create.sendId(), last);
  EXPECT_GT(def.sendId(), openReader.sendId());
  EXPECT_EQ(create.str(), "Airliner A");
  EXPECT_EQ(create.str(), "DLH4AB");
  EXPECT_EQ(create.f64(), 50.5);
  for (int i = 0; i < 4; ++i) create.f64();
  EXPECT_EQ(create.f64(), 270.0);
  EXPECT_EQ(create.u32(), 1u);
  EXPECT_EQ(create.u32(), 12u);
  EXPECT_EQ(create.u32(), 104u);
  EXPECT_TRUE(create.ok() && create.atEnd());
  SimConnect_Close(h);
}

TEST(SimConnectClientTest, DispatchDrainsWhatArrivedInOrderAlignedAndKeepsAPartialRecord) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  std::vector<std::byte> wire;
  const std::vector<std::vector<std::byte>> records = {lf_titleRecord("Odd title"), lf_event(201, 1),
                                                       lf_titleRecord("Another"), lf_event(204, 0)};
  for (const auto& r : records) wire.insert(wire.end(), r.begin(), r.end());
  const std::size_t cut = wire.size() - 10;  // the last record arrives in two pieces
  peer.send({wire.begin(), wire.begin() + static_cast<long>(cut)});

  Seen seen;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (seen.records.size() < 3 && std::chrono::steady_clock::now() < end) {
    ASSERT_GE(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(seen.records.size(), 3u);
  peer.send({wire.begin() + static_cast<long>(cut), wire.end()});
  while (seen.records.size() < 4 && std::chrono::steady_clock::now() < end) {
    ASSERT_GE(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(seen.records.size(), 4u);
  EXPECT_EQ(seen.records, records);
  EXPECT_TRUE(seen.aligned);
  SimConnect_Close(h);
}

TEST(SimConnectClientTest, OneDispatchCallHandsOverEverythingAlreadyThere) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  std::vector<std::byte> wire;
  for (DWORD i = 0; i < 500; ++i) {
    const auto r = lf_event(204, i);
    wire.insert(wire.end(), r.begin(), r.end());
  }
  peer.send(wire);
  std::this_thread::sleep_for(100ms);  // all of it is in the socket now
  Seen seen;
  ASSERT_GE(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
  EXPECT_EQ(seen.records.size(), 500u);
  SimConnect_Close(h);
}

// The strict switch: every call hands over one record at most, and fails when it hands over none.
TEST(SimConnectClientTest, StrictModeHandsOverOneRecordPerCallAndFailsWhenNoneWaits) {
  EnvGuard strict("TARVELON_SIMCONNECT_STRICT", "1");
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  Seen seen;
  EXPECT_EQ(SimConnect_CallDispatch(h, lf_collect, &seen), E_FAIL);
  EXPECT_TRUE(seen.records.empty());

  std::vector<std::byte> wire;
  const std::vector<std::vector<std::byte>> records = {lf_event(201, 1), lf_titleRecord("Odd title"),
                                                       lf_event(204, 0), lf_event(204, 1)};
  for (const auto& r : records) wire.insert(wire.end(), r.begin(), r.end());
  const std::size_t cut = wire.size() - 10;  // the last record arrives in two pieces
  peer.send({wire.begin(), wire.begin() + static_cast<long>(cut)});
  const auto end = std::chrono::steady_clock::now() + 3s;
  // Calls until `want` records are in; every call hands over one record and succeeds, or none and fails.
  const auto dispatchUntil = [&](std::size_t want) {
    while (seen.records.size() < want && std::chrono::steady_clock::now() < end) {
      const std::size_t before = seen.records.size();
      const HRESULT hr = SimConnect_CallDispatch(h, lf_collect, &seen);
      ASSERT_LE(seen.records.size(), before + 1);
      ASSERT_EQ(hr, seen.records.size() > before ? S_OK : E_FAIL);
      std::this_thread::sleep_for(1ms);
    }
  };
  dispatchUntil(3);
  ASSERT_EQ(seen.records.size(), 3u) << "the first three records never came";
  EXPECT_EQ(SimConnect_CallDispatch(h, lf_collect, &seen), E_FAIL);  // only a partial record waits
  EXPECT_EQ(seen.records.size(), 3u);
  peer.send({wire.begin() + static_cast<long>(cut), wire.end()});
  dispatchUntil(4);
  EXPECT_EQ(seen.records, records);
  EXPECT_TRUE(seen.aligned);
  SimConnect_Close(h);
}

std::vector<std::byte> lf_events(DWORD count) {
  std::vector<std::byte> wire;
  for (DWORD i = 0; i < count; ++i) {
    const auto r = lf_event(201, i);
    wire.insert(wire.end(), r.begin(), r.end());
  }
  return wire;
}

// An auto-reset event for the open, as the program passes it.
struct OpenWithEvent {
  explicit OpenWithEvent(ScriptedPeer& peer) : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    EXPECT_NE(event, nullptr);
    EXPECT_GE(SimConnect_Open(&h, "Tarvelon", nullptr, 0, event, 0), 0);
    EXPECT_TRUE(peer.accept());
  }
  ~OpenWithEvent() {
    SimConnect_Close(h);
    CloseHandle(event);
  }
  OpenWithEvent(const OpenWithEvent&) = delete;
  OpenWithEvent& operator=(const OpenWithEvent&) = delete;
  HANDLE event;
  HANDLE h = nullptr;
};

class SimConnectArrivalTest : public ::testing::TestWithParam<bool> {};

// The event of the open is signalled as records arrive and when the link drops, not for records that already
// wait: a strict library hands one over per call and leaves the rest unannounced.
TEST_P(SimConnectArrivalTest, TheEventIsSignalledAsRecordsArriveAndWhenTheLinkDrops) {
  EnvGuard strict("TARVELON_SIMCONNECT_STRICT", GetParam() ? "1" : nullptr);
  ScriptedPeer peer;
  OpenWithEvent link(peer);
  EXPECT_EQ(WaitForSingleObject(link.event, 100), WAIT_TIMEOUT) << "signalled before anything arrived";
  peer.send(lf_events(3));
  ASSERT_EQ(WaitForSingleObject(link.event, 3000), WAIT_OBJECT_0) << "the wait for the arrival's signal";
  std::this_thread::sleep_for(100ms);  // all of it is in the socket now
  ResetEvent(link.event);
  Seen seen;
  ASSERT_GE(SimConnect_CallDispatch(link.h, lf_collect, &seen), 0);
  EXPECT_EQ(seen.records.size(), GetParam() ? 1u : 3u);
  EXPECT_EQ(WaitForSingleObject(link.event, 200), WAIT_TIMEOUT) << "signalled again for records already there";
  for (int i = 0; i < 2 && seen.records.size() < 3; ++i) SimConnect_CallDispatch(link.h, lf_collect, &seen);
  EXPECT_EQ(seen.records.size(), 3u);
  peer.closeLink();
  EXPECT_EQ(WaitForSingleObject(link.event, 3000), WAIT_OBJECT_0) << "the wait for the drop's signal";
  EXPECT_EQ(SimConnect_CallDispatch(link.h, lf_collect, &seen), E_FAIL);
}

// With an event, one read takes what arrived: a read that comes back short has emptied the socket, and what
// comes later is announced. A drop that came with the bytes is then found by the call after the handover.
TEST_P(SimConnectArrivalTest, OneReadTakesWhatArrivedAndTheNextCallFindsADropThatCameWithIt) {
  EnvGuard strict("TARVELON_SIMCONNECT_STRICT", GetParam() ? "1" : nullptr);
  ScriptedPeer peer;
  OpenWithEvent link(peer);
  peer.send(lf_event(201, 1));
  ASSERT_EQ(WaitForSingleObject(link.event, 3000), WAIT_OBJECT_0) << "the wait for the arrival's signal";
  std::this_thread::sleep_for(100ms);  // all of it is in the socket now
  Seen seen;
  std::uint64_t before = simconnect_test::recvCalls();
  EXPECT_EQ(SimConnect_CallDispatch(link.h, lf_collect, &seen), S_OK);
  EXPECT_EQ(simconnect_test::recvCalls() - before, 1u) << "reads for one record";
  EXPECT_EQ(seen.records.size(), 1u);

  peer.send(lf_event(201, 2));
  peer.closeLink();
  ASSERT_EQ(WaitForSingleObject(link.event, 3000), WAIT_OBJECT_0) << "the wait for the second arrival's signal";
  std::this_thread::sleep_for(100ms);
  before = simconnect_test::recvCalls();
  EXPECT_EQ(SimConnect_CallDispatch(link.h, lf_collect, &seen), S_OK);
  EXPECT_EQ(simconnect_test::recvCalls() - before, 1u) << "reads for the record before the drop";
  EXPECT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(SimConnect_CallDispatch(link.h, lf_collect, &seen), E_FAIL);
  EXPECT_EQ(seen.records.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SimConnectArrivalTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Strict" : "Drains"); });

// The rest is announced again: no arrival will announce it.
TEST(SimConnectClientTest, AThrowingCallbackLeavesTheRestForTheNextCall) {
  ScriptedPeer peer;
  OpenWithEvent link(peer);
  const HANDLE h = link.h;
  peer.send(lf_events(3));
  std::this_thread::sleep_for(100ms);
  ResetEvent(link.event);
  Seen seen;
  seen.throwOnCall = 1;
  EXPECT_THROW(SimConnect_CallDispatch(h, lf_collect, &seen), std::runtime_error);
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(WaitForSingleObject(link.event, 0), WAIT_OBJECT_0) << "what the throw left was not announced";
  ASSERT_GE(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
  ASSERT_EQ(seen.records.size(), 2u);
  SIMCONNECT_RECV_EVENT last{};
  std::memcpy(&last, seen.records[1].data(), sizeof last);
  EXPECT_EQ(last.dwData, 2u);  // the record whose handler threw is not handed over twice
}

TEST(SimConnectClientTest, CallsFromInsideTheCallbackGoOutWhenItReturns) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  peer.readFrame();  // open
  peer.send(lf_event(204, 0));
  struct Context {
    HANDLE h;
    HRESULT hr = E_FAIL;
  } context{h};
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (context.hr != S_OK && std::chrono::steady_clock::now() < end) {
    SimConnect_CallDispatch(
        h,
        [](SIMCONNECT_RECV*, DWORD, void* c) {
          auto* ctx = static_cast<Context*>(c);
          double block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
          for (DWORD object = 8; object < 11; ++object)
            ctx->hr = SimConnect_SetDataOnSimObject(ctx->h, 402, object, 0, 0, sizeof block, block);
        },
        &context);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(context.hr, S_OK);
  for (DWORD object = 8; object < 11; ++object) {
    const auto frame = peer.readFrame();
    SimFrameReader r(frame);
    EXPECT_EQ(r.call(), SimCall::SetDataOnSimObject);
    EXPECT_EQ(r.u32(), 402u);
    EXPECT_EQ(r.u32(), object);
    r.u32();
    r.u32();
    EXPECT_EQ(r.u32(), 64u);
    EXPECT_EQ(r.block().size(), 64u);
  }
  SimConnect_Close(h);
}

TEST(SimConnectClientTest, ARecordWithAnImpossibleSizeEndsTheLink) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  std::vector<std::byte> bad(12);
  const DWORD size = 4;
  std::memcpy(bad.data(), &size, sizeof size);
  peer.send(bad);
  std::this_thread::sleep_for(100ms);
  Seen seen;
  EXPECT_LT(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
  EXPECT_TRUE(seen.records.empty());
  EXPECT_LT(SimConnect_SubscribeToSystemEvent(h, 201, "Sim"), 0);
  SimConnect_Close(h);
}

TEST(SimConnectClientTest, RecordsBeforeTheLinkDroppedAreStillDelivered) {
  ScriptedPeer peer;
  HANDLE h = lf_open(peer);
  peer.send(lf_event(201, 1));
  peer.closeLink();
  std::this_thread::sleep_for(100ms);
  Seen seen;
  EXPECT_LT(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
  EXPECT_EQ(seen.records.size(), 1u);
  EXPECT_LT(SimConnect_CallDispatch(h, lf_collect, &seen), 0);
  SimConnect_Close(h);
}

// Calls made until the first one fails, with their timing.
struct CallLog {
  struct Entry {
    std::chrono::steady_clock::time_point start, end;
    HRESULT hr;
  };
  std::vector<Entry> entries;
  // Makes calls `pause` apart until one fails, at most `count` of them and for at most `budget`.
  template <class Call>
  void run(Call call, int count, std::chrono::milliseconds budget, std::chrono::milliseconds pause = 0ms) {
    const auto stop = std::chrono::steady_clock::now() + budget;
    for (int i = 0; i < count && std::chrono::steady_clock::now() < stop; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = call();
      entries.push_back({start, std::chrono::steady_clock::now(), hr});
      if (hr < 0) return;
      std::this_thread::sleep_for(pause);
    }
  }
};

TEST(SimConnectClientTest, APeerThatStopsReadingFailsTheCallsAtTheDeadlineAndClosesTheLink) {
  constexpr auto deadline = 300ms;
  constexpr auto margin = 700ms;
  struct HookReset {
    ~HookReset() { simconnect_test::reset(); }
  } hookReset;
  simconnect_test::setSendDeadline(deadline);
  ScriptedPeer peer;  // accepts and never reads
  HANDLE h = lf_open(peer);
  peer.send(lf_event(201, 1));  // arrives before the link is given up

  // Large position blocks from one thread fill the socket buffers; small events from another queue behind.
  const std::vector<double> block(64 * 1024, 1.5);
  CallLog bursts, events;
  std::thread eventThread([&] {
    events.run([&] { return SimConnect_TransmitClientEvent(h, 8, 219, 1, 301, 0); }, 20000, 20s, 1ms);
  });
  bursts.run(
      [&] {
        return SimConnect_SetDataOnSimObject(h, 402, 8, 0, 0, static_cast<DWORD>(block.size() * sizeof(double)),
                                             const_cast<double*>(block.data()));
      },
      400, 20s);
  eventThread.join();

  ASSERT_FALSE(bursts.entries.empty());
  ASSERT_LT(bursts.entries.back().hr, 0) << "the peer never filled up";
  ASSERT_LT(events.entries.back().hr, 0);
  auto firstFailure = std::chrono::steady_clock::time_point::max();
  std::chrono::nanoseconds longestFailure{0};
  for (const CallLog* log : {&bursts, &events}) {
    for (const auto& e : log->entries) {
      EXPECT_LT(e.end - e.start, deadline + margin);
      if (e.hr < 0) {
        firstFailure = std::min(firstFailure, e.end);
        longestFailure = std::max(longestFailure, e.end - e.start);
      }
    }
  }
  EXPECT_GE(longestFailure, deadline - 5ms) << "a call gave up before its deadline";
  for (const CallLog* log : {&bursts, &events}) {
    for (const auto& e : log->entries) {
      if (e.hr >= 0) {
        EXPECT_LE(e.end, firstFailure) << "a call succeeded after the link was given up";
      }
    }
  }

  // The link stays closed: calls fail at once, dispatch hands over what had arrived, then fails.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SimConnect_AIReleaseControl(h, 8, 103), E_FAIL);
  EXPECT_EQ(SimConnect_RequestDataOnSimObject(h, 109, 403, 0, SIMCONNECT_PERIOD_ONCE), E_FAIL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  Seen seen;
  EXPECT_EQ(SimConnect_CallDispatch(h, lf_collect, &seen), E_FAIL);
  EXPECT_EQ(seen.records, std::vector<std::vector<std::byte>>{lf_event(201, 1)});
  EXPECT_EQ(SimConnect_CallDispatch(h, lf_collect, &seen), E_FAIL);
  EXPECT_EQ(seen.records.size(), 1u);
  SimConnect_Close(h);
}

}  // namespace
}  // namespace qor::test
