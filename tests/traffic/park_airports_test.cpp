// The park-airport list, its file and the choice of the park airport for the user's position.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "refdata/airports_list.h"
#include "shell/main_window.h"
#include "shell/window_proc.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/stands_live.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// One row of the short airport list the fixture installs in place of the real one, in degrees and
// feet. Several tests repeat these numbers as literals, such as 49.01 / 2.55 for LFPG or the
// elevation -11.0 for EHAM, so a changed row has to be changed there as well.
struct Known {
  const char* icao;
  double lat;
  double lon;
  float altitudeFt;
};
// Sorted by code, as the list is.
constexpr Known kKnown[] = {
    {"EDDF", 50.03, 8.57, 364.0F},
    {"EHAM", 52.31, 4.76, -11.0F},
    {"LFPG", 49.01, 2.55, 392.0F},
};

// The park-airport code works on process-wide globals, so the fixture swaps in its own airport
// list and settings before a test and puts the old ones back after it. A test that writes a
// further global has to reset it itself or add it to TearDown.
class ParkAirportsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gf_openLog();
    saved_ = std::move(g_supportedAirports);
    savedCodes_ = std::move(g_supportedAirportCodes);
    // A moved-from container is valid but its content is unspecified, so both are cleared before
    // they are filled.
    g_supportedAirports.clear();
    g_supportedAirportCodes.clear();
    for (const Known& k : kKnown) {
      SupportedAirport a;
      a.icao = IcaoCode(k.icao);
      a.iata = IataCode("XXX");
      a.latitude = k.lat;
      a.longitude = k.lon;
      a.altitude = k.altitudeFt;
      g_supportedAirports.push_back(a);
      // The list and the code set are filled in the same pass so that both name the same airports.
      g_supportedAirportCodes.insert(a.icao);
    }
    fs::create_directories("airports");
    range_ = AIRP_RANGE.value();
    height_ = AIRP_HEIGHT.value();
    destination_ = DESTINATION.value();
    // A destination that is set stops the sorting by distance, so one left over from outside must
    // not reach a test.
    DESTINATION.setValue("");
  }
  void TearDown() override {
    gf_resetParkAirport();
    g_parkAirports.clear();
    g_parkAirportPending = false;
    g_distanceRefPos = LatLon{};
    g_userOnGround.store(false);
    g_userOnGroundKnown.store(false);
    gf_setUserAircraft(UserAircraftState{});
    AIRP_RANGE.setValue(range_);
    AIRP_HEIGHT.setValue(height_);
    DESTINATION.setValue(destination_);
    {
      // The status text is guarded by its mutex; the block releases the lock before the rest of
      // the teardown.
      std::lock_guard lock(g_mainWindow.statusMutex);
      g_mainWindow.statusText.clear();
    }
    g_supportedAirports = std::move(saved_);
    g_supportedAirportCodes = std::move(savedCodes_);
    TempDirTest::TearDown();
  }

  // Flattens the list to code and stand in list order, so that one comparison covers order,
  // repeats and stands. Position and distance are left out.
  static std::vector<std::pair<std::string, std::string>> entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ParkAirport& p : g_parkAirports) out.emplace_back(p.icao.text(), p.reservedStand);
    return out;
  }
  // Puts one of the kKnown airports at the front with distance 0.0. The code must be in kKnown,
  // because the row found is dereferenced without a check. Repeated calls build the list
  // backwards: EHAM, EDDF, LFPG gives LFPG, EDDF, EHAM.
  static void setFront(const char* icao, std::string stand) {
    const Known* k = nullptr;
    for (const Known& row : kKnown)
      if (std::string_view(row.icao) == icao) k = &row;
    g_parkAirports.push_front(ParkAirport{std::move(stand), k->lat, k->lon, 0.0, IcaoCode(icao)});
  }
  // Altitude is set to the height above ground, as over terrain at sea level. Ground speed keeps
  // its default and the on-ground flags are not touched.
  static void flyAt(LatLon position, double aboveGroundFt) {
    UserAircraftState state;
    state.latitude = position.lat;
    state.longitude = position.lon;
    state.altAboveGround = aboveGroundFt;
    state.altitude = aboveGroundFt;
    gf_setUserAircraft(state);
  }

 private:
  std::vector<SupportedAirport> saved_;
  std::unordered_set<IcaoCode> savedCodes_;
  std::int32_t range_ = 0;
  std::int32_t height_ = 0;
  std::string destination_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// A false result does not mean an empty list. "EHAM " with its blank ends the reading, so LFPG
// stays while EDDF and the thirdparty folder are not reached; ZZZZ also gives false, yet the EHAM
// after it is read. Repeats are found by the code as written: a second EHAM is skipped even with
// another stand, but eham and EHAM both stay.
TEST_F(ParkAirportsTest, ReadsTheListFileAndTheThirdpartyFolder) {
  struct Row {
    const char* name;
    const char* file;  // null: no list file
    // Names of files to create. Their content is a mere "x", since the airport code comes from the
    // name: EHAM.xml and EHAM.txt give one entry, and readme.txt fails as a code.
    std::vector<const char*> thirdparty;
    bool ok;
    Entries expected;
    const char* logged;
  };
  const Row rows[] = {
      {"both letter cases accepted", "eham\nEHAM\n", {}, true, {{"EHAM", ""}, {"EHAM", ""}}, "2 park airports read"},
      {"trailing blank aborts", "LFPG\nEHAM \nEDDF\n", {"EDDF.xml"}, false, {{"LFPG", ""}},
       "lf_readMyParkAirports: FixedCode: invalid string"},
      {"three fields skipped", "EHAM,A1,B2\nLFPG\n", {}, true, {{"LFPG", ""}}, "EHAM,A1,B2 wrong syntax, skipped"},
      {"trailing comma: no stand", "EHAM,\n", {}, true, {{"EHAM", ""}}, "1 park airport read"},
      {"stand kept as written", "EHAM, D7\r\n", {}, true, {{"EHAM", " D7"}}, "1 park airport read"},
      {"same text twice skipped", "EHAM,A1\nEHAM,B2\n", {}, true, {{"EHAM", "A1"}}, "EHAM double, skipped"},
      {"unknown airport, later lines read", "ZZZZ\nEHAM\n", {}, false, {{"EHAM", ""}}, "airport ZZZZ is unknown"},
      {"thirdparty xml and txt: one entry", nullptr, {"EHAM.xml", "EHAM.txt"}, true, {{"EHAM", ""}},
       "my_park_airports.txt not found"},
      {"thirdparty after the file, no repeat", "EHAM\n", {"LFPG.xml", "EHAM.xml"}, true, {{"EHAM", ""}, {"LFPG", ""}},
       "1 park airport read"},
      {"thirdparty readme aborts", "", {"EDDF.xml", "readme.txt"}, false, {{"EDDF", ""}}, "FixedCode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Files of the row before would add entries, so the folder is built anew for each row.
    fs::remove_all("airports");
    fs::create_directories("airports/my_thirdparty");
    // Null leaves the list file missing, whereas an empty text creates an empty file.
    if (row.file != nullptr) writeFile("airports/my_park_airports.txt", row.file);
    for (const char* name : row.thirdparty) writeFile(fs::path("airports/my_thirdparty") / name, "x");
    // Opened anew for each row, because the search below accepts its text anywhere in the log.
    gf_openLog();
    // The list is not cleared between rows, so the exact comparison below also requires the reader
    // to drop the old entries itself.
    EXPECT_EQ(lf_readMyParkAirports(), row.ok);
    EXPECT_EQ(entries(), row.expected);
    EXPECT_NE(logText().find(row.logged), std::string::npos) << logText();
  }
}

// The writer merges the front entry into the lines already in the file, sorts them and drops
// repeats: LFPG twice plus a new EHAM becomes EHAM, LFPG.
TEST_F(ParkAirportsTest, WritesTheFrontEntrySortedThroughATemporaryFile) {
  struct Row {
    const char* name;
    const char* before;  // null: no file
    const char* icao;
    const char* stand;
    const char* after;
    const char* logged;
  };
  // A stand that would break the line format is left out while its airport is still written.
  // "EHAM,A,1" would have three fields, which the reader skips, and a line break would split the
  // entry in two.
  const Row rows[] = {
      {"stand replaced, lines sorted", "LFPG\nEHAM,A1\n", "EHAM", "D7", "EHAM,D7\nLFPG\n",
       "my_park_airports.txt:EHAM,D7 updated stand"},
      {"unchanged line rewritten", "EHAM,D7\n", "EHAM", "D7", "EHAM,D7\n", "EHAM,D7 updated stand"},
      {"missing file created", nullptr, "EHAM", "D7", "EHAM,D7\n", "my_park_airports.txt created with EHAM,D7"},
      {"new entry added", "LFPG\nLFPG\n", "EHAM", "", "EHAM\nLFPG\n", "my_park_airports.txt:EHAM new entry"},
      {"comma in the stand not written", "LFPG\n", "EHAM", "A,1", "EHAM\nLFPG\n", "holds a comma"},
      {"line break in the stand not written", "LFPG\n", "EHAM", "A\n1", "EHAM\nLFPG\n", "holds a comma"},
      {"control character not written", "LFPG\n", "EHAM", "A\t1", "EHAM\nLFPG\n", "holds a comma"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove("airports/my_park_airports.txt");
    if (row.before != nullptr) writeFile("airports/my_park_airports.txt", row.before);
    // With only the front entry in memory, an LFPG in the result can come from nowhere but the
    // file.
    g_parkAirports.clear();
    setFront(row.icao, row.stand);
    gf_openLog();
    gf_writeMyParkAirports();
    EXPECT_EQ(readFile("airports/my_park_airports.txt"), row.after);
    EXPECT_FALSE(fs::exists("airports/my_park_airports.txt.tmp"));
    EXPECT_NE(logText().find(row.logged), std::string::npos) << logText();
  }
}

// A full disk while the list is rewritten keeps the list before it.
TEST_F(ParkAirportsTest, AFullDiskKeepsTheListAsItWas) {
  if (test::onWindows()) GTEST_SKIP() << "Windows has no per-process file-size limit to fill the disk with";
  constexpr std::uint64_t kRoom = 2048;  // above the fresh log, below the list
  std::string before;
  // Ten lines of 8 bytes, 90 of 9 and 300 of 10 make 3890 bytes, well above kRoom, so the
  // rewritten list cannot fit.
  for (int i = 0; i < 400; ++i) before += fmt::format("E{:03},A{}\n", i, i);
  writeFile("airports/my_park_airports.txt", before);
  g_parkAirports.clear();
  setFront("EHAM", "D7");
  gf_openLog();
  {
    // The limit object lives only for the write; the checks run after it is gone.
    const FileSizeLimit fullDisk(kRoom);
    gf_writeMyParkAirports();
  }
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
  EXPECT_TRUE(readFile("airports/my_park_airports.txt") == before);
  EXPECT_FALSE(fs::exists("airports/my_park_airports.txt.tmp"));
  EXPECT_NE(logText().find("==> my_park_airports.txt could not be written"), std::string::npos) << logText();
}

TEST_F(ParkAirportsTest, AListThatCannotBeReadIsLeftAlone) {
  // A folder where the file should be stands for any file that exists but does not read.
  fs::create_directories("airports/my_park_airports.txt/keep");
  setFront("EHAM", "D7");
  gf_writeMyParkAirports();
  // The inner folder shows that the path was neither removed nor replaced.
  EXPECT_TRUE(fs::is_directory("airports/my_park_airports.txt/keep"));
  EXPECT_NE(logText().find("my_park_airports.txt cannot be read, left as it is"), std::string::npos);
}

// The latitude north of the airport where the distance just reaches rangeNm.
double latitudeAtRange(const Known& airport, double rangeNm) {
  // Bisection between a latitude within range and one beyond it. A degree of latitude is about 60
  // nm, so the start value of out suits ranges below that. For 10 nm the first middle, half a
  // degree or about 30 nm, moves out; an eighth of a degree, about 7.5 nm, is the first to move
  // in.
  double in = airport.lat;
  double out = airport.lat + 1.0;
  // Ends once no double lies between the two; the count is only a cap.
  for (int i = 0; i < 200 && std::nextafter(in, out) != out; ++i) {
    const double mid = (in + out) / 2.0;
    (gf_distanceNm({mid, airport.lon}, {airport.lat, airport.lon}) <= rangeNm ? in : out) = mid;
  }
  // The last latitude still in range, so its next double to the north is already beyond.
  return in;
}

// Both limits are inclusive. The rows step over each one separately: one double further north for
// the range, 2000.5 ft instead of 2000 for the height.
TEST_F(ParkAirportsTest, InTheAirTheFrontEntryIsChosenWithinRangeAndHeight) {
  AIRP_RANGE.setValue(10);
  AIRP_HEIGHT.setValue(2000);
  const Known& eham = kKnown[1];
  const double edgeLat = latitudeAtRange(eham, 10.0);
  struct Row {
    const char* name;
    double lat;
    double aboveGroundFt;
    bool chosen;
  };
  const Row rows[] = {
      {"at range and height", edgeLat, 2000.0, true},
      {"just beyond range", std::nextafter(edgeLat, 90.0), 2000.0, false},
      {"just above height", edgeLat, 2000.5, false},
      {"over the field", eham.lat, 0.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this a choice made in the row before would still stand when no airport is to be
    // chosen.
    gf_resetParkAirport();
    g_parkAirportPending = false;
    g_parkAirports.clear();
    setFront("EHAM", "");
    flyAt({row.lat, eham.lon}, row.aboveGroundFt);
    gf_parkAirportAtUser({row.lat, eham.lon}, true);
    // The four results must agree: airport set, file reading pending, reader informed and
    // collecting switched on, or none of them.
    EXPECT_EQ(g_parkAirport.icao == IcaoCode("EHAM"), row.chosen);
    EXPECT_EQ(g_parkAirportPending, row.chosen);
    EXPECT_EQ(g_trafficReader.parkAirport().has_value(), row.chosen);
    EXPECT_EQ(g_trafficReader.collect.load(), row.chosen);
    // TearDown does not store this flag, so it is switched off here for the next row and the next
    // test.
    g_trafficReader.collect.store(false);
  }
}

TEST_F(ParkAirportsTest, TheReaderSeesTheListElevationUntilTheFileAndNothingAfterTheReset) {
  ASSERT_TRUE(gf_setParkAirport(IcaoCode("EHAM")));
  ASSERT_TRUE(g_trafficReader.parkAirport().has_value());
  EXPECT_EQ(g_trafficReader.parkAirport()->listElevationFt, -11.0);
  EXPECT_EQ(g_trafficReader.parkAirport()->position.lat, 52.31);
  {
    // The display text is read under its mutex, and the block ends before the reset so that the
    // reset runs without the lock held.
    std::lock_guard lock(g_mainWindow.displayMutex);
    EXPECT_EQ(g_mainWindow.parkAirportText, "EHAM");
  }
  gf_resetParkAirport();
  EXPECT_FALSE(g_trafficReader.parkAirport().has_value());
  // No reference is NaN rather than 0, which would be a valid elevation. NaN is unequal even to
  // itself, hence isnan.
  EXPECT_TRUE(std::isnan(g_trafficReader.referenceElevationFt.load()));
  EXPECT_TRUE(g_parkAirport.icao.empty());
}

TEST_F(ParkAirportsTest, AParkAirportWithoutAFileIsResetAtTheNextStep) {
  ASSERT_TRUE(gf_setParkAirport(IcaoCode("EHAM")));
  // Set by hand in place of gf_parkAirportAtUser, which sets it when it chooses an airport.
  g_parkAirportPending = true;
  gf_staticParkingStep(false);
  EXPECT_FALSE(g_parkAirportPending);
  EXPECT_TRUE(g_parkAirport.icao.empty());
  EXPECT_FALSE(g_trafficReader.parkAirport().has_value());
  EXPECT_NE(logText().find("lf_readParkedFile EHAM not found"), std::string::npos);
}

// A restart inside the process between the choice and the reading of the file starts with no airport pending.
TEST_F(ParkAirportsTest, AResetBeforeTheFileIsReadLeavesNothingPending) {
  AIRP_RANGE.setValue(10);
  AIRP_HEIGHT.setValue(2000);
  setFront("EHAM", "");
  const Known& eham = kKnown[1];
  flyAt({eham.lat, eham.lon}, 0.0);
  gf_parkAirportAtUser({eham.lat, eham.lon}, false);
  ASSERT_TRUE(g_parkAirportPending);
  ASSERT_TRUE(g_staticUpdateRunning.load());

  gf_resetTraffic();
  EXPECT_FALSE(g_parkAirportPending);
  EXPECT_FALSE(g_staticUpdateRunning.load());
  gf_setUserAircraft(UserAircraftState{});  // the new run knows no position yet
  gf_staticParkingStep(false);
  // An airport still pending would make the step look for its file and log "not found", as in the
  // test before.
  EXPECT_EQ(logText().find("not found"), std::string::npos) << logText();
  EXPECT_TRUE(g_parkAirport.icao.empty());
  g_trafficReader.collect.store(false);
}

TEST_F(ParkAirportsTest, TheListIsSortedByDistanceUnlessADestinationIsSet) {
  const LatLon nearLfpg{49.0, 2.5};
  const LatLon nearEham{52.3, 4.7};
  struct Row {
    const char* name;
    const char* destination;
    std::vector<LatLon> positions;
    std::vector<std::string> order;
  };
  // From nearEham, EDDF is roughly 200 nm away and LFPG 214, so the second position has to turn
  // the list round. In the destination row a sort from nearLfpg would put EHAM, about 216 nm,
  // before EDDF at about 244; the order expected is the one the entries were added in.
  const Row rows[] = {
      {"nearest first", "", {nearLfpg, nearEham}, {"EHAM", "EDDF", "LFPG"}},
      {"destination keeps the order", "LFPG", {nearEham, nearLfpg}, {"LFPG", "EDDF", "EHAM"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DESTINATION.setValue(row.destination);
    // Cleared so that the first position of a row counts as a new one; an unchanged position does
    // not sort again.
    g_distanceRefPos = LatLon{};
    g_parkAirports.clear();
    setFront("EHAM", "");
    setFront("EDDF", "");
    setFront("LFPG", "");
    for (const LatLon& p : row.positions) gf_updateParkAirportDistances(p);
    std::vector<std::string> order;
    for (const ParkAirport& p : g_parkAirports) order.push_back(p.icao.text());
    EXPECT_EQ(order, row.order);
  }
}

TEST_F(ParkAirportsTest, AnUnchangedPositionRefreshesOnlyTheFrontDistance) {
  setFront("EHAM", "");
  setFront("LFPG", "");
  const LatLon user{49.0, 2.5};
  gf_updateParkAirportDistances(user);
  // No distance is negative, so -1.0 marks the entries the second call leaves alone.
  for (ParkAirport& p : g_parkAirports) p.distanceNm = -1.0;
  gf_updateParkAirportDistances(user);
  EXPECT_NEAR(g_parkAirports.front().distanceNm, gf_distanceNm(user, {49.01, 2.55}), 1e-9);
  EXPECT_EQ(g_parkAirports.back().distanceNm, -1.0);
}

// The park airport need not be the front entry. The height limit is inclusive: 3000 ft stays in
// sight, 3001 does not.
TEST_F(ParkAirportsTest, TheParkAirportIsLeftOutOfSightOrForANearerFrontEntry) {
  AIRP_RANGE.setValue(30);
  AIRP_HEIGHT.setValue(3000);
  const LatLon overEham{52.31, 4.76};
  struct Row {
    const char* name;
    const char* front;
    double aboveGroundFt;
    bool left;
    bool storedAtZero;  // as a new destination or a re-read entry is while DESTINATION is set
  };
  const Row rows[] = {
      {"in sight", "EHAM", 3000.0, false, false},
      {"above the height", "EHAM", 3001.0, true, false},
      {"a farther front entry", "LFPG", 1000.0, false, false},
      {"a farther front entry stored at 0 nm", "LFPG", 1000.0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_parkAirports.clear();
    setFront(row.front, "");
    // setFront stores 0.0, and the last row keeps it. LFPG at 0 nm must not count as nearer than
    // EHAM, which lies right under the user.
    if (!row.storedAtZero)
      g_parkAirports.front().distanceNm = gf_distanceNm(overEham, {g_parkAirports.front().lat, g_parkAirports.front().lon});
    ASSERT_TRUE(gf_setParkAirport(IcaoCode("EHAM")));
    flyAt(overEham, row.aboveGroundFt);
    gf_parkAirportOutOfSight(overEham);
    EXPECT_EQ(g_parkAirport.icao.empty(), row.left);
    EXPECT_EQ(g_trafficReader.parkAirport().has_value(), !row.left);
  }
}

// Memory and file are ordered differently: a destination moves or is added to the front of the
// list, while the file stays sorted by code. After EDDF the list is EDDF, LFPG, EHAM and the file
// EDDF, EHAM, LFPG.
TEST_F(ParkAirportsTest, ANewDestinationComesFirstAndOnlyANewOneIsWritten) {
  writeFile("airports/my_park_airports.txt", "EHAM\nLFPG\n");
  ASSERT_TRUE(lf_readMyParkAirports());
  gf_destinationChanged(IcaoCode("LFPG"), {49.01, 2.55});
  EXPECT_EQ(entries(), (Entries{{"LFPG", ""}, {"EHAM", ""}}));
  EXPECT_EQ(readFile("airports/my_park_airports.txt"), "EHAM\nLFPG\n");
  gf_destinationChanged(IcaoCode("EDDF"), {50.03, 8.57});
  EXPECT_EQ(entries(), (Entries{{"EDDF", ""}, {"LFPG", ""}, {"EHAM", ""}}));
  EXPECT_EQ(readFile("airports/my_park_airports.txt"), "EDDF\nEHAM\nLFPG\n");
}

// A stand is stored only when the ground state is known, the speed is at most 2 kt, a stand is
// within reach and the front entry is the airport being left. Otherwise the file keeps A1.
TEST_F(ParkAirportsTest, TheLeaveStoresTheStandTheUserStandsStillOn) {
  const LatLon d7{52.3100, 4.7600};
  // A hundredth of a degree north of D7, about 0.6 nm.
  const LatLon apron{52.3200, 4.7600};  // no stand within reach
  struct Row {
    const char* name;
    const char* front;
    LatLon user;
    double groundSpeedKt;
    bool groundKnown;
    const char* after;
  };
  const Row rows[] = {
      {"standing on D7", "EHAM", d7, 0.0, true, "EHAM,D7\nLFPG\n"},
      {"rolling at 2 kt", "EHAM", d7, 2.0, true, "EHAM,D7\nLFPG\n"},
      {"rolling faster", "EHAM", d7, 2.5, true, "EHAM,A1\nLFPG\n"},
      {"ground not known", "EHAM", d7, 0.0, false, "EHAM,A1\nLFPG\n"},
      {"on no stand", "EHAM", apron, 0.0, true, "EHAM,A1\nLFPG\n"},
      {"front is another airport", "LFPG", d7, 0.0, true, "EHAM,A1\nLFPG\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile("airports/my_park_airports.txt", "EHAM,A1\nLFPG\n");
    g_parkAirports.clear();
    // Compared through std::string, since == on two char pointers would compare addresses. A1
    // matches the file, so a changed line can only come from the leave.
    setFront(row.front, row.front == std::string("EHAM") ? "A1" : "");
    ASSERT_TRUE(gf_setParkAirport(IcaoCode("EHAM")));
    // The stand is put straight into memory, so no airport file is needed.
    g_stands.emplace_back("D7", std::vector<StandOption>{}, d7.lat, d7.lon, 1.0, 20.0, 0, 0, 0);
    gf_forgetUserStand();
    g_userOnGround.store(true);
    g_userOnGroundKnown.store(row.groundKnown);
    UserAircraftState state;
    state.latitude = row.user.lat;
    state.longitude = row.user.lon;
    state.groundVelocity = row.groundSpeedKt;
    gf_setUserAircraft(state);
    gf_leaveParkAirport();
    EXPECT_EQ(readFile("airports/my_park_airports.txt"), row.after);
    // The airport and its stands are dropped in every row, whether or not a stand was stored.
    EXPECT_TRUE(g_parkAirport.icao.empty());
    EXPECT_TRUE(g_stands.empty());
  }
}

}  // namespace
}  // namespace qor::test
