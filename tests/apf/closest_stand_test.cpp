// The nearest stand of an airport's file, and the closest-airport search through the installed hook.
#include "apf/closest_stand.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf/airport_scan.h"
#include "apf_fixture.h"
#include "refdata/airports_list.h"
#include "refdata/publisher.h"
#include "support/env_guard.h"

namespace qor {
namespace {

using ::testing::HasSubstr;

const IcaoCode kEddf("EDDF");
// Relative to the working folder of the test. When this file is missing, the search turns to the
// stock file.
constexpr const char* kLocal = "airports/my_thirdparty/EDDF.xml";

class ClosestStandTest : public test::ApfTest {
 protected:
  // Both hooks are global to the process. Left installed, they would change the results of later
  // tests that expect the search without them.
  void TearDown() override {
    gf_setClosestStandLookup(nullptr);
    gf_setScanLogWriter(nullptr);
    ApfTest::TearDown();
  }
  // Writes an airport file with a fixed altitude and the given stand elements, taken over as raw
  // XML. An empty string gives a file without stands.
  static void writeStands(const std::string& stands, const char* file = kLocal) {
    test::ApfDoc doc;
    doc.params = {{"altitude", "364"}};
    doc.stands = stands;
    test::writeFile(file, doc.text());
  }
};

struct NearestRow {
  const char* name;
  std::string stands;
  LatLon position;
  double distanceNm;  // 100.0: nothing found
  // "kept" is the value set before the call: it stays when no stand is found.
  const char* standId;
};

// Distances are in nautical miles, 60 to a degree: stand B, half a degree away, is at 30. The
// limit of 100 is exclusive and is also the answer for "nothing found", so a stand at exactly 100
// does not count. Of two equal distances the first in the file wins.
TEST_F(ClosestStandTest, NearestStandOfTheFile) {
  const NearestRow rows[] = {
      {"nearest of three", test::apfStand("A", 0.0, 1.0) + test::apfStand("B", 0.0, 0.5) + test::apfStand("C", 0.0, 2.0),
       {0.0, 0.0}, 30.0, "B"},
      {"equal distance: the earlier", test::apfStand("E1", 0.5, 0.0) + test::apfStand("E2", -0.5, 0.0), {0.0, 0.0}, 30.0, "E1"},
      {"99.9 nm is found", test::apfStand("F", 99.9 / 60.0, 0.0), {0.0, 0.0}, 99.9, "F"},
      {"100.0 nm is not", test::apfStand("G", 100.0 / 60.0, 0.0), {0.0, 0.0}, 100.0, "kept"},
      // A stand without position lies at 0/0, far from Frankfurt.
      {"stand without position", "<parkpos id=\"Z\"/>" + test::apfStand("A1", 50.03, 8.56), {50.0301, 8.56}, 0.006, "A1"},
      {"no stands", "", {0.0, 0.0}, 100.0, "kept"},
  };
  for (const NearestRow& r : rows) {
    writeStands(r.stands);
    // Set anew for each row, as the call changes it only on success.
    std::string standId = "kept";
    EXPECT_NEAR(gf_readDestApfForClosestStand(kEddf, r.position, standId), r.distanceNm, 1e-6) << r.name;
    EXPECT_EQ(standId, r.standId) << r.name;
  }
}

TEST_F(ClosestStandTest, EveryFailureAnswers100AndKeepsTheStandId) {
  std::string standId = "kept";
  // No file and no stock stands.
  EXPECT_EQ(gf_readDestApfForClosestStand(IcaoCode("EDFZ"), {49.9, 8.1}, standId), 100.0);
  // Broken XML first, then a well-formed file without the list of stands; both must give the same
  // answer as a missing file.
  test::writeFile(kLocal, "<root><parkpositions>");
  EXPECT_EQ(gf_readDestApfForClosestStand(kEddf, {50.0, 8.5}, standId), 100.0);
  test::writeFile(kLocal, "<root><meta/></root>");
  EXPECT_EQ(gf_readDestApfForClosestStand(kEddf, {50.0, 8.5}, standId), 100.0);
  EXPECT_EQ(standId, "kept");
  // The stock file of a server that cannot be reached.
  std::filesystem::remove(kLocal);
  // With the local file gone the stock file has to be downloaded, and this base leads to a port
  // where no server is expected to answer.
  test::EnvGuard base("TARVELON_DOWNLOAD_BASE", "http://127.0.0.1:9/downloads/");
  EXPECT_EQ(gf_readDestApfForClosestStand(kEddf, {50.0, 8.5}, standId), 100.0);
  EXPECT_EQ(standId, "kept");
  EXPECT_FALSE(std::filesystem::exists("airport.xml"));
}

// The working copy airport.xml must be gone after each call, even one that was there before and
// that the call did not need.
TEST_F(ClosestStandTest, NoAirportXmlIsLeftAfterALocalReadOrAnException) {
  writeStands(test::apfStand("A1", 50.03, 8.56));
  test::writeFile("airport.xml", "left over");
  std::string standId;
  EXPECT_LT(gf_readDestApfForClosestStand(kEddf, {50.03, 8.56}, standId), 0.001);
  EXPECT_FALSE(std::filesystem::exists("airport.xml"));

  // Skips the second half only; the local read above has been checked by then.
  if (test::onWindows()) GTEST_SKIP() << "mingw's std::filesystem cannot make symbolic links";
  std::filesystem::remove(kLocal);
  // The link points to itself, since its target is looked up in its own folder. Following it never
  // ends, and the file system call throws.
  std::filesystem::create_symlink("EDDF.xml", kLocal);  // cannot be tested: the resolution throws
  test::writeFile("airport.xml", "left over");
  standId = "kept";
  EXPECT_EQ(gf_readDestApfForClosestStand(kEddf, {50.03, 8.56}, standId), 100.0);
  EXPECT_EQ(standId, "kept");
  EXPECT_FALSE(std::filesystem::exists("airport.xml"));
  // The exception does not reach the caller, so the log is where it can be seen.
  EXPECT_THAT(test::logText(), HasSubstr("==> gf_readDestApfForClosestStand: "));
}

TEST_F(ClosestStandTest, InstalledHooksLetTheClosestAirportSearchPickTheNeighbour) {
  // EDDX is nearer to the position, but its stands are far; EDDF's stand is right there.
  g_supportedAirports = {test::supportedAirport("EDDF", 50.0379, 8.5622, 364.0F, 0),
                         test::supportedAirport("EDDX", 50.0500, 8.5800, 300.0F, 0)};
  // About 0.2 nm from EDDX and 0.8 nm from EDDF. With stands counted it turns round: NEAR at EDDF
  // is less than 0.01 nm away, FAR at EDDX more than 5.
  const LatLon position{50.0470, 8.5760};
  writeStands(test::apfStand("NEAR", 50.0469, 8.5759));
  writeStands(test::apfStand("FAR", 50.1, 8.7), "airports/my_thirdparty/EDDX.xml");
  // Without the lookup (as before any test of this process installed it) the nearer airport wins.
  gf_setClosestStandLookup(nullptr);
  ASSERT_EQ(gf_closestAirport(position)->icao, IcaoCode("EDDX"));
  gf_installAirportCatalogueHooks();
  // Installed twice on purpose: a repeated call must not change the result.
  gf_installAirportCatalogueHooks();
  const SupportedAirport* chosen = gf_closestAirport(position);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->icao, kEddf);
  EXPECT_THAT(test::logText(), HasSubstr("Airport EDDX is closest, but stand NEAR at neighbouring airport EDDF is closer"));

  // The scan log hook reaches the catalogue's log.
  g_scanLog.clear();
  // The package does not exist, but the search logs a line all the same, and it must arrive in
  // g_scanLog through the hook.
  gf_findPublisher("/nonexistent/package/file.bgl");
  std::lock_guard lock(g_scanLogMutex);
  EXPECT_FALSE(g_scanLog.empty());
  g_scanLog.clear();
}

}  // namespace
}  // namespace qor
