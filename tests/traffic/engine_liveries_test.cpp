// Liveries across an in-process restart: no view into the title store outlives it, failures count for the
// whole process, and the twentieth distinct failed title ends the run with error 81.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/paths.h"
#include "livery/livery_data.h"
#include "livery/livery_index.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/livery_cache.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kMatchedHexid = 0x3c6444;
constexpr std::uint32_t kFirstFailingHexid = 0x600000;
constexpr std::string_view kMatchedTitle = "Lufthansa B738 Test";

std::string failingTitle(int n) { return fmt::format("Failing Livery {:02}", n); }

LiveryData livery(std::string_view airline, std::string_view model, std::string title) {
  LiveryData data;
  data.title = std::move(title);
  data.key.airlineIdx = gf_internAirlineCode(airline);
  data.key.modelIdx = gf_internModelCode(model);
  return data;
}

class LiveriesTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    depthBefore_ = MATCHING_DEPTH.value();
    randomBefore_ = RANDOM.value();
    MATCHING_DEPTH.setValue(4);
    RANDOM.setValue(false);
    g_failedLiveries.clear();
    g_failedLiveryKeys.clear();
    gf_reserveEngineContainers();
    buildStore();
  }
  void TearDown() override {
    gf_resetTraffic();
    gf_resetLiveryIndexes();
    gf_requestLiveryIndexReset();
    g_failedLiveries.clear();
    g_failedLiveryKeys.clear();
    gf_setTitleStoreViewCheck(nullptr);
    gf_setLiveTrafficRemoval(nullptr);
    MATCHING_DEPTH.setValue(depthBefore_);
    RANDOM.setValue(randomBefore_);
    EngineRig::TearDown();
  }

  // The title store as a start-up builds it from the scan's file, anew once a reset was asked for.
  static void buildStore() {
    std::filesystem::create_directories(g_pathOutputInfo.path());
    std::filesystem::create_directories(g_pathOutputErrors.path());
    g_scannedLiveries.clear();
    g_scannedLiveries.push_back(livery("DLH", "B738", std::string(kMatchedTitle)));
    for (int n = 0; n < 24; ++n) g_scannedLiveries.push_back(livery("TST", "A320", failingTitle(n)));
    g_scannedLiveries.sort(lf_liveryLess);
    lf_writeScannedLiveries();
    g_scannedLiveries.clear();
    gf_requestLiveryIndexReset();
    gf_processScannedLiveries();
  }

  // DLH4711 with two positions, placed with the livery that matching or the cache gives it.
  static LiveAc& spawnMatched() {
    FeedRow row;
    row.hexid = kMatchedHexid;
    add(row);
    row.timestamp += 10.0;
    row.lat += 0.01;
    add(row);
    LiveAc& aircraft = *gf_findLiveAc(kMatchedHexid);
    EXPECT_EQ(aircraft.stream.size(), 2U);
    aircraft.profile.flight.key.airlineIdx = gf_internAirlineCode("DLH");
    spawnLiveAc(aircraft);
    return aircraft;
  }

  // The simulator refuses the creation of an aircraft with the stored title.
  static void refused(int title, std::uint32_t n) {
    FeedRow row;
    row.hexid = kFirstFailingHexid + n;
    row.callsign = fmt::format("TST{}", n);
    add(row);
    LiveAc& aircraft = *gf_findLiveAc(row.hexid);
    aircraft.status = AcStatus::Adding2Sim;
    aircraft.profile.liveryTitle = lf_findStoredTitle(failingTitle(title));
    ASSERT_FALSE(aircraft.profile.liveryTitle.empty());
    SimObjectEvent failed;
    failed.kind = SimEventKind::CreationFailed;
    failed.id = row.hexid;
    gf_pushSimObjectEvent(failed);
  }

  static bool mutexFree(std::mutex& mutex) {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
  }

  std::int32_t depthBefore_ = 4;
  bool randomBefore_ = false;
};

TEST_F(LiveriesTest, Error81CountsDistinctTitlesAcrossARestartWithARebuiltStore) {
  // First run: one aircraft matched and queued towards the simulator, twelve titles refused, one twice.
  const LiveAc& matched = spawnMatched();
  ASSERT_EQ(matched.profile.liveryTitle, kMatchedTitle);
  std::uint32_t n = 0;
  for (int title = 0; title < 12; ++title) refused(title, n++);
  refused(3, n++);
  ASSERT_NO_THROW(runTicks(60));
  EXPECT_EQ(g_failedLiveries.size(), 12U);
  EXPECT_EQ(createRequestsSent(), 1U);
  EXPECT_TRUE(gf_liveryViewsHeld());

  // Close-down keeps the records but lets go of their titles; the reset empties the rest.
  gf_releaseLiveryViews();
  EXPECT_FALSE(gf_liveryViewsHeld());
  ASSERT_NE(gf_findLiveAc(kMatchedHexid), nullptr);
  EXPECT_TRUE(gf_findLiveAc(kMatchedHexid)->profile.liveryTitle.empty());
  EXPECT_EQ(createRequestsSent(), 0U);
  gf_resetTraffic();
  EXPECT_FALSE(gf_liveryViewsHeld());

  // The next start-up rebuilds the store; the old texts are freed.
  buildStore();
  g_engineTick.store(0);

  // Second run: the same aircraft is matched in the new store, not served from the old one.
  const LiveAc& again = spawnMatched();
  EXPECT_EQ(again.profile.liveryTitle.data(), lf_findStoredTitle(kMatchedTitle).data());
  refused(3, n++);  // failed in the first run: counted once
  for (int title = 12; title < 19; ++title) refused(title, n++);
  ASSERT_NO_THROW(runTicks(1));
  EXPECT_EQ(g_failedLiveries.size(), 19U);

  refused(19, n++);
  try {
    runTicks(1);
    ADD_FAILURE() << "no error 81";
  } catch (const UserErrorException& e) {
    EXPECT_EQ(std::string(e.what()), "81: There are too many liveries that could not be created!, see Log.txt");
  }
  EXPECT_NE(logText().find("\n===> Error 81, There are too many liveries that could not be created!\n"),
            std::string::npos);
  EXPECT_EQ(gf_findLiveAc(kFirstFailingHexid + n - 1), nullptr);
  EXPECT_TRUE(mutexFree(g_simObjectEventMutex));
  EXPECT_TRUE(mutexFree(g_simConnectMutex));
  EXPECT_TRUE(mutexFree(g_trafficRunningMutex));
}

#ifndef NDEBUG
TEST_F(LiveriesTest, RebuildingTheStoreUnderAViewIsCaughtInDebug) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  spawnMatched();
  EXPECT_DEATH(buildStore(), "outlives the store");
}
#endif

}  // namespace
}  // namespace qor::test
