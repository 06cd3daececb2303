// The stand-in answering a SimConnect client over loopback: open, states, data requests, AI objects, quitting.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ai_objects.h"
#include "harness.h"
#include "support/test_support.h"

namespace qor::test {
namespace {

void lf_defineUserState(HANDLE h) {
  gf_define(h, 403,
            {{"Plane Latitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Longitude", "degree", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Pitch degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Bank degrees", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Heading degrees true", "radians", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Altitude", "feet", SIMCONNECT_DATATYPE_FLOAT64},
             {"Plane Alt Above Ground", "feet", SIMCONNECT_DATATYPE_FLOAT64},
             {"Ground Velocity", "knots", SIMCONNECT_DATATYPE_FLOAT64},
             {"ZULU TIME", "Seconds", SIMCONNECT_DATATYPE_INT64},
             {"ZULU DAY OF YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
             {"ZULU YEAR", "Number", SIMCONNECT_DATATYPE_INT64},
             {"LIGHT STATES", "Mask", SIMCONNECT_DATATYPE_INT64}});
}

class LoopbackTest : public SimStandTest {};

TEST_F(LoopbackTest, OpenRetriesUntilTheStandInListens) {
  // A free port: bind, read it back, let it go; the stand-in takes it a little later.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len);
  const std::uint16_t port = ntohs(at.sin_port);
  ::close(probe);
  ::setenv("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", port).c_str(), 1);

  std::atomic<int> failedAttempts{0};
  std::atomic<bool> opened{false};
  HANDLE handle = nullptr;
  std::thread opener([&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (SimConnect_Open(&handle, "Tarvelon", nullptr, 0, nullptr, 0) >= 0) {
        opened = true;
        return;
      }
      ++failedAttempts;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(200ms);
  server = std::make_unique<simstand::Server>(simstand::gf_parseScenario(gf_testScenario()),
                                              simstand::ServerOptions{port, 0, {}});
  server->start();
  opener.join();
  ASSERT_TRUE(opened);
  EXPECT_GT(failedAttempts, 0);
  client.handle = handle;
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_OPEN; }));
}

struct GenerationRow {
  const char* name;
  const char* generation;
  DWORD versionMajor;
};

class OpenRecordTest : public SimStandTest, public ::testing::WithParamInterface<GenerationRow> {};

TEST_P(OpenRecordTest, CarriesTheGenerationAndItsVersion) {
  auto scenario = gf_testScenario();
  scenario["generation"] = GetParam().generation;
  startServer(scenario);
  ASSERT_TRUE(client.open());
  const auto open = client.match;
  ASSERT_EQ(open.bytes.size(), 308u);
  const auto rec = open.as<SIMCONNECT_RECV_OPEN>();
  EXPECT_STREQ(rec.szApplicationName, GetParam().generation);
  EXPECT_EQ(rec.dwApplicationVersionMajor, GetParam().versionMajor);
  EXPECT_EQ(rec.dwSize, 308u);
}

INSTANTIATE_TEST_SUITE_P(Generations, OpenRecordTest,
                         ::testing::Values(GenerationRow{"KittyHawk", "KittyHawk", 11},
                                           GenerationRow{"SunRise", "SunRise", 12},
                                           GenerationRow{"Other", "FlightDeck Pro", 11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackTest, SimStateArrivesOnSubscriptionAndOnEveryChange) {
  auto scenario = gf_testScenario();
  scenario["flightRunning"] = false;
  startServer(scenario);
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
  auto simState = [](DWORD data) {
    return [data](const Received& r) {
      return r.id() == SIMCONNECT_RECV_ID_EVENT && r.isEvent(201) && r.as<SIMCONNECT_RECV_EVENT>().dwData == data &&
             r.as<SIMCONNECT_RECV_EVENT>().uGroupID == SIMCONNECT_UNUSED;
    };
  };
  ASSERT_TRUE(client.waitFor(simState(0)));
  EXPECT_EQ(server->command("fly"), "ok");
  ASSERT_TRUE(client.waitFor(simState(1)));
  EXPECT_EQ(server->command("menu"), "ok");
  ASSERT_TRUE(client.waitFor(simState(0)));
  EXPECT_EQ(client.count([](const Received& r) { return r.isEvent(201); }), 3u);
}

TEST_F(LoopbackTest, OnceAnswerCarriesTheUserStateBlock) {
  startServer();
  ASSERT_TRUE(client.open());
  lf_defineUserState(client.handle);
  ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, 109, 403, SIMCONNECT_OBJECT_ID_USER,
                                              SIMCONNECT_PERIOD_ONCE),
            0);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isData(109); }));
  const Received& r = client.match;
  ASSERT_EQ(r.bytes.size(), 40u + 96u);
  const auto head = r.as<SIMCONNECT_RECV_SIMOBJECT_DATA>();
  EXPECT_EQ(head.dwID, SIMCONNECT_RECV_ID_SIMOBJECT_DATA);
  EXPECT_EQ(head.dwObjectID, g_userId);
  EXPECT_EQ(head.dwDefineID, 403u);
  EXPECT_EQ(head.dwDefineCount, 12u);
  EXPECT_DOUBLE_EQ(r.field<double>(0), 50.0455);
  EXPECT_DOUBLE_EQ(r.field<double>(8), 8.5636);
  EXPECT_NEAR(r.field<double>(32), M_PI / 2, 1e-12);  // heading 90 degrees in radians
  EXPECT_DOUBLE_EQ(r.field<double>(40), g_groundFt);
  EXPECT_DOUBLE_EQ(r.field<double>(48), 0.0);  // on the ground
  EXPECT_DOUBLE_EQ(r.field<double>(56), 3.5);
  // The scenario starts ten seconds before midnight at the end of February of a leap year.
  const auto zuluTime = r.field<std::int64_t>(64);
  const auto day = r.field<std::int64_t>(72);
  EXPECT_TRUE((zuluTime >= 86390 && day == 61) || (zuluTime < 60 && day == 62)) << zuluTime << " " << day;
  EXPECT_EQ(r.field<std::int64_t>(80), 2024);
  EXPECT_EQ(r.field<std::int64_t>(88), 5);
}

TEST_F(LoopbackTest, StringsArriveAsStringVAndString32) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_define(client.handle, 407, {{"TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV}});
  gf_define(client.handle, 408, {{"ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32}});
  gf_define(client.handle, 410, {{"TITLE", "", SIMCONNECT_DATATYPE_STRING32}});
  for (DWORD def : {407u, 408u, 410u})
    ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, def + 1000, def, 0, SIMCONNECT_PERIOD_ONCE), 0);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isData(1410); }));
  const auto title = client.received[client.indexOf([](const Received& r) { return r.isData(1407); })];
  const std::string fullTitle = "Generic A320neo Tarvelon Air Long Title For Tests";
  EXPECT_EQ(title.text(0), fullTitle);
  EXPECT_GE(title.bytes.size(), 40 + fullTitle.size() + 1);
  const auto model = client.received[client.indexOf([](const Received& r) { return r.isData(1408); })];
  EXPECT_EQ(model.bytes.size(), 40u + 32u);
  EXPECT_EQ(model.text(0), "A320");
  const auto cut = client.match;
  EXPECT_EQ(cut.bytes.size(), 40u + 32u);
  EXPECT_EQ(cut.text(0), fullTitle.substr(0, 31));  // 31 characters and the terminator
}

TEST_F(LoopbackTest, SecondAnswersAndFramesFollowSimTimeAndStopWhilePaused) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_define(client.handle, 409, {{"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64}});
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 204, "Frame"), 0);
  ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, 108, 409, 0, SIMCONNECT_PERIOD_SECOND), 0);
  auto isSecond = [](const Received& r) { return r.isData(108); };
  auto isFrame = [](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_EVENT_FRAME && r.isEvent(204); };
  ASSERT_TRUE(client.waitFor(isSecond));
  const auto answer = client.match;
  EXPECT_EQ(answer.bytes.size(), 48u);
  EXPECT_EQ(answer.field<std::int64_t>(0), 1);
  client.pump(500ms);  // 5 simulator seconds at 10 x
  const auto seconds = client.count(isSecond);
  EXPECT_GE(seconds, 3u);
  EXPECT_LE(seconds, 8u);
  EXPECT_GE(client.count(isFrame), 10u);
  const auto frame = client.received[client.indexOf(isFrame)].as<SIMCONNECT_RECV_EVENT_FRAME>();
  EXPECT_EQ(frame.dwSize, 32u);
  EXPECT_FLOAT_EQ(frame.fSimSpeed, 10.0f);

  EXPECT_EQ(server->command("pause"), "ok");
  client.pump(100ms);  // whatever was under way
  const std::size_t mark = client.received.size();
  client.pump(400ms);
  EXPECT_EQ(client.count(isSecond, mark), 0u);
  EXPECT_EQ(client.count(isFrame, mark), 0u);
  EXPECT_EQ(server->command("resume"), "ok");
  EXPECT_TRUE(client.waitFor(isSecond));
  EXPECT_TRUE(client.waitFor(isFrame));
}

TEST_F(LoopbackTest, ByTypeAnswerNumbersEveryAircraftInRangeUserFirst) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_defineGroundInfo(client.handle);
  const DWORD near1 = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  const DWORD near2 = gf_create(client, "Airliner B", "BAW12", gf_at(50.10, 8.60, false, 3364));
  const DWORD far = gf_create(client, "Airliner C", "AFR9", gf_at(52.0, 13.0, false, 30000));
  ASSERT_GT(near1, g_userId);
  ASSERT_GT(near2, near1);
  ASSERT_GT(far, near2);
  const std::size_t mark = client.received.size();
  ASSERT_GE(SimConnect_RequestDataOnSimObjectType(client.handle, 101, 404, 50 * 1852,
                                                  SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
            0);
  ASSERT_TRUE(client.waitFor([](const Received& r) {
    const auto d = r.as<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>();
    return r.isData(101) && d.dwentrynumber == d.dwoutof;
  }));
  std::vector<Received> answer;
  for (std::size_t i = mark; i < client.received.size(); ++i)
    if (client.received[i].isData(101)) answer.push_back(client.received[i]);
  ASSERT_EQ(answer.size(), 3u);
  struct Expect {
    DWORD objectId;
    const char* atcId;
    double aglFt;
    std::int64_t onGround;
  };
  const Expect expect[] = {{g_userId, "D-ATVL", 0, 1}, {near1, "DLH4AB", 8.0, 1}, {near2, "BAW12", 3000, 0}};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const auto d = answer[i].as<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>();
    EXPECT_EQ(d.dwID, SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE);
    EXPECT_EQ(d.dwentrynumber, i + 1);
    EXPECT_EQ(d.dwoutof, 3u);
    EXPECT_EQ(d.dwObjectID, expect[i].objectId);
    EXPECT_EQ(answer[i].bytes.size(), 40u + 56u);
    EXPECT_DOUBLE_EQ(answer[i].field<double>(0), expect[i].aglFt);
    EXPECT_DOUBLE_EQ(answer[i].field<double>(8), g_groundFt);
    EXPECT_EQ(answer[i].field<std::int64_t>(16), expect[i].onGround);
    EXPECT_EQ(answer[i].text(24), expect[i].atcId);
  }
}

TEST_F(LoopbackTest, ByTypeRadiusBeyondTwoHundredKilometresIsOutOfBounds) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_defineGroundInfo(client.handle);
  ASSERT_GT(gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true)), g_userId);
  struct Row {
    const char* name;
    DWORD radiusM;
    SIMCONNECT_SIMOBJECT_TYPE type;
    bool refused;
    std::size_t answers;
  };
  const Row rows[] = {
      {"at the limit", 200000, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT, false, 2},
      {"a metre beyond", 200001, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT, true, 0},
      {"the user alone whatever the radius", 500000, SIMCONNECT_SIMOBJECT_TYPE_USER, false, 1},
  };
  DWORD requestId = 110;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++requestId;
    const std::size_t mark = client.received.size();
    ASSERT_GE(SimConnect_RequestDataOnSimObjectType(client.handle, requestId, 404, row.radiusM, row.type), 0);
    const DWORD sendId = client.lastSendId();
    // The stand-in answers in order: the last record of a later request comes after anything of this one.
    ASSERT_GE(SimConnect_RequestDataOnSimObjectType(client.handle, 199, 404, 0, SIMCONNECT_SIMOBJECT_TYPE_USER), 0);
    ASSERT_TRUE(client.waitFrom(mark, [](const Received& r) { return r.isData(199); }));
    EXPECT_EQ(client.count([&](const Received& r) { return r.isData(requestId); }, mark), row.answers);
    const auto refusal = [](const Received& r) { return r.isException(SIMCONNECT_EXCEPTION_OUT_OF_BOUNDS); };
    const long at = client.indexOf(refusal, mark);
    ASSERT_EQ(at >= 0, row.refused);
    if (!row.refused) continue;
    const auto e = client.received[static_cast<std::size_t>(at)].as<SIMCONNECT_RECV_EXCEPTION>();
    EXPECT_EQ(e.dwSendID, sendId);
    EXPECT_EQ(e.dwIndex, 3u);
  }
}

struct OrderRow {
  const char* name;
  const char* order;
  bool addedFirst;
};

class AddedOrderTest : public SimStandTest, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(AddedOrderTest, CreatedObjectIsAnnouncedAndFoundByItsAtcId) {
  auto scenario = gf_testScenario();
  scenario["ai"]["objectAddedOrder"] = GetParam().order;
  startServer(scenario);
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 202, "ObjectAdded"), 0);
  gf_defineGroundInfo(client.handle);
  const DWORD before = client.lastSendId();
  const std::size_t mark = client.received.size();
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  EXPECT_GT(client.lastSendId(), before);
  ASSERT_GT(objectId, g_userId);
  if (GetParam().addedFirst) {
    ASSERT_TRUE(client.waitFrom(mark, gf_isAdded(objectId)));
  }
  ASSERT_GE(SimConnect_RequestDataOnSimObjectType(client.handle, 101, 404, 10 * 1852,
                                                  SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT),
            0);
  ASSERT_TRUE(client.waitFor([](const Received& r) {
    const auto d = r.as<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>();
    return r.isData(101) && d.dwentrynumber == d.dwoutof;
  }));
  client.pump(50ms);
  const long added = client.indexOf(gf_isAdded(objectId));
  const long inAnswer = client.indexOf([&](const Received& r) {
    return r.isData(101) && r.as<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>().dwObjectID == objectId &&
           r.text(24) == "DLH4AB";
  });
  ASSERT_GE(added, 0);
  ASSERT_GE(inAnswer, 0);
  EXPECT_EQ(added < inAnswer, GetParam().addedFirst);
  EXPECT_EQ(client.count(gf_isAdded(objectId)), 1u);
  const auto rec = client.received[static_cast<std::size_t>(added)].as<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>();
  EXPECT_EQ(rec.dwSize, 28u);
  EXPECT_EQ(rec.eObjType, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT);
}

INSTANTIATE_TEST_SUITE_P(Orders, AddedOrderTest,
                         ::testing::Values(OrderRow{"AddedBeforeByType", "before", true},
                                           OrderRow{"AddedAfterByType", "after", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackTest, AlternateOrderUsesBothOrdersAndLateAnnouncementsStillCome) {
  auto scenario = gf_testScenario();
  scenario["ai"]["objectAddedOrder"] = "alternate";
  scenario["ai"]["addedDeferralS"] = 0.3;
  startServer(scenario);
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 202, "ObjectAdded"), 0);
  const DWORD first = gf_create(client, "Airliner A", "DLH1", gf_at(50.05, 8.57, true));
  const DWORD second = gf_create(client, "Airliner B", "DLH2", gf_at(50.05, 8.58, true));
  client.pump(50ms);
  EXPECT_EQ(client.count(gf_isAdded(first)), 1u);
  EXPECT_EQ(client.count(gf_isAdded(second)), 0u);  // waits for a by-type answer ...
  EXPECT_TRUE(client.waitFor(gf_isAdded(second), 2000ms));  // ... or for its time-out
}

TEST_F(LoopbackTest, FailingTitleGivesException22WithTheCreationsSendId) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 202, "ObjectAdded"), 0);
  struct Row {
    const char* title;
  };
  ASSERT_EQ(server->command("fail Later Broken Title"), "ok");
  for (const Row row : {Row{"Broken Title"}, Row{"Later Broken Title"}, Row{""}}) {
    ASSERT_GE(SimConnect_AICreateNonATCAircraft(client.handle, row.title, "X1", gf_at(50.05, 8.57, true), 104), 0);
    const DWORD sendId = client.lastSendId();
    ASSERT_TRUE(client.waitFor([&](const Received& r) {
      return r.isException(SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED) &&
             r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == sendId;
    })) << row.title;
    EXPECT_EQ(client.match.bytes.size(), 24u);
  }
  client.pump(50ms);
  EXPECT_EQ(client.count([](const Received& r) { return r.isEvent(202); }), 0u);
  EXPECT_EQ(client.count([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID; }), 0u);
}

TEST_F(LoopbackTest, RemovalSendsObjectRemovedAndRefusesTheUser) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 203, "ObjectRemoved"), 0);
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  ASSERT_GE(SimConnect_AIRemoveObject(client.handle, objectId, 105), 0);
  ASSERT_TRUE(client.waitFor(gf_isRemoved(objectId)));
  EXPECT_TRUE(dump()["aiObjects"].empty());

  struct Row {
    DWORD objectId;
    DWORD exception;
  };
  for (const Row row : {Row{g_userId, SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE},
                        Row{0, SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE},
                        Row{objectId, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID}}) {
    ASSERT_GE(SimConnect_AIRemoveObject(client.handle, row.objectId, 105), 0);
    const DWORD sendId = client.lastSendId();
    EXPECT_TRUE(client.waitFor([&](const Received& r) {
      return r.isException(row.exception) && r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == sendId;
    })) << row.objectId;
  }
}

TEST_F(LoopbackTest, QuitSendsQuitThenTheLinkEnds) {
  startServer();
  ASSERT_TRUE(client.open());
  EXPECT_EQ(server->command("quit"), "ok");
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_QUIT; }));
  EXPECT_EQ(client.match.bytes.size(), 12u);
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (!server->finished() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server->finished());
  HRESULT hr = S_OK;
  for (int i = 0; i < 200 && hr >= 0; ++i) {
    hr = SimConnect_CallDispatch(client.handle, [](SIMCONNECT_RECV*, DWORD, void*) {}, nullptr);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LT(hr, 0);
  EXPECT_LT(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
}

// A client still busy with what came before the QUIT must not see its calls fail before it reads the QUIT.
TEST_F(LoopbackTest, QuitKeepsTheLinkUntilTheClientHangsUp) {
  startServer();
  ASSERT_TRUE(client.open());
  EXPECT_EQ(server->command("quit"), "ok");
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_QUIT; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(server->finished());
  EXPECT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
  const std::size_t seen = client.received.size();
  client.pump(150ms);
  EXPECT_EQ(client.received.size(), seen) << "nothing follows the QUIT";
  EXPECT_GE(SimConnect_CallDispatch(client.handle, [](SIMCONNECT_RECV*, DWORD, void*) {}, nullptr), 0);

  client.close();
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (!server->finished() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server->finished());
}

TEST_F(LoopbackTest, LoadingAFlightSendsSimStopFileNameEventAndSimStart) {
  startServer();
  ASSERT_TRUE(client.open());
  // FlightLoaded first: the answer to the later Sim subscription shows that both have been taken, before the
  // load comes in through the control channel.
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 205, "FlightLoaded"), 0);
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 201, "Sim"), 0);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isEvent(201); }));
  const std::size_t mark = client.received.size();
  EXPECT_EQ(server->command("load flights/EDDF stand V155.FLT"), "ok");
  ASSERT_TRUE(client.waitFor([](const Received& r) {
    return r.isEvent(201) && r.as<SIMCONNECT_RECV_EVENT>().dwData == 1;
  }));
  std::vector<Received> seen(client.received.begin() + static_cast<long>(mark), client.received.end());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].as<SIMCONNECT_RECV_EVENT>().dwData, 0u);
  ASSERT_EQ(seen[1].id(), SIMCONNECT_RECV_ID_EVENT_FILENAME);
  ASSERT_EQ(seen[1].bytes.size(), 288u);
  const auto file = seen[1].as<SIMCONNECT_RECV_EVENT_FILENAME>();
  EXPECT_EQ(file.uEventID, 205u);
  EXPECT_STREQ(file.szFileName, "flights/EDDF stand V155.FLT");
}

TEST_F(LoopbackTest, DisconnectedClientsObjectsVanishForTheOthers) {
  startServer();
  TestClient watcher;
  ASSERT_TRUE(watcher.open(3000ms, "Watcher"));
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(watcher.handle, 203, "ObjectRemoved"), 0);
  ASSERT_TRUE(client.open());
  const DWORD a = gf_create(client, "Airliner A", "DLH1", gf_at(50.05, 8.57, true));
  const DWORD b = gf_create(client, "Airliner B", "DLH2", gf_at(50.05, 8.58, true));
  ASSERT_EQ(dump()["aiObjects"].size(), 2u);
  watcher.pump(30ms);
  const std::size_t mark = watcher.received.size();
  client.close();
  ASSERT_TRUE(watcher.waitFrom(mark, gf_isRemoved(a)));
  ASSERT_TRUE(watcher.waitFrom(mark, gf_isRemoved(b)));
  EXPECT_TRUE(dump()["aiObjects"].empty());
  EXPECT_EQ(dump()["clients"].size(), 1u);
}

TEST_F(LoopbackTest, PositionAndControlWritesChangeTheObjectAndItsGroundContact) {
  startServer();
  ASSERT_TRUE(client.open());
  gf_defineAiPosition(client.handle);
  gf_define(client.handle, 401,
            {{"SPOILERS HANDLE POSITION", "percent", SIMCONNECT_DATATYPE_FLOAT64},
             {"GENERAL ENG THROTTLE LEVER POSITION:1", "percent", SIMCONNECT_DATATYPE_FLOAT64},
             {"GENERAL ENG THROTTLE LEVER POSITION:2", "percent", SIMCONNECT_DATATYPE_FLOAT64}});
  gf_defineGroundInfo(client.handle);
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  double position[8] = {50.06, 8.58, -0.05, 0.1, 1.5, g_groundFt + 1500, -12.0, 150.0};
  ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, objectId, 0, 0, sizeof position, position), 0);
  double controls[3] = {100.0, 55.0, 56.0};
  ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 401, objectId, 0, 0, sizeof controls, controls), 0);
  ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, 102, 404, objectId, SIMCONNECT_PERIOD_ONCE), 0);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isData(102); }));
  EXPECT_DOUBLE_EQ(client.match.field<double>(0), 1500.0);
  EXPECT_EQ(client.match.field<std::int64_t>(16), 0);

  const auto o = dump()["aiObjects"][0];
  EXPECT_DOUBLE_EQ(o["latitude"].get<double>(), 50.06);
  EXPECT_NEAR(o["headingDeg"].get<double>(), 1.5 * 180 / M_PI, 1e-9);
  EXPECT_DOUBLE_EQ(o["verticalSpeedFps"].get<double>(), -12.0);
  EXPECT_DOUBLE_EQ(o["controls"]["spoilersPct"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(o["controls"]["throttlePct"][1].get<double>(), 56.0);
  EXPECT_FALSE(o["onGround"].get<bool>());

  // Back on its wheels: the object's altitude over the ground decides.
  position[5] = g_groundFt + 8.0;
  ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, objectId, 0, 0, sizeof position, position), 0);
  ASSERT_GE(SimConnect_RequestDataOnSimObject(client.handle, 103, 404, objectId, SIMCONNECT_PERIOD_ONCE), 0);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isData(103); }));
  EXPECT_EQ(client.match.field<std::int64_t>(16), 1);

  // A block of the wrong size changes nothing and says so.
  ASSERT_GE(SimConnect_SetDataOnSimObject(client.handle, 402, objectId, 0, 0, 56, position), 0);
  const DWORD sendId = client.lastSendId();
  EXPECT_TRUE(client.waitFor([&](const Received& r) {
    return r.isException(SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE) &&
           r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == sendId;
  }));
}

TEST_F(LoopbackTest, ClientEventsAreRecordedPerObjectByName) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_MapClientEventToSimEvent(client.handle, 219, "GEAR_SET"), 0);
  ASSERT_GE(SimConnect_MapClientEventToSimEvent(client.handle, 222, "THROTTLE_SET"), 0);
  const DWORD a = gf_create(client, "Airliner A", "DLH1", gf_at(50.05, 8.57, true));
  const DWORD b = gf_create(client, "Airliner B", "DLH2", gf_at(50.05, 8.58, true));
  ASSERT_GE(SimConnect_TransmitClientEvent(client.handle, a, 219, 1, 301, 0), 0);
  ASSERT_GE(SimConnect_TransmitClientEvent(client.handle, a, 222, 16383, 301, 0), 0);
  ASSERT_GE(SimConnect_TransmitClientEvent(client.handle, b, 222, 4914, 301, 0), 0);
  ASSERT_GE(SimConnect_TransmitClientEvent(client.handle, b, 217, 3072, 301, 0), 0);  // never mapped
  const DWORD sendId = client.lastSendId();
  ASSERT_TRUE(client.waitFor([&](const Received& r) {
    return r.isException(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID) && r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == sendId;
  }));
  const auto objects = dump()["aiObjects"];
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["lastEvents"], nlohmann::json::parse(R"([{"event":"GEAR_SET","data":1,"group":301},
                                                                {"event":"THROTTLE_SET","data":16383,"group":301}])"));
  EXPECT_EQ(objects[1]["lastEvents"], nlohmann::json::parse(R"([{"event":"THROTTLE_SET","data":4914,"group":301}])"));
}

TEST_F(LoopbackTest, UnknownNamesAndWrongTypesGiveExceptionsWithTheirSendId) {
  startServer();
  ASSERT_TRUE(client.open());
  struct Row {
    const char* name;
    std::function<HRESULT(HANDLE)> call;
    DWORD exception;
    DWORD index;
  };
  const Row rows[] = {
      {"unknown variable",
       [](HANDLE h) { return SimConnect_AddToDataDefinition(h, 450, "PLANE WARP FACTOR", "number"); },
       SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, 2},
      {"unit of another kind",
       [](HANDLE h) { return SimConnect_AddToDataDefinition(h, 451, "Plane Altitude", "knots"); },
       SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, 3},
      {"number as a string",
       [](HANDLE h) {
         return SimConnect_AddToDataDefinition(h, 452, "Plane Altitude", "feet", SIMCONNECT_DATATYPE_STRING32);
       },
       SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE, 4},
      {"unknown system event", [](HANDLE h) { return SimConnect_SubscribeToSystemEvent(h, 299, "Teatime"); },
       SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, 2},
      {"unknown client event", [](HANDLE h) { return SimConnect_MapClientEventToSimEvent(h, 298, "WARP_SET"); },
       SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, 2},
      {"request on an unknown definition",
       [](HANDLE h) { return SimConnect_RequestDataOnSimObject(h, 150, 459, 0, SIMCONNECT_PERIOD_ONCE); },
       SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, 2},
  };
  for (const Row& row : rows) {
    ASSERT_GE(row.call(client.handle), 0) << row.name;
    const DWORD sendId = client.lastSendId();
    ASSERT_TRUE(client.waitFor([&](const Received& r) {
      const auto e = r.as<SIMCONNECT_RECV_EXCEPTION>();
      return r.isException(row.exception) && e.dwSendID == sendId && e.dwIndex == row.index;
    })) << row.name;
  }
}

TEST_F(LoopbackTest, RequestsFromAnotherThreadWhileDispatchingAreAllAnswered) {
  startServer();
  ASSERT_TRUE(client.open());
  ASSERT_GE(SimConnect_SubscribeToSystemEvent(client.handle, 204, "Frame"), 0);
  gf_define(client.handle, 409, {{"SIM ON GROUND", "Bool", SIMCONNECT_DATATYPE_INT64}});
  gf_defineAiPosition(client.handle);
  ASSERT_TRUE(client.waitFor([](const Received& r) { return r.isEvent(204); }));
  constexpr DWORD kRequests = 200;
  std::atomic<bool> allSent{false};
  std::thread worker([&] {
    for (DWORD i = 0; i < kRequests; ++i)
      EXPECT_GE(SimConnect_RequestDataOnSimObject(client.handle, 5000 + i, 409, 0, SIMCONNECT_PERIOD_ONCE), 0);
    allSent = true;
  });
  // Meanwhile the dispatching thread writes from inside its callbacks, as the frame flush does.
  struct Context {
    HANDLE h;
    int frames = 0;
    std::vector<DWORD> answers;
  } context{client.handle, 0, {}};
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((!allSent || context.answers.size() < kRequests || context.frames < 3) &&
         std::chrono::steady_clock::now() < end) {
    SimConnect_CallDispatch(
        client.handle,
        [](SIMCONNECT_RECV* data, DWORD, void* c) {
          auto* ctx = static_cast<Context*>(c);
          if (data->dwID == SIMCONNECT_RECV_ID_EVENT_FRAME) {
            double position[8] = {50.0, 8.5, 0, 0, 0, 364, 0, 0};
            SimConnect_SetDataOnSimObject(ctx->h, 402, g_userId, 0, 0, sizeof position, position);
            ++ctx->frames;
          } else if (data->dwID == SIMCONNECT_RECV_ID_SIMOBJECT_DATA) {
            ctx->answers.push_back(static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(data)->dwRequestID);
          }
        },
        &context);
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  ASSERT_EQ(context.answers.size(), kRequests);
  for (DWORD i = 0; i < kRequests; ++i) EXPECT_EQ(context.answers[i], 5000 + i);  // in the order asked
  EXPECT_GT(context.frames, 0);
  EXPECT_EQ(client.count([](const Received& r) { return r.id() == SIMCONNECT_RECV_ID_EXCEPTION; }), 0u);
}

TEST_F(LoopbackTest, FlightPlansAreReadAndRecordedOrRefused) {
  startServer();
  ASSERT_TRUE(client.open());
  const DWORD objectId = gf_create(client, "Airliner A", "DLH4AB", gf_at(50.05, 8.57, true));
  const auto dir = makeTempDir();
  const auto plan = dir / fmt::format("{}.pln", objectId);
  writeFile(plan,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SimBase.Document Type=\"AceXML\" version=\"4,3\">\n"
            "<FlightPlan.FlightPlan>\n<FPType>IFR</FPType>\n<DepartureID>FRA</DepartureID>\n"
            "<DestinationID>LHR</DestinationID>\n</FlightPlan.FlightPlan>\n</SimBase.Document>\n\n");
  ASSERT_GE(SimConnect_AISetAircraftFlightPlan(client.handle, objectId, plan.c_str(), 110), 0);
  ASSERT_GE(SimConnect_AISetAircraftFlightPlan(client.handle, objectId, (dir / "missing.pln").c_str(), 110), 0);
  const DWORD sendId = client.lastSendId();
  ASSERT_TRUE(client.waitFor([&](const Received& r) {
    return r.isException(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED) &&
           r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == sendId;
  }));
  auto o = dump()["aiObjects"][0];
  EXPECT_EQ(o["flightPlan"]["path"], plan.string());
  EXPECT_EQ(o["flightPlan"]["departure"], "FRA");
  EXPECT_EQ(o["flightPlan"]["destination"], "LHR");

  // The Windows program under wine names its files as Windows sees them.
  const auto windowsForm = [](std::string drive, const std::filesystem::path& unixPath) {
    std::string text = drive + unixPath.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  const auto setPlan = [&](const std::string& path) {
    ASSERT_GE(SimConnect_AISetAircraftFlightPlan(client.handle, objectId, path.c_str(), 110), 0);
    const DWORD id = client.lastSendId();
    // A marker call after it: its answer shows the plan call was handled.
    ASSERT_GE(SimConnect_AISetAircraftFlightPlan(client.handle, objectId, "missing.pln", 110), 0);
    const DWORD marker = client.lastSendId();
    ASSERT_TRUE(client.waitFor([&](const Received& r) {
      return r.isException(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED) &&
             r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == marker;
    }));
    EXPECT_EQ(client.count([&](const Received& r) {
      return r.isException(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED) &&
             r.as<SIMCONNECT_RECV_EXCEPTION>().dwSendID == id;
    }), 0u) << path;
  };
  // Without a wine prefix drive Z: is the root.
  ::unsetenv("WINEPREFIX");
  const auto viaZ = dir / "z.pln";
  std::filesystem::copy_file(plan, viaZ);
  setPlan(windowsForm("z:", viaZ));
  EXPECT_EQ(dump()["aiObjects"][0]["flightPlan"]["path"], viaZ.string());
  // With one, a drive is the prefix's: C: is its drive_c.
  const auto prefix = dir / "prefix";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_c" / "users");
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  std::filesystem::copy_file(plan, prefix / "drive_c" / "users" / "c.pln");
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  setPlan("C:\\users\\c.pln");
  ::unsetenv("WINEPREFIX");
  EXPECT_EQ(dump()["aiObjects"][0]["flightPlan"]["path"], (prefix / "dosdevices" / "c:" / "users" / "c.pln").string());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qor::test
