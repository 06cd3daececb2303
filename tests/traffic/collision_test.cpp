// Keeping traffic out of the user's way, the farthest-removal hysteresis, the callsign list and ObjectIdList.txt.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "foundation/paths.h"
#include "platform/test_driver.h"
#include "support/settings_fixture.h"
#include "traffic/engine/live_lifecycle.h"
#include "traffic/engine/user_removals.h"
#include "traffic/links/sim_user.h"

namespace qor::test {
namespace {

// Checks which aircraft the engine removes around the user, what the callsign list offers and what
// the object id file holds. A test sets the user's state, adds live or static aircraft at points
// measured from the user, calls one engine function and reads the statuses, controls or file it
// leaves. The aircraft lists and the user's state are globals, so tables whose cases place their
// own aircraft reset the engine before each case, and the fixtures put the user's state and the
// controls' records back at the end. The callsign tests add a window with controls to the same
// set-up.
constexpr double kUserLat = 50.0;
constexpr double kUserLon = 8.5;
constexpr double kDeg = g_deg2rad;
constexpr double kFtPerNm = 6076.11549;
constexpr double kGroundFt = 364.0;
// Test aircraft n has hexid 0x600000 + n, so expected removals can be written as plain n.
constexpr std::uint32_t kFirstHexid = 0x600000;

class CollisionTest : public EngineRig {
 protected:
  // The user starts on the ground at the reference position, heading north; tests that need
  // another state call setUser again.
  void SetUp() override {
    EngineRig::SetUp();
    g_engineTick.store(1);
    setUser(kUserLat, kUserLon, 0.0, 0.0);
  }
  // The user's state and half span are globals that outlive the test, so the next one would
  // inherit them.
  void TearDown() override {
    gf_setUserAircraft(UserAircraftState{});
    g_userHalfSpan.store(std::numeric_limits<double>::quiet_NaN());
    EngineRig::TearDown();
  }

  // Takes degrees and feet. The heading is stored in radians, latitude and longitude stay in
  // degrees, and the altitude follows from the ground: 450 ft above it is 364 + 450 = 814 ft.
  static void setUser(double lat, double lon, double headingDeg, double aglFt) {
    UserAircraftState user;
    user.latitude = lat;
    user.longitude = lon;
    user.heading = headingDeg * kDeg;
    user.altAboveGround = aglFt;
    user.altitude = kGroundFt + aglFt;
    gf_setUserAircraft(user);
  }

  // The point distanceNm from the user along courseDeg, then asideFt to the right of that line.
  static LatLon fromUser(double courseDeg, double distanceNm, double asideFt = 0.0) {
    const LatLon onLine = gf_destination({kUserLat, kUserLon}, courseDeg * kDeg, distanceNm * kFtPerNm);
    // The right of the line is the course plus 90 degrees: on a course of 90, an offset of 60 ft
    // lies to the south.
    return asideFt == 0.0 ? onLine : gf_destination(onLine, (courseDeg + 90.0) * kDeg, asideFt);
  }

  // Aircraft n gets object id 100 + n. Tests that add several look them up again afterwards
  // instead of keeping a reference from before a later add.
  static LiveAc& activeAt(std::uint32_t n, const LatLon& at) {
    LiveAc& aircraft = addActive(kFirstHexid + n, 100 + n);
    aircraft.lat = at.lat;
    aircraft.lon = at.lon;
    return aircraft;
  }

  // The span is given in nautical miles, like the distances of the under-user tests. Statics are
  // told apart by their place in g_staticAcs, so the order of the calls matters.
  static StaticAc& staticAt(std::uint32_t objectId, const LatLon& stand, double halfSpanNm) {
    StaticAc& aircraft = g_staticAcs.emplace_back(AcProfile{}, 0, StandPlace{stand.lat, stand.lon, 0.0}, 0);
    aircraft.profile.halfSpanNm = halfSpanNm;
    aircraft.objectId = objectId;
    aircraft.status = AcStatus::Active;
    return aircraft;
  }

  // Gives n for the aircraft still listed as being removed, in list order. Removals add up over
  // several calls of the engine until the engine is reset.
  static std::vector<std::uint32_t> removedLiveHexids() {
    std::vector<std::uint32_t> removed;
    for (const LiveAc& aircraft : g_liveAcs)
      if (aircraft.status == AcStatus::RemovingFromSim) removed.push_back(aircraft.profile.hexid - kFirstHexid);
    return removed;
  }
};

TEST_F(CollisionTest, InUserPathRemovesGroundAircraftOnTheHeadingLineBelow500Ft) {
  struct Case {
    const char* name;
    double aglFt;
    double courseDeg;  // from the user, who heads 90 degrees
    double distanceNm;
    double asideFt;
    bool onGround;
    bool removed;
  };
  // Neighbouring cases bracket the limits: 450 ft removes and 500 ft keeps, 40 ft aside removes
  // and 60 ft keeps, 0.9 nm removes and 1.1 nm keeps. Ahead and behind count alike.
  const Case cases[] = {
      {"450_ft_on_runway_0_8_nm_ahead", 450.0, 90.0, 0.8, 0.0, true, true},
      {"450_ft_on_runway_0_8_nm_behind", 450.0, 270.0, 0.8, 0.0, true, true},
      {"500_ft_0_8_nm_ahead_kept", 500.0, 90.0, 0.8, 0.0, true, false},
      {"500_ft_0_8_nm_behind_kept", 500.0, 270.0, 0.8, 0.0, true, false},
      {"0_9_nm_60_ft_aside_kept", 450.0, 90.0, 0.9, 60.0, true, false},
      {"0_9_nm_40_ft_aside", 450.0, 90.0, 0.9, 40.0, true, true},
      {"1_1_nm_ahead_kept", 450.0, 90.0, 1.1, 0.0, true, false},
      {"airborne_0_8_nm_ahead_kept", 450.0, 90.0, 0.8, 0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    setUser(kUserLat, kUserLon, 90.0, c.aglFt);
    LiveAc& a = activeAt(0, fromUser(c.courseDeg, c.distanceNm, c.asideFt));
    a.onGround = c.onGround ? 1 : 0;
    // The airborne case flies at the user's own 814 ft, so a difference in height cannot be what
    // spares it.
    a.altitude = c.onGround ? kGroundFt : kGroundFt + c.aglFt;
    // Facing the user, so that the flying-ahead test leaves it alone.
    a.heading = std::fmod(c.courseDeg + 180.0, 360.0) * kDeg;
    gf_removeAircraftInUserPath();
    EXPECT_EQ(a.status, c.removed ? AcStatus::RemovingFromSim : AcStatus::Active);
  }
}

// Aircraft 0 is nearest but still being created, aircraft 1 flies ahead and aircraft 2 stands on
// the heading line. One call takes one aircraft, and the first takes 1 although 2 is nearer.
TEST_F(CollisionTest, InUserPathRemovesAtMostOneActiveAircraftAndFallsBackToTheAheadTest) {
  setUser(kUserLat, kUserLon, 90.0, 300.0);
  activeAt(0, fromUser(90.0, 0.5));
  // Flying away from the user 2 nm ahead at the user's height: only the ahead test catches it.
  activeAt(1, fromUser(90.0, 2.0));
  activeAt(2, fromUser(90.0, 0.6));
  LiveAc& beingCreated = g_liveAcs[0];
  beingCreated.onGround = 1;
  beingCreated.status = AcStatus::Adding2Sim;
  LiveAc& flyingAhead = g_liveAcs[1];
  flyingAhead.altitude = kGroundFt + 300.0;
  flyingAhead.heading = 90.0 * kDeg;
  LiveAc& onLine = g_liveAcs[2];
  onLine.onGround = 1;
  onLine.altitude = kGroundFt;
  onLine.heading = 270.0 * kDeg;

  gf_removeAircraftInUserPath();
  EXPECT_EQ(removedLiveHexids(), (std::vector<std::uint32_t>{1}));
  // Aircraft 1 is already being removed and no longer counts, so this call reaches aircraft 2.
  gf_removeAircraftInUserPath();
  EXPECT_EQ(removedLiveHexids(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(beingCreated.status, AcStatus::Adding2Sim);
}

TEST_F(CollisionTest, UnderUserRemovesLiveGroundAircraftWithinTheSpans) {
  struct Case {
    const char* name;
    double distanceNm;  // user half span 0.01, the aircraft's 0.02: limit 0.0345 nm
    bool onGround;
    AcStatus status;
    bool removed;
  };
  // The limit is 1.15 x (0.01 + 0.02) = 0.0345 nm, and 0.033 and 0.036 lie on either side of it.
  // The last two cases are well inside at 0.01 nm, so only the ground flag or the status can spare
  // them.
  const Case cases[] = {
      {"within_the_spans", 0.033, true, AcStatus::Active, true},
      {"beyond_the_spans_kept", 0.036, true, AcStatus::Active, false},
      {"airborne_kept", 0.01, false, AcStatus::Active, false},
      {"being_created_kept", 0.01, true, AcStatus::Adding2Sim, false},
  };
  // Stored once for the whole table, as is the user's position from SetUp: the cases depend on
  // resetEngine leaving both alone.
  g_userHalfSpan.store(0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    LiveAc& a = activeAt(0, fromUser(45.0, c.distanceNm));
    a.profile.halfSpanNm = 0.02;
    a.onGround = c.onGround ? 1 : 0;
    a.status = c.status;
    gf_removeAircraftUnderUser();
    EXPECT_EQ(a.status == AcStatus::RemovingFromSim, c.removed);
  }
}

TEST_F(CollisionTest, UnderUserRemovesAStaticOnTheUsersStandOnlyAfterTheUserMoves) {
  g_userHalfSpan.store(0.01);
  // The user taxis onto the stand: the check remembers that position.
  gf_removeAircraftUnderUser();
  // Limit (0.01 + 0.01) x 1.1 = 0.022 nm; the static beyond it stays whatever the user does.
  staticAt(301, fromUser(0.0, 0.03), 0.01);
  // At 0.02 nm this one is inside the limit, so as long as it stays, it is the unmoved user that
  // protects it.
  staticAt(302, fromUser(180.0, 0.02), 0.01);
  const StaticAc& farther = g_staticAcs[0];
  const StaticAc& beside = g_staticAcs[1];
  gf_removeAircraftUnderUser();
  EXPECT_EQ(beside.status, AcStatus::Active) << "user parked and not moving";
  // 5e-9 degrees of latitude is about half a millimetre: the distances to the stands stay
  // practically the same, and only the question of whether the user moved is tested.
  setUser(kUserLat + 5e-9, kUserLon, 0.0, 0.0);
  gf_removeAircraftUnderUser();
  EXPECT_EQ(beside.status, AcStatus::Active) << "a move below 1e-8 degrees";
  // The latitude goes back while the longitude shifts by 2e-8 degrees, so this is a move whether
  // the check remembered the first position or the one just before.
  setUser(kUserLat, kUserLon + 2e-8, 0.0, 0.0);
  gf_removeAircraftUnderUser();
  EXPECT_EQ(beside.status, AcStatus::RemovingFromSim) << "the user moved";
  EXPECT_EQ(farther.status, AcStatus::Active);
}

TEST_F(CollisionTest, UnderUserALiveRemovalEndsTheCheckBeforeTheStatics) {
  g_userHalfSpan.store(0.01);
  // One degree of latitude is about 60 nm. Checking from there replaces whatever position an
  // earlier check remembered, so the return to the stand counts as a move.
  setUser(kUserLat + 1.0, kUserLon, 0.0, 0.0);
  gf_removeAircraftUnderUser();
  setUser(kUserLat, kUserLon, 0.0, 0.0);
  LiveAc& live = activeAt(0, fromUser(90.0, 0.01));
  live.onGround = 1;
  // At 0.01 nm this static is within its limit of 0.022 nm; it survives the first call only
  // because the live aircraft was removed in that call.
  StaticAc& stat = staticAt(301, fromUser(270.0, 0.01), 0.01);
  gf_removeAircraftUnderUser();
  EXPECT_EQ(live.status, AcStatus::RemovingFromSim);
  EXPECT_EQ(stat.status, AcStatus::Active);
  // The user has not moved since, but this position was never checked against the statics.
  gf_removeAircraftUnderUser();
  EXPECT_EQ(stat.status, AcStatus::RemovingFromSim);
}

TEST_F(CollisionTest, RemoveFarthestLiveNeedsMoreThanATenthOfAMileMore) {
  struct Case {
    const char* name;
    double distanceNm;
    std::vector<double> atNm;  // in vector order, north of the user
    std::optional<std::uint32_t> removed;
  };
  // The results fit a walk that starts at distanceNm and changes its pick only for an aircraft
  // more than 0.1 nm farther. From 1.0, 1.2 passes 1.1 and is picked, then 1.25 does not pass 1.3.
  // From -1.0 any aircraft passes, and of two equal distances the first stays.
  const std::vector<Case> cases = {
      {"1_05_and_1_2_removes_1_2", 1.0, {1.05, 1.2}, 1},
      {"1_2_then_1_25_removes_1_2", 1.0, {1.2, 1.25}, 0},
      {"none_beyond_the_margin", 1.0, {1.05, 1.08}, std::nullopt},
      {"negative_the_farthest", -1.0, {2.0, 5.0, 3.0}, 1},
      {"negative_equal_distances_the_first", -1.0, {4.0, 4.0}, 0},
      {"no_aircraft", -1.0, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngine();
    // A minute of latitude is about one nautical mile, so 1.2 nm is 1.2 / 60 = 0.02 degrees north.
    for (std::uint32_t i = 0; i < c.atNm.size(); ++i) activeAt(i, {kUserLat + c.atNm[i] / 60.0, kUserLon});
    // The function returns true when it removed nothing, hence the negation.
    EXPECT_EQ(gf_removeFarthestLive(c.distanceNm), !c.removed.has_value());
    const std::vector<std::uint32_t> expected = c.removed ? std::vector<std::uint32_t>{*c.removed} : std::vector<std::uint32_t>{};
    EXPECT_EQ(removedLiveHexids(), expected);
  }
}

// Adds a window with the callsign list and the Block and Unblock buttons, so that a test can
// compare the records' values with what the controls show.
class CallsignListTest : public CollisionTest {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    CollisionTest::SetUp();
    ASSERT_TRUE(window_.open());
    ASSERT_NE(window_.add(CALLSIGN_2_OBJECTID, L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 375, 254, 100, 300), nullptr);
    ASSERT_NE(window_.add(g_blockButton, L"button", BS_PUSHBUTTON, 300, 254, 60, 20), nullptr);
    ASSERT_NE(window_.add(g_unblockButton, L"button", BS_PUSHBUTTON, 200, 254, 60, 20), nullptr);
  }
  void TearDown() override {
    window_.close();
    // The records outlive the window. One empty item and an empty value are also what
    // gf_clearCallsignSelection leaves.
    g_callsignItems.setItems({std::string()});
    CALLSIGN_2_OBJECTID.setValue(std::string());
    {
      // csOidAnswer is read and written under displayMutex; the block lets go of it before the
      // base class tears down.
      std::lock_guard lock(g_mainWindow.displayMutex);
      g_mainWindow.csOidAnswer.clear();
    }
    CollisionTest::TearDown();
  }

  static platform::ControlState state(const ParamControl& record) { return platform::controlState(record.controlId()); }

  SettingsWindow window_;
};

TEST_F(CallsignListTest, FillListsActiveUnparkedCallsignsSortedAndSelectsTheFirst) {
  struct Row {
    const char* callsign;
    AcStatus status;
    AcPhase phase;
  };
  // KLM3 is parked and AFR4 is still being created, so three callsigns remain; DLH2 comes first
  // here to show that the list is sorted and not in order of adding.
  const Row rows[] = {
      {"DLH2", AcStatus::Active, AcPhase::Taxi},       {"BAW1", AcStatus::Active, AcPhase::Flying},
      {"KLM3", AcStatus::Active, AcPhase::Parked},     {"AFR4", AcStatus::Adding2Sim, AcPhase::Flying},
      {"Baw5", AcStatus::Active, AcPhase::PushingBack},
  };
  std::uint32_t n = 0;
  for (const Row& r : rows) {
    LiveAc& a = activeAt(n++, {kUserLat, kUserLon});
    gf_setLiveCallsign(a, r.callsign);
    a.status = r.status;
    a.phase = r.phase;
  }
  // Block must end up as the opposite of Unblock. The second pass fills a list that is already
  // full, so it also shows that items are replaced and not appended.
  for (const bool unblockEnabled : {false, true}) {
    SCOPED_TRACE(unblockEnabled ? "unblock_enabled" : "unblock_disabled");
    g_unblockButton.setEnabled(unblockEnabled);
    EXPECT_TRUE(gf_fillCallsignCombo());
    EXPECT_EQ(g_callsignItems.items(), (std::vector<std::string>{"BAW1", "Baw5", "DLH2"}));
    EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "BAW1");
    EXPECT_EQ(state(CALLSIGN_2_OBJECTID).items, (std::vector<std::wstring>{L"BAW1", L"Baw5", L"DLH2"}));
    EXPECT_EQ(state(CALLSIGN_2_OBJECTID).selection, 0);
    EXPECT_TRUE(state(CALLSIGN_2_OBJECTID).enabled);
    EXPECT_EQ(state(g_blockButton).enabled, !unblockEnabled);
  }
}

TEST_F(CallsignListTest, FillWithoutCandidatesAndClearDisableTheListAndBlock) {
  // Both are enabled first, so the disabled state checked below must come from the fill.
  CALLSIGN_2_OBJECTID.enable();
  g_blockButton.enable();
  LiveAc& parked = activeAt(0, {kUserLat, kUserLon});
  parked.phase = AcPhase::Parked;
  EXPECT_FALSE(gf_fillCallsignCombo());
  EXPECT_TRUE(g_callsignItems.items().empty());
  EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "");
  EXPECT_FALSE(state(CALLSIGN_2_OBJECTID).enabled);
  EXPECT_FALSE(state(g_blockButton).enabled);

  // The same aircraft now qualifies, which gives the clearing something to clear.
  parked.phase = AcPhase::Taxi;
  ASSERT_TRUE(gf_fillCallsignCombo());
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.csOidAnswer = "= 101";
  }
  gf_clearCallsignSelection();
  // Clearing leaves one empty item, whereas a fill without candidates leaves no items at all.
  EXPECT_EQ(g_callsignItems.items(), (std::vector<std::string>{""}));
  EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "");
  EXPECT_EQ(state(CALLSIGN_2_OBJECTID).items, (std::vector<std::wstring>{L""}));
  EXPECT_FALSE(state(CALLSIGN_2_OBJECTID).enabled);
  EXPECT_FALSE(state(g_blockButton).enabled);
  std::lock_guard lock(g_mainWindow.displayMutex);
  EXPECT_EQ(g_mainWindow.csOidAnswer, "");
}

// "= object id" and Block must not keep naming an aircraft that has gone.
TEST_F(CallsignListTest, RemovingTheFollowedAircraftClearsTheSelection) {
  struct Row {
    const char* name;
    std::uint32_t removed;  // which of the two
    bool cleared;
  };
  const Row rows[] = {{"the_followed_one", 0, true}, {"another_one", 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    resetEngine();
    const char* const callsigns[] = {"BAW1", "DLH2"};
    for (std::uint32_t n = 0; n < 2; ++n) {
      LiveAc& a = activeAt(n, {kUserLat, kUserLon});
      gf_setLiveCallsign(a, callsigns[n]);
      a.phase = AcPhase::Taxi;
    }
    // Looked up by hexid once both have been added. Their object ids are 100 and 101.
    LiveAc& followed = *gf_findLiveAc(kFirstHexid);
    LiveAc& other = *gf_findLiveAc(kFirstHexid + 1);
    // With Unblock disabled the fill enables Block, so a Block found disabled later is the work of
    // the removal.
    g_unblockButton.setEnabled(false);
    ASSERT_TRUE(gf_fillCallsignCombo());
    // BAW1 sorts first, so the fill has selected the same aircraft that is followed here.
    g_followedObjectId = followed.objectId;
    {
      std::lock_guard lock(g_mainWindow.displayMutex);
      g_mainWindow.csOidAnswer = "= 100";
    }
    removeAircraftFromSim(r.removed == 0 ? followed : other);
    // An id of 0 means that no aircraft is followed.
    EXPECT_EQ(g_followedObjectId, r.cleared ? 0U : 100U);
    EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), r.cleared ? "" : "BAW1");
    EXPECT_EQ(state(CALLSIGN_2_OBJECTID).enabled, !r.cleared);
    EXPECT_EQ(state(g_blockButton).enabled, !r.cleared);
    std::lock_guard lock(g_mainWindow.displayMutex);
    EXPECT_EQ(g_mainWindow.csOidAnswer, r.cleared ? "" : "= 100");
  }
}

TEST_F(CollisionTest, ObjectIdListHasOneLinePerActiveLiveAircraft) {
  struct Row {
    const char* callsign;
    const char* registration;
    const char* airline;
    std::uint32_t objectId;
    AcStatus status;
    AcPhase phase;
    bool onGround;
  };
  // The line break and the semicolon in the second row would split a line or a field, so the file
  // must show them as underscores. The third row is still being created and gets no line.
  const Row rows[] = {
      {"DLH4711", "D-AIBA", "DLH", 1234, AcStatus::Active, AcPhase::Flying, false},
      {"N12\n3", "N1;23", "", 255, AcStatus::Active, AcPhase::Parked, true},
      {"AFR1", "F-GKXA", "AFR", 300, AcStatus::Adding2Sim, AcPhase::Birth, false},
  };
  struct Generation {
    const char* name;
    bool msfs2020;
    std::vector<std::string> expected;
  };
  // Only the object id changes its form: 1234 is 4d2 and 255 is ff in hexadecimal. The last field
  // is empty unless the aircraft is parked.
  const Generation generations[] = {
      {"decimal_ids_on_2020", true, {"1234;DLH4711;D-AIBA;DLH;B738;AIR;", "255;N12_3;N1_23;;B738;GND;PARKED"}},
      {"hex_ids_on_2024", false, {"4d2;DLH4711;D-AIBA;DLH;B738;AIR;", "ff;N12_3;N1_23;;B738;GND;PARKED"}},
  };
  std::uint32_t n = 0;
  for (const Row& r : rows) {
    LiveAc& a = activeAt(n++, {kUserLat, kUserLon});
    gf_setLiveCallsign(a, r.callsign);
    gf_setLiveObjectId(a, r.objectId);
    a.profile.flight.registration = r.registration;
    // Index 0 stands for no airline and gives an empty field.
    a.profile.flight.key.airlineIdx = *r.airline != 0 ? gf_internAirlineCode(r.airline) : 0;
    a.status = r.status;
    a.phase = r.phase;
    a.onGround = r.onGround ? 1 : 0;
  }
  // The writer does not create this folder itself; the test of the failed write depends on that.
  std::filesystem::create_directories(g_pathOutputInfo.path());
  // The flag is a global, so it is put back after the loop; the checks in between are EXPECTs,
  // which do not leave the test early.
  const bool generationBefore = g_isMsfs2020.load();
  for (const Generation& g : generations) {
    SCOPED_TRACE(g.name);
    g_isMsfs2020.store(g.msfs2020);
    gf_writeObjectIdList();
    std::string expected;
    for (const std::string& line : g.expected) expected += line + "\n";
    EXPECT_EQ(readFile(g_pathObjectIdList), expected);
  }
  g_isMsfs2020.store(generationBefore);
  EXPECT_FALSE(std::filesystem::exists(g_pathObjectIdList.path().string() + ".tmp"));

  resetEngine();
  gf_writeObjectIdList();
  EXPECT_EQ(readFile(g_pathObjectIdList), "") << "no active aircraft: an empty file";
}

TEST_F(CollisionTest, ObjectIdListThatCannotBeWrittenIsLogged) {
  // Opened before the write, so that the failure message lands in the log that logText reads.
  gf_openLog();
  activeAt(0, {kUserLat, kUserLon});
  // No info folder to write into.
  std::filesystem::create_directories("output");
  gf_writeObjectIdList();
  EXPECT_FALSE(std::filesystem::exists(g_pathObjectIdList));
  EXPECT_NE(logText().find("Failed to write " + g_pathObjectIdList.path().string()), std::string::npos);
}

}  // namespace
}  // namespace qor::test
