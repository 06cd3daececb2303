// The sample program folder's livery data: its scanned list and registration files go through the processing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "livery/livery_match.h"
#include "livery_fixture.h"
#include "scan_support.h"
#include "support/env_guard.h"
#include "refdata/dbase.h"
#include "refdata/flight_record.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The three parent_path steps drop the file name, "livery" and "tests", which leaves the project's
// root. This relies on the source path known at compile time still being valid when the test runs.
const fs::path kSample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";

// Works on copies of the sample in the test's own input and output folders, so the processing
// cannot change the sample itself. The tests then either run the processing or compare the copied
// list with the registration files.
class SampleLiveriesTest : public test::LiveryTest {
 protected:
  // The base goes first, since copy_file makes no folders and needs input and output to exist. The
  // key and the files must be in place before gf_readDbase. If that fails, the ASSERT also keeps
  // the test body from running.
  void SetUp() override {
    LiveryTest::SetUp();
    // The line end an editor leaves behind the key would otherwise become part of it.
    std::string key = test::readFile(kSample / "datakey");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    key_.set("TARVELON_DATA_KEY", key.c_str());
    for (const char* name : {"dbase.enc", "AIG-regcodes.enc"}) fs::copy_file(kSample / "input" / name, fs::path("input") / name);
    fs::copy(kSample / "input" / "my_regcodes", "input/my_regcodes", fs::copy_options::recursive);
    fs::copy_file(kSample / "output" / "LiveriesScanned.xml", "output/LiveriesScanned.xml");
    ASSERT_TRUE(gf_readDbase());
  }

 private:
  // Held by the fixture and not by SetUp, so that the key is still set while the test body runs.
  test::EnvGuard key_;
};

// Takes the sample through the whole processing and then asks for live matches: a Swiss aircraft
// gets a title of its airline and model, while the unknown airline XAB falls back to a generic
// livery of the same model.
TEST_F(SampleLiveriesTest, RegistrationFilesMergeOverTheScannedLiveries) {
  gf_processScannedLiveries();
  ASSERT_TRUE(g_liveriesProcessed.load());
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "DLH A320 D-AIZB") << "the user's file wins over the AIG file";
  EXPECT_EQ(g_regcodeTitles.at("D-AINC"), "DLH A20N D-AINA");
  EXPECT_TRUE(g_uniqueRegcodes.contains("F-HBLA"));
  EXPECT_TRUE(g_specialTitleSet.contains("SAS A20N SE-ROA"));
  EXPECT_THAT(test::readFile("output/info/OfflineRegcodes.txt"), HasSubstr("Processing files in input/my_regcodes"));

  AcProfile swiss = test::makeProfile("SWR", "", "B77W", "HB-JNB");
  gf_matchLiveryLive(swiss);
  EXPECT_EQ(swiss.liveryTitle, "SWR B77W HB-JNA");
  AcProfile unknown = test::makeProfile("XAB", "", "A20N", "EI-XXXX");
  gf_matchLiveryLive(unknown);
  EXPECT_EQ(unknown.liveryTitle, "AIG A20N Generic 00100");
}

// Every aircraft of the sample feed, keyed as the engine keys a live one, finds a livery: the sample run shows
// them all.
TEST_F(SampleLiveriesTest, EveryAircraftOfTheSampleFeedFindsALivery) {
  gf_processScannedLiveries();
  std::map<std::string, std::pair<std::string, std::string>> aircraft;  // callsign: model, registration
  std::istringstream feed(test::readFile(kSample / "feed.txt"));
  for (std::string line; std::getline(feed, line);) {
    // Blank lines and comment lines of the feed carry no aircraft.
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    // The replay's offset comes first, then the datagram's fields.
    ASSERT_GT(fields.size(), 12u) << line;
    // Field 12 is the highest one used, hence the check for more than 12 fields. A callsign that
    // comes again keeps the model and registration of its first line.
    aircraft.try_emplace(fields[10], fields[11], fields[12]);
  }
  // Without this an empty or unread feed would pass, as the loop below would have nothing to
  // check.
  ASSERT_GE(aircraft.size(), 12u);
  for (const auto& [callsign, identity] : aircraft) {
    const auto& [model, registration] = identity;
    // A callsign that gives no airline counts as private.
    AcProfile profile = test::makeProfile(gf_airlineFromCallsign(callsign).value_or("PVT"), "", model, registration);
    // A known registration overrides the feed's model. The size class is taken from the same
    // index, so that the two agree.
    if (const auto known = gf_lookupRegistration(registration)) {
      profile.flight.key.modelIdx = known->modelIdx;
      profile.sizeClass = gf_sizeClassOfModel(known->modelIdx);
    }
    gf_matchLiveryLive(profile);
    EXPECT_FALSE(profile.liveryTitle.empty()) << callsign << " " << model << " " << registration;
  }
}

// The titles that the sample's registration files give registrations to, each with its first word, the airline.
std::vector<std::pair<std::string, std::string>> lf_registrationFileTitles() {
  std::vector<std::string> titles;
  pugi::xml_document doc;
  // Reads the plain source of the AIG file, not the encrypted copy. If it does not load, the list
  // comes out short.
  EXPECT_TRUE(doc.load_file((kSample / "src" / "AIG-regcodes.xml").c_str()));
  for (const pugi::xml_node l : doc.child("root").child("aig").children("l")) {
    // A missing r reads as empty text, so don't-use titles are left out.
    if (!std::string_view(l.attribute("r").as_string()).empty()) titles.emplace_back(l.attribute("t").as_string());
  }
  std::istringstream lines(test::readFile(kSample / "input" / "my_regcodes" / "my_regcodes.txt"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t semicolon = line.find(';');
    // Something other than a second semicolon must follow the first: "T;" and "T;;#" name no
    // registration and are passed over.
    if (semicolon != std::string::npos && semicolon + 1 < line.size() && line[semicolon + 1] != ';') {
      titles.push_back(line.substr(0, semicolon));
    }
  }
  std::vector<std::pair<std::string, std::string>> out;
  // For a title without a blank, find gives npos and substr returns the whole title.
  for (const std::string& title : titles) out.emplace_back(title, title.substr(0, title.find(' ')));
  return out;
}

// What the sample means to be private: its registration files' PVT titles and the user folder's error cases.
constexpr std::string_view kMeantPrivate[] = {"PVT ", "User ERR private ", "User ERR zzzz"};

TEST_F(SampleLiveriesTest, EveryRegistrationFileLiveryIsScannedUnderItsOwnAirline) {
  std::map<std::string, test::ScannedRow> scanned;
  for (test::ScannedRow& row : test::readScannedFile()) scanned.emplace(row.title, std::move(row));
  const auto titles = lf_registrationFileTitles();
  // Guards against a list that is nearly empty because a file did not load.
  ASSERT_GE(titles.size(), 15u);
  for (const auto& [title, airline] : titles) {
    const auto it = scanned.find(title);
    ASSERT_NE(it, scanned.end()) << "'" << title << "' is not a scanned livery";
    EXPECT_EQ(it->second.airline, airline) << title;
  }
  // at() throws for an unknown title, which fails the test just as a wrong value would.
  EXPECT_TRUE(scanned.at("FDX B77L N810FD").cargo);
  EXPECT_EQ(scanned.at("DLH CLH CRJ9 D-ACNA").op, "CLH");

  for (const auto& [title, row] : scanned) {
    if (row.airline != "PVT") continue;
    // The prefix "PVT " includes the blank, so a title that merely begins with those letters does
    // not pass.
    const bool meant = std::any_of(std::begin(kMeantPrivate), std::end(kMeantPrivate),
                                   [&](std::string_view start) { return title.starts_with(start); });
    EXPECT_TRUE(meant) << "'" << title << "' turned private";
  }
}

}  // namespace
}  // namespace qor
