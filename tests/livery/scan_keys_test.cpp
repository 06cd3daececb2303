// aircraft.cfg key lines, section headers and the model of a file, as tables of lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/textfile.h"
#include "livery/aircraft_cfg.h"
#include "livery/livery_tables.h"
#include "refdata/dbase.h"
#include "scan_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Reader = bool (*)(std::string_view, std::string&);

struct KeyRow {
  const char* name;
  // The readers share one signature, so a single table can drive them all.
  Reader reader;
  std::string line;
  bool read;
  std::string value;  // the out text afterwards; "keep" when it stays unchanged
};

// Pins down the rules for a whole line. Quoted text runs between the first two quotes, so a
// semicolon in it survives: "AB;CDE" ;x gives AB;CDE. The minimum of 5 characters for atc_id is
// tested before a comment is cut: AB;C has 4 and fails, while ;N123AB has 7, passes and is then
// cut to an empty text. Adjacent quotes fail for a title but give ZZZ for an airline.
TEST(ScanKeyReaders, ReadWholeKeyLinesByTheirRules) {
  const KeyRow rows[] = {
      {"plain", &lf_readTitle, "title=Lufthansa", true, "Lufthansa"},
      {"blanks around", &lf_readTitle, " \t title \t =  A320 DLH  \t", true, "A320 DLH"},
      {"key in any case", &lf_readTitle, "TiTlE = x", true, "x"},
      {"quoted keeps inner blanks", &lf_readTitle, "title = \"  A B  \"", true, "  A B  "},
      {"text between the first two quotes", &lf_readTitle, "title = x \"in\" y \"z\"", true, "in"},
      {"one quote only", &lf_readTitle, "title = \"abc", false, "keep"},
      {"quote as last character", &lf_readTitle, "title = abc\"", false, "keep"},
      {"adjacent quotes", &lf_readTitle, "title = \"\"", false, "keep"},
      {"nothing after equals", &lf_readTitle, "title =", false, "keep"},
      {"only blanks after equals", &lf_readTitle, "title =   \t", false, "keep"},
      {"longer key", &lf_readTitle, "title_id = x", false, "keep"},
      {"key inside a word", &lf_readTitle, "ui_title = x", false, "keep"},
      {"comment before the key", &lf_readTitle, "//title = x", false, "keep"},
      {"no equals", &lf_readTitle, "title x", false, "keep"},
      {"carriage return inside the value", &lf_readTitle, "title = a\rb", false, "keep"},
      {"carriage return at the end", &lf_readTitle, "title = ab\r", true, "ab"},
      {"non-ASCII value", &lf_readTitle, "title = Société Grün", true, "Société Grün"},
      {"texture", &lf_readTexture, "texture = DLH", true, "DLH"},
      {"parking types", &lf_readParkingTypes, "atc_parking_types=GATE_HEAVY, CARGO", true, "GATE_HEAVY, CARGO"},
      {"atc_id of 4 characters", &lf_readAtcId, "atc_id = D-AB", false, "keep"},
      {"atc_id of 5 characters", &lf_readAtcId, "atc_id = D-ABC", true, "D-ABC"},
      {"atc_id quoted", &lf_readAtcId, "atc_id = \"N123AB\"", true, "N123AB"},
      {"atc_id keeps a semicolon", &lf_readAtcId, "atc_id = N123AB;x", true, "N123AB;x"},
      {"atc_id comment cut", &lf_readAtcIdBeforeComment, "atc_id = N123AB ;x", true, "N123AB "},
      {"atc_id comment cut to nothing", &lf_readAtcIdBeforeComment, "atc_id = ;N123AB", true, ""},
      {"atc_id length before the cut", &lf_readAtcIdBeforeComment, "atc_id = AB;C", false, "keep"},
      {"atc_id semicolon inside quotes", &lf_readAtcIdBeforeComment, "atc_id = \"AB;CDE\" ;x", true, "AB;CDE"},
      {"title semicolon inside quotes", &lf_readTitle, "title = \"A;B\" ;x", true, "A;B"},
      {"airline upper-cased", &lf_readIcaoAirline, "icao_airline = dlh", true, "DLH"},
      {"airline adjacent quotes", &lf_readIcaoAirline, "icao_airline = \"\"", true, "ZZZ"},
      {"airline ZZZZ", &lf_readIcaoAirline, "icao_airline = ZZZZ", true, "ZZZ"},
      {"airline without value", &lf_readIcaoAirline, "icao_airline =", false, "keep"},
  };
  for (const KeyRow& row : rows) {
    // Preset for each row, so a reader that returns false must also leave its out text alone. It
    // also tells an untouched text from one deliberately set to empty.
    std::string out = "keep";
    EXPECT_EQ(row.reader(row.line, out), row.read) << row.name;
    EXPECT_EQ(out, row.value) << row.name;
  }
}

// These tests look for the bare key text, even behind a comment mark or another word. They are
// stricter than the readers in other ways: capitals do not match, and atc_id needs its equals sign
// directly behind it.
TEST(ScanKeyReaders, FindSecondKeysAnywhereInALine) {
  EXPECT_TRUE(lf_hasAtcIdKey("//atc_id=X"));
  EXPECT_FALSE(lf_hasAtcIdKey("atc_id = X")) << "the test is for \"atc_id=\" as written";
  EXPECT_TRUE(lf_hasParkingTypesKey("; atc_parking_types"));
  EXPECT_FALSE(lf_hasParkingTypesKey("ATC_PARKING_TYPES = GATE"));
  EXPECT_TRUE(lf_hasIcaoAirlineKey("x icao_airline"));
}

TEST(ScanKeyReaders, ReadALineOfAMillionCharacters) {
  const std::string value(1'000'000, 'x');
  // On a thread of its own, as in a scan task.
  std::string out;
  bool read = false;
  // The lambda captures by reference, so join has to come before the checks: only then has the
  // thread finished writing read and out.
  std::thread([&] { read = lf_readTitle("title = " + value + "  ", out); }).join();
  EXPECT_TRUE(read);
  // The two trailing blanks are trimmed, which leaves exactly the million characters of the value.
  EXPECT_EQ(out.size(), value.size());
  // A long run of blanks with no key is the costly case for a matcher that starts again at each
  // blank. It must still end with no value.
  EXPECT_FALSE(lf_keyValue(std::string(1'000'000, ' '), "title").has_value());
}

struct NumberRow {
  const char* name;
  std::string line;
  // Digits as text, or empty when the line does not count as a section header.
  std::string number;
};

// There are three outcomes. A clean header in any letter case gives its digits unconverted, so 007
// keeps its zeros and 99999999999 cannot overflow here. A malformed header, such as one with no
// digits or with a comment behind it, gives 10000, the highest number lf_checkFltSimNumbers
// accepts, so it does not get the file rejected. Other lines give an empty text.
TEST(ScanKeyReaders, SectionNumbersOfHeaderLines) {
  const NumberRow rows[] = {
      {"plain", "[fltsim.3]", "3"},
      {"blanks and case", "  [FltSim.12] \t", "12"},
      {"leading zeros kept as text", "[fltsim.007]", "007"},
      {"comment behind the header", "[fltsim.3] ; comment", "10000"},
      {"header inside a line", "x[FLTSIM.2]", "10000"},
      {"mixed case inside a line", "x[FltSim.2]", ""},
      {"no digits", "[fltsim.]", "10000"},
      {"commented out", "//[fltsim.3]", ""},
      {"other section", "[GENERAL]", ""},
      {"too many digits", "[fltsim.99999999999]", "99999999999"},
      {"empty", "", ""},
  };
  for (const NumberRow& row : rows) EXPECT_EQ(lf_fltSimNumber(row.line), row.number) << row.name;
}

// The functions under test write to global reports and the log, so these tests use the scan
// fixture. Their exact list checks rely on the reports being empty when a test begins.
class ScanModelTest : public test::ScanTest {};

TEST_F(ScanModelTest, HeaderNumbersDecideWhetherAFileIsRead) {
  // The lines are passed in directly, and the path is expected back in the report texts.
  const fs::path file = "x/aircraft.cfg";
  // The limit is inclusive: 10000 passes, while 10001 rejects the whole file and adds one report
  // line, even though its other header is fine.
  EXPECT_TRUE(lf_checkFltSimNumbers({"[fltsim.0]", "[fltsim.10000]"}, file));
  EXPECT_FALSE(lf_checkFltSimNumbers({"[fltsim.0]", "[fltsim.10001]"}, file));
  EXPECT_THAT(g_invalidCfgFiles.snapshot(),
              ElementsAre(file.string() + " contains a [fltsim.x] section with a number < 0 or > 10000"));
  // This number does not fit a 32-bit integer. The file is rejected as well, but the reason goes
  // to the log instead of the report, which is why the report still has one entry below.
  EXPECT_FALSE(lf_checkFltSimNumbers({"[fltsim.99999999999]"}, file));
  EXPECT_THAT(test::logText(), HasSubstr("==> fltsim num [fltsim.99999999999] incorrect"));
  EXPECT_EQ(g_invalidCfgFiles.size(), 1u) << "an overflow only warns";
  // A file without section headers passes the check and is only noted in a separate list.
  EXPECT_TRUE(lf_checkFltSimNumbers({"[GENERAL]", "title = x"}, file));
  EXPECT_THAT(g_noFltsimFiles.snapshot(), ElementsAre(file.string()));
}

struct ModelRow {
  const char* name;
  std::vector<std::string> lines;
  // Empty when no model can be derived from the lines.
  std::string model;
};

// A type designator wins wherever it stands, even after a base_container line. It is upper-cased
// and cut to four characters, so b738max becomes B738. Without one, the container's folder name is
// looked up with its exact case. An unknown container is passed over: Asobo_A310 gives nothing,
// and the Asobo_DA40_NG line after it gives DA40.
TEST_F(ScanModelTest, ModelFromTypeDesignatorOrBaseContainer) {
  // The Asobo_CJ4 row expects C25C, so that code has to be among the known models before the table
  // runs.
  g_icaoModels.insert("C25C");  // not in the sample database
  const ModelRow rows[] = {
      {"designator cut and upper-cased", {"icao_type_designator = b738max"}, "B738"},
      {"first non-empty designator", {"icao_type_designator = \"\"", "icao_type_designator = A20N"}, "A20N"},
      {"designator anywhere in the file", {"[fltsim.0]", "title = x", "icao_type_designator = A320"}, "A320"},
      {"designator before base container", {"base_container = ..\\Asobo_CJ4", "icao_type_designator = B738"}, "B738"},
      {"base container", {"base_container = \"..\\Asobo_CJ4\""}, "C25C"},
      {"base container with slash", {"base_container = ../Asobo_A320_NEO"}, "A20N"},
      {"unknown container then a known one",
       {"base_container = ..\\Asobo_A310", "base_container = ..\\Asobo_DA40_NG"},
       "DA40"},
      {"container name is case-sensitive", {"base_container = ..\\asobo_cj4"}, ""},
      {"short container value", {"base_container = ab"}, ""},
  };
  for (const ModelRow& row : rows) {
    EXPECT_EQ(lf_modelOfAircraftCfg("pkg/aircraft.cfg", row.lines), row.model) << row.name;
  }
}

// The calls share the fixture's reports, so their order matters. Each snapshot checks the full
// list, including what earlier calls left there.
TEST_F(ScanModelTest, ModelFixesAndRejectionsAreReported) {
  // A code with a known replacement is corrected and noted as a fix, and is not listed as invalid:
  // the next check of invalid codes finds Z9Z9 alone.
  EXPECT_EQ(lf_modelOfAircraftCfg("a/aircraft.cfg", {"icao_type_designator = B77F"}), "B77L");
  EXPECT_THAT(g_fixesReport.snapshot(), ElementsAre("Model fix: B77F found in a/aircraft.cfg changed into B77L"));
  EXPECT_EQ(lf_modelOfAircraftCfg("b/aircraft.cfg", {"icao_type_designator = Z9Z9"}), "");
  EXPECT_THAT(g_invalidAircraftCodes.snapshot(), ElementsAre("Z9Z9             in b/aircraft.cfg"));
  // Has the same lines as the last call of this test, so only the folder name in the path can
  // spare it the report entry. It must come first, while that report is still empty.
  EXPECT_EQ(lf_modelOfAircraftCfg("c/fnx-aircraft-3/aircraft.cfg", {"[fltsim.0]"}), "");
  EXPECT_THAT(g_invalidCfgFiles.snapshot(), IsEmpty()) << "known add-on aircraft have no model of their own";
  EXPECT_EQ(lf_modelOfAircraftCfg("d/aircraft.cfg", {"[fltsim.0]"}), "");
  EXPECT_THAT(g_invalidCfgFiles.snapshot(),
              ElementsAre("Line icao_type_designator= is missing in [General] section of d/aircraft.cfg"));
}

struct IvaoPathRow {
  const char* name;
  // Only the text of the path matters, so the Windows and Unix forms can be tested on either
  // system.
  std::string path;
  std::string model;
};

// The model is the four characters behind IVAO_ in the aircraft's folder name: IVAO_B738WLfa gives
// B738. Both kinds of slash work and letter case is ignored. A dash in that folder name spoils the
// match, and the package folder needs another folder before it, so /c/IVAO_MTL can match but
// /IVAO_MTL cannot.
TEST_F(ScanModelTest, ModelOfAnIvaoFileFromItsFolder) {
  const IvaoPathRow rows[] = {
      {"winglet folder", "C:\\Community\\IVAO_MTL\\SimObjects\\Airplanes\\IVAO_B738WLfa\\aircraft.cfg", "B738"},
      {"forward slashes", "/c/Community/IVAO_MTL/SimObjects/Airplanes/IVAO_A20N/aircraft.cfg", "A20N"},
      {"names without case", "/c/ivao_mtl/simobjects/AIRPLANES/ivao_A321_x/Aircraft.CFG", "A321"},
      {"x-csl package", "/c/ivao_x-csl/SimObjects/Airplanes/IVAO_B77W/aircraft.cfg", "B77W"},
      {"file in the package folder", "/c/IVAO_MTL/aircraft.cfg", ""},
      {"word with a dash", "/c/IVAO_MTL/SimObjects/Airplanes/IVAO_A20N-x/aircraft.cfg", ""},
      {"nothing before the package", "/IVAO_MTL/SimObjects/Airplanes/IVAO_A20N/aircraft.cfg", ""},
  };
  for (const IvaoPathRow& row : rows) EXPECT_EQ(lf_modelOfIvaoFile(row.path), row.model) << row.name;
  // ElementsAre wants exactly these entries in row order, so the four paths that gave a model must
  // have reported nothing. Their code column is blank because no model was found to print there.
  EXPECT_THAT(g_invalidAircraftCodes.snapshot(),
              ElementsAre("                 in /c/IVAO_MTL/aircraft.cfg",
                          "                 in /c/IVAO_MTL/SimObjects/Airplanes/IVAO_A20N-x/aircraft.cfg",
                          "                 in /IVAO_MTL/SimObjects/Airplanes/IVAO_A20N/aircraft.cfg"));
}

}  // namespace
}  // namespace qor
