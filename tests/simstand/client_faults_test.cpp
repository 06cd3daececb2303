// The SimConnect client's failure hook against the stand-in: chosen calls fail and send nothing.
#include <atomic>
#include <thread>

#include "harness.h"

namespace qor::test {
namespace {

using simconnect_test::failCall;

// The failure rules are global to the process, not tied to a client. The fixture therefore clears
// them before its client opens and again after each test.
class ClientFaultsTest : public SimStandTest {
 protected:
  void SetUp() override {
    simconnect_test::reset();
    startServer();
    ASSERT_TRUE(client.open());
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that no leftover rule can hit the calls made
    // there.
    simconnect_test::reset();
    SimStandTest::TearDown();
  }
  // The frames the stand-in has taken from the client, counted after a probe that it answers at once.
  std::uint64_t standCalls() {
    // The probe is a call too and is counted. A difference between two results therefore includes
    // one extra, the probe of the second count.
    EXPECT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
    EXPECT_TRUE(client.waitFor([](const Received& r) { return r.isEvent(201); }));
    const nlohmann::json world = dump();
    for (const auto& c : world["clients"])
      if (c["name"] == "Tarvelon") return c["calls"].get<std::uint64_t>();
    ADD_FAILURE() << "the client is not known to the stand-in";
    // Reached only after the failure above has been recorded; the 0 is no real count.
    return 0;
  }
};

using CallFn = HRESULT (*)(HANDLE, int);

SIMCONNECT_DATA_INITPOSITION lf_somewhere() {
  SIMCONNECT_DATA_INITPOSITION at{};
  at.Latitude = 50.05;
  at.Longitude = 8.56;
  at.Altitude = 364;
  at.OnGround = 1;
  return at;
}

TEST_F(ClientFaultsTest, TheNthCallOfAKindFailsAndSendsNothing) {
  struct Row {
    const char* name;
    SimCall kind;
    unsigned nth;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    CallFn call;  // the i-th call of the row
  };
  // Static so that a lambda without captures can use it. Its 64 bytes match the eight doubles of
  // an AI position.
  static double s_block[8];
  const Row rows[] = {
      {"AddToDataDefinition", SimCall::AddToDataDefinition, 1,
       [](HANDLE h, int) { return SimConnect_AddToDataDefinition(h, 409, "SIM ON GROUND", "Bool"); }},
      {"RequestDataOnSimObjectType", SimCall::RequestDataOnSimObjectType, 2,
       [](HANDLE h, int) {
         return SimConnect_RequestDataOnSimObjectType(h, 101, 404, 1000, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
       }},
      {"AICreateNonATCAircraft", SimCall::AICreateNonATCAircraft, 3,
       [](HANDLE h, int i) {
         // Each creation gets its own tail number, TV1 to TV3.
         const std::string tail = fmt::format("TV{}", i);
         return SimConnect_AICreateNonATCAircraft(h, "Airliner A", tail.c_str(), lf_somewhere(), 104);
       }},
      {"AIReleaseControl", SimCall::AIReleaseControl, 2,
       [](HANDLE h, int) { return SimConnect_AIReleaseControl(h, 8, 103); }},
      {"TransmitClientEvent", SimCall::TransmitClientEvent, 1,
       [](HANDLE h, int) { return SimConnect_TransmitClientEvent(h, 8, 219, 1, 301, 0); }},
      {"SetDataOnSimObject", SimCall::SetDataOnSimObject, 2,
       [](HANDLE h, int) { return SimConnect_SetDataOnSimObject(h, 402, 8, 0, 0, sizeof s_block, s_block); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint64_t before = standCalls();
    const DWORD idBefore = client.lastSendId();
    // Set after the first probe and packet id have been taken. With nth at 2 the three calls below
    // give S_OK, E_FAIL, S_OK.
    failCall(row.kind, row.nth);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(row.call(client.handle, i), static_cast<unsigned>(i) == row.nth ? E_FAIL : S_OK) << "call " << i;
    // Read before the second count, whose probe would take a packet id itself and make the
    // difference 3.
    EXPECT_EQ(client.lastSendId(), idBefore + 2) << "a failed call takes no packet id";
    EXPECT_EQ(standCalls(), before + 2 + 1) << "two calls and the probe reach the stand-in";
  }
}

TEST_F(ClientFaultsTest, EveryCallOfAKindFailsUntilReset) {
  // Without a number the rule hits each call of the kind and stays until the reset; the 0 in the
  // next line means the same.
  failCall(SimCall::TransmitClientEvent);
  failCall(SimCall::AIRemoveObject, 0, E_INVALIDARG);
  const std::uint64_t before = standCalls();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SimConnect_TransmitClientEvent(client.handle, 8, 219, 1, 301, 0), E_FAIL);
  EXPECT_EQ(SimConnect_AIRemoveObject(client.handle, 8, 105), E_INVALIDARG);
  EXPECT_EQ(SimConnect_AIReleaseControl(client.handle, 8, 103), S_OK) << "other kinds are not touched";
  // Of the five calls above only AIReleaseControl arrives; the other 1 is the probe.
  EXPECT_EQ(standCalls(), before + 1 + 1);

  failCall(SimCall::AIReleaseControl, 1);
  simconnect_test::reset();
  EXPECT_EQ(SimConnect_TransmitClientEvent(client.handle, 8, 219, 1, 301, 0), S_OK);
  EXPECT_EQ(SimConnect_AIRemoveObject(client.handle, 8, 105), S_OK);
  EXPECT_EQ(SimConnect_AIReleaseControl(client.handle, 8, 103), S_OK) << "reset drops a pending rule too";
}

// In the second row the forced result is 1, which counts as success for an HRESULT although no id
// was written.
TEST_F(ClientFaultsTest, GetLastSentPacketIDFailsAndLeavesItsOutputAlone) {
  struct Row {
    const char* name;
    unsigned nth;
    HRESULT result;
    bool failsAgain;
  };
  const Row rows[] = {
      {"the next one", 1, E_FAIL, false},
      {"every one, with a positive result", 0, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(SimConnect_AICreateNonATCAircraft(client.handle, "Airliner A", row.name, lf_somewhere(), 104), S_OK);
    // lastSendId() needs the very call that is about to fail, so the true id is fetched before the
    // rule is set.
    const DWORD sent = client.lastSendId();
    failCall(SimCall::GetLastSentPacketID, row.nth, row.result);
    // A recognisable value: if it is still there afterwards, the failed call did not write to its
    // output.
    DWORD id = 12345;
    EXPECT_EQ(SimConnect_GetLastSentPacketID(client.handle, &id), row.result);
    EXPECT_EQ(id, 12345u);
    EXPECT_EQ(SimConnect_GetLastSentPacketID(client.handle, &id), row.failsAgain ? row.result : S_OK);
    EXPECT_EQ(id, row.failsAgain ? 12345u : sent);
    // The second row's rule never runs out by itself, so it is removed before anything else asks
    // for a packet id.
    simconnect_test::reset();
  }
}

TEST_F(ClientFaultsTest, AFailingOpenDoesNotConnect) {
  failCall(SimCall::Open, 1);
  // Starts as a non-null handle, so the null found below must have been written by the failed
  // open.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(SimConnect_Open(&h, "Tarvelon", nullptr, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(h, nullptr);
  TestClient second;
  ASSERT_TRUE(second.open(3000ms, "Second")) << "only the first open fails";
  EXPECT_EQ(dump()["clients"].size(), 2u) << "the fixture's client and the second one, nothing from the failed open";
}

TEST_F(ClientFaultsTest, TheNthCallFailsOnceWhicheverThreadMakesIt) {
  constexpr int threads = 4, callsEach = 50;
  // The four threads make 200 calls together, so the 150th comes up whatever their order, and no
  // thread reaches it alone with its 50.
  failCall(SimCall::TransmitClientEvent, 150);
  const std::uint64_t before = standCalls();
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < callsEach; ++i)
        if (SimConnect_TransmitClientEvent(client.handle, 8, 219, 1, 301, 0) < 0) ++failures;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures, 1);
  // 200 calls less the failed one, plus the probe: the count rises by exactly 200.
  EXPECT_EQ(standCalls(), before + threads * callsEach - 1 + 1);
}

}  // namespace
}  // namespace qor::test
