// The sample folder's airport files: they read cleanly and fit the sample feed and scenario.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "apf_fixture.h"
#include "foundation/geo.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Three steps up from this source file lead from tests/apf to the project's root. The tests need
// __FILE__ to be a path that still resolves from the directory they run in.
const fs::path kSample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";
const char* const kAirports[] = {"EDDF", "ETOU", "EDFH", "EDFM", "EDDS"};

fs::path lf_serverFile(const std::string& icao) {
  return kSample / "server" / "MSFS" / "archive" / "stock" / (icao + ".xml");
}

struct StandPlace {
  std::string id;
  LatLon position;
  double radiusNm;
};

// Reads the stands straight from the XML and not through the airport reader, so the sample data is
// checked independently of it. A file that fails to load is reported and gives an empty list, as
// pugixml's empty nodes have no children. The radius is turned from metres into nautical miles.
std::vector<StandPlace> lf_stands(const std::string& icao) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(lf_serverFile(icao).c_str())) << icao;
  std::vector<StandPlace> out;
  for (const pugi::xml_node p : doc.child("root").child("parkpositions").children("parkpos"))
    out.push_back({p.attribute("id").as_string(),
                   {p.attribute("latitude").as_double(), p.attribute("longitude").as_double()},
                   p.attribute("radius").as_double() / 1852.0});
  return out;
}

// With no stands the result stays at 1e9, which fails the distance check of the caller.
double lf_nearestNm(const std::vector<StandPlace>& stands, const LatLon& position) {
  double best = 1e9;
  for (const StandPlace& s : stands) best = std::min(best, gf_distanceNm(s.position, position));
  return best;
}

TEST(SampleAirports, FeedArrivalsEndOnEddfStands) {
  const auto stands = lf_stands("EDDF");
  std::ifstream feed(kSample / "feed.txt");
  ASSERT_TRUE(feed);
  // The last position of every aircraft bound for Frankfurt.
  std::map<std::string, LatLon> lastPosition;
  std::map<std::string, std::string> lastAltitude;
  std::string line;
  // Later lines overwrite earlier ones for the same aircraft, so after the loop each entry holds
  // the last position and altitude in the feed.
  while (std::getline(feed, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
    // Offset, then the datagram: 2 hexid, 3 latitude, 4 longitude, 5 altitude, 14 destination.
    if (fields.size() < 15 || fields[14] != "FRA") continue;
    lastPosition[fields[2]] = {std::stod(fields[3]), std::stod(fields[4])};
    lastAltitude[fields[2]] = fields[5];
  }
  // Without this, a feed with no arrivals would pass, because the loop below would check nothing.
  ASSERT_FALSE(lastPosition.empty());
  for (const auto& [hexid, position] : lastPosition) {
    EXPECT_EQ(lastAltitude[hexid], "0") << hexid;
    // The distance is in nautical miles; times 1852 it is held against 5 metres. An aircraft
    // therefore has to end almost at a stand's centre and not just within its radius.
    EXPECT_LT(lf_nearestNm(stands, position) * 1852.0, 5.0) << hexid;
  }
}

// The user's position has to be closer to some EDDF stand than that stand's own radius. Both sides
// are in nautical miles.
TEST(SampleAirports, ScenarioUserStandsOnAStand) {
  std::ifstream in(kSample / "scenario.json");
  const nlohmann::json scenario = nlohmann::json::parse(in);
  const LatLon user{scenario["user"]["latitude"].get<double>(), scenario["user"]["longitude"].get<double>()};
  bool onStand = false;
  for (const StandPlace& s : lf_stands("EDDF")) onStand = onStand || gf_distanceNm(s.position, user) < s.radiusNm;
  EXPECT_TRUE(onStand);
}

// The stand count kept in the list of airports is a copy of what the airport files hold. Adding or
// removing a stand in a sample file means changing the list too.
TEST(SampleAirports, SupportedListCountsTheStandsOfEachFile) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((kSample / "src" / "airports.xml").c_str()));
  for (const char* icao : kAirports) {
    const pugi::xml_node ap = doc.child("root").child("airports").find_child_by_attribute("ap", "c", icao);
    ASSERT_TRUE(ap) << icao;
    EXPECT_EQ(ap.attribute("s").as_int(), static_cast<int>(lf_stands(icao).size())) << icao;
  }
}

class SampleAirportFileTest : public test::ApfTest {};

TEST_F(SampleAirportFileTest, EachFileReadsWithoutWarningAndKeepsItsFactors) {
  for (const char* icao : kAirports) {
    // A fresh log for each airport, so that the search for "==>" below cannot hit a warning from
    // the airport before.
    gf_openLog();
    const std::string local = std::string("airports/stock/") + icao + ".xml";
    fs::create_directories("airports/stock");
    fs::copy_file(lf_serverFile(icao), local, fs::copy_options::overwrite_existing);
    // The park airport is switched to the one being read before the read starts. Its position is
    // the same placeholder for all of them.
    g_parkAirport = test::supportedAirport(icao, 50.0, 8.0, 0.0F, 1);
    ASSERT_EQ(readApf(local), "") << icao;
    EXPECT_THAT(test::logText(), Not(HasSubstr("==>"))) << icao;
    EXPECT_EQ(g_qualityFactors, gf_calcQualityFactors()) << icao;
    // Above 0 means that at least one real option in use was read; a file without options would
    // give -1.
    EXPECT_GT(g_qualityFactors.real, 0) << icao;
    // No two stands of a sample airport overlap.
    for (const Stand& s : g_stands) EXPECT_TRUE(s.adjacent.empty()) << icao << " " << s.id;
  }
}

// Checks all 336 half hours of the week, 7 days of 48, so the sample airport offers a choice of
// stands whenever it is used.
TEST_F(SampleAirportFileTest, EveryHalfHourOfTheWeekHasTwentyEddfStands) {
  fs::create_directories("airports/stock");
  fs::copy_file(lf_serverFile("EDDF"), "airports/stock/EDDF.xml");
  ASSERT_EQ(readApf("airports/stock/EDDF.xml"), "");
  for (std::uint32_t day = 1; day <= 7; ++day)
    for (std::size_t slot = 0; slot < 48; ++slot) {
      int covered = 0;
      for (const Stand& s : g_stands)
        for (const StandOption& o : s.options)
          if (o.day == day && o.hh.test(slot)) {
            ++covered;
            // Leaves the loop over the options, not the one over the stands: a stand with several
            // matching options counts once. Real and soft options count alike.
            break;
          }
      EXPECT_GE(covered, 20) << "day " << day << " half hour " << slot;
    }
}

}  // namespace
}  // namespace qor
