// fltsim and IVAO sections: every rule and report text by one fixture row; all charsets read alike.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/textfile.h"
#include "foundation/util.h"
#include "livery/aircraft_cfg.h"
#include "livery/livery_tables.h"
#include "livery/scan_reports.h"
#include "refdata/dbase.h"
#include "scan_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::ScannedRow;

// The report lists a section may write to.
enum class List { Incomplete, AirlineCodes };

// One report line a row expects. A row may mix lines for both lists; check() splits them and keeps
// their order, so entries of the same list must stand in the order the scan reports them.
struct Entry {
  List list;
  std::string text;  // "{file}" and "{folder}" stand for the paths of the row's file
};

// The rows fill this struct by position, so a new field belongs at the end. A row that expects no
// livery but sets the model must write std::nullopt for the livery to reach it.
struct SectionRow {
  const char* name;
  std::vector<std::string> lines;  // after the header "[fltsim.0]"
  std::vector<Entry> entries{};
  // ScannedRow is compared whole, so a row also states that cargo is false or the registration
  // empty when it leaves them at their defaults.
  std::optional<ScannedRow> livery{};  // none: the section gives no livery
  // The fltsim test writes this into the file's head as icao_type_designator. The IVAO tests pass
  // an empty head, so there the value has no effect.
  std::string model = "A20N";  // ordinary rows; IVAO rows take the model from the folder
  // check() enters that title in g_seenTitles before the scan, which stands for an earlier file
  // having used it.
  bool titleClaimed = false;   // the row's first title was met before in the scan
};

// Turns a row's report text into the one expected for this file. Rows can thus be written without
// knowing the test folder, whose path is part of most reports.
std::string lf_expand(std::string text, const fs::path& file) {
  const auto replace = [&text](std::string_view mark, const std::string& by) {
    // The search goes on behind the inserted path, so a path that happens to contain the mark is
    // not expanded again and the loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
      text.replace(at, mark.size(), by);
  };
  replace("{file}", file.string());
  // The program joins the folder and what follows with the system's own separator.
  replace("{folder}/", (file.parent_path() / "").string());
  // Must come after the form with the slash. Run first, it would match inside "{folder}/" as well
  // and leave a forward slash where Windows paths have a backslash.
  replace("{folder}", file.parent_path().string());
  return text;
}

// The argument order differs from the field order of ScannedRow: registration, cargo and operator
// come last because many rows leave them out. Most arguments are strings, so the compiler does not
// notice two that are swapped.
ScannedRow lf_row(std::string title, std::string airline, std::string model, std::string regcode = "",
                  bool cargo = false, std::string op = "") {
  // Puts the values into the order of ScannedRow: title, airline, operator, model, cargo,
  // registration.
  return {std::move(title), std::move(airline), std::move(op), std::move(model), cargo, std::move(regcode)};
}

// Adds check() to the scan fixture, which has already loaded the sample database. A test is then a
// table of sections, and each row is one scan of one file with its full result: liveries and both
// report lists.
class ScanSectionTest : public test::ScanTest {
 protected:
  // Writes the row's section into its own file, scans it and compares liveries and report lists.
  void check(const SectionRow& row, const fs::path& file, const std::vector<std::string>& head) {
    // The lists are globals shared by the rows of a test. Without this, the exact comparisons
    // below would also see the lines of earlier rows.
    lf_clearScanLists();
    // Assigned for each row, even when dontUse_ is empty, so banned titles set by another test
    // cannot drop a livery here.
    g_dontUseTitles = dontUse_;
    // The head stands before the section, so it can carry values for the whole file, such as the
    // model designator.
    std::vector<std::string> lines = head;
    lines.emplace_back("[fltsim.0]");
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    test::writeCfg(file, lines);
    // Has to follow the clearing above and precede the scan. The title is taken from the row's own
    // lines, so it cannot drift from what the scan will read.
    if (row.titleClaimed) {
      for (const std::string& line : row.lines) {
        std::string title;
        // The first line that holds a title decides; later title lines are ignored here. Trimming
        // gives the form in which the scan compares titles, as the rows with quoted titles show.
        if (lf_readTitle(line, title)) {
          g_seenTitles.insertIfNew(gf_trim(title));
          break;
        }
      }
    }
    std::vector<ScannedRow> found;
    // Folder number 3 differs from scanFile's default of 1, so a number that is not passed through
    // to the livery shows up below.
    for (const LiveryData& livery : scanFile(file, 3)) {
      found.push_back(test::rowOf(livery));
      EXPECT_EQ(livery.lfolder, 3) << row.name;
    }
    // ElementsAre with one element demands exactly one livery, so a section that is read twice
    // fails too.
    if (row.livery) {
      EXPECT_THAT(found, ElementsAre(*row.livery)) << row.name;
    } else {
      EXPECT_THAT(found, IsEmpty()) << row.name;
    }
    std::vector<std::string> incomplete;
    std::vector<std::string> airlineCodes;
    // Appending in row order keeps the order within each list. The order between the two lists is
    // not checked.
    for (const Entry& entry : row.entries)
      (entry.list == List::Incomplete ? incomplete : airlineCodes).push_back(lf_expand(entry.text, file));
    // The match is exact in number, order and text. A row without entries therefore states that
    // the scan reports nothing, and an extra report fails it just as a missing one does.
    EXPECT_THAT(g_incompleteSections.snapshot(), ElementsAreArray(incomplete)) << row.name;
    EXPECT_THAT(g_invalidAirlineCodes.snapshot(), ElementsAreArray(airlineCodes)) << row.name;
  }

  // A test sets this before it calls check(). GoogleTest builds a new fixture object for each
  // test, so it starts out empty.
  std::vector<std::string> dontUse_;
};

// The order of lines within a section matters. In the row with the 13-character registration the
// atc_id stands before the title, so the report ends in "in: " with no title. A second airline key
// is refused after DLH but accepted after the unknown XQZ, where BAW then wins.
TEST_F(ScanSectionTest, FltsimSectionRulesAndTheirReports) {
  // The blank at the end belongs to the report and is compared with it.
  const std::string missing = "{file} [fltsim.0] icao_airline is missing, or it has invalid info ";
  // Some rows work in pairs that fence in a rule. A bracket at index 4, as in "abc=[x]", ends the
  // section, so the airline below it is lost; at index 7, as in "abcdef=[x]", it does not. Without
  // a usable airline, model A20N still gives a private livery "PVT", but B77W gives none. The
  // known D-AINA overrides the file: BAW, C172 and cargo parking become DLH, A20N and no cargo.
  const SectionRow rows[] = {
      {"usable section", {"title = S usable", "icao_airline = DLH"}, {}, lf_row("S usable", "DLH", "A20N")},
      {"second title key",
       {"title = S twice", "icao_airline = DLH", "title = S twice 2"},
       {{List::Incomplete, "{folder} [fltsim.0] has more than one title key"}}},
      {"second parking key",
       {"title = S parking", "icao_airline = DLH", "atc_parking_types = GATE", "atc_parking_types = CARGO"},
       {{List::Incomplete, "{folder} [fltsim.0] has more than one atc_parking_types key"}}},
      {"second atc_id key",
       {"title = S atc twice", "icao_airline = DLH", "atc_id = ZZ-QQQA", "atc_id=ZZ-QQQB"},
       {{List::Incomplete, "{folder}, [fltsim.0], has more than one atc_id key"}}},
      {"second atc_id key written with blanks is not seen",
       {"title = S atc blanks", "icao_airline = DLH", "atc_id = ZZ-QQQA", "atc_id = ZZ-QQQB"},
       {},
       lf_row("S atc blanks", "DLH", "A20N", "ZZ-QQQA")},
      {"second airline key",
       {"title = S airline twice", "icao_airline = DLH", "icao_airline = BAW"},
       {{List::Incomplete, "{folder} [fltsim.0] has more than one icao_airline key"}}},
      {"atc_id starting with a semicolon",
       {"title = S atc a", "icao_airline = DLH", "atc_id = ;D-ABC"},
       {{List::Incomplete, "invalid atc_id= in: S atc a"}},
       lf_row("S atc a", "DLH", "A20N")},
      {"atc_id with a star",
       {"title = S atc b", "icao_airline = DLH", "atc_id = AB*CD"},
       {{List::Incomplete, "invalid atc_id=AB*CD in: S atc b"}},
       lf_row("S atc b", "DLH", "A20N")},
      {"atc_id piece of 13 characters",
       {"icao_airline = DLH", "atc_id = ABCDEFGHIJKLM", "title = S atc c"},
       {{List::Incomplete, "invalid atc_id=ABCDEFGHIJKLM in: "}},
       lf_row("S atc c", "DLH", "A20N")},
      {"atc_id piece of one blank",
       {"title = S atc d", "icao_airline = DLH", "atc_id = ABCDE, ,X"},
       {{List::Incomplete, "invalid atc_id=ABCDE, ,X in: S atc d"}},
       lf_row("S atc d", "DLH", "A20N")},
      {"two registrations give none",
       {"title = S atc e", "icao_airline = DLH", "atc_id = ZZ-QQQA,ZZ-QQQB"},
       {},
       lf_row("S atc e", "DLH", "A20N")},
      {"registration cut at the semicolon",
       {"title = S atc f", "icao_airline = DLH", "atc_id = ZZ-QQQA;note"},
       {},
       lf_row("S atc f", "DLH", "A20N", "ZZ-QQQA")},
      {"quoted registration keeps its semicolon",
       {"title = S atc g", "icao_airline = DLH", "atc_id = \"AB;CDE\" ; note"},
       {},
       lf_row("S atc g", "DLH", "A20N", "AB;CDE")},
      {"unknown airline code, private livery",
       {"title = S private", "icao_airline = XQZ"},
       {{List::AirlineCodes, "XQZ          in {file} [fltsim.0]"}, {List::Incomplete, missing}},
       lf_row("S private", "PVT", "A20N")},
      {"a later airline line after an unknown code",
       {"title = S later", "icao_airline = XQZ", "icao_airline = BAW"},
       {{List::AirlineCodes, "XQZ          in {file} [fltsim.0]"}},
       lf_row("S later", "BAW", "A20N")},
      {"heavy without airline, registration not in the database",
       {"title = S heavy a", "atc_id = ZZ-QQQA"},
       {{List::Incomplete, missing}, {List::Incomplete, "'{folder}' '[fltsim.0]' has no airline and regcode not in dbase"}},
       std::nullopt,
       "B77W"},
      {"heavy without airline and registration",
       {"title = S heavy b"},
       {{List::Incomplete, missing}, {List::Incomplete, "'{folder}' '[fltsim.0]' has no airline and no regcode info"}},
       std::nullopt,
       "B77W"},
      {"no title", {"icao_airline = DLH"}, {{List::Incomplete, "{folder} [fltsim.0] misses title"}}},
      {"title met before in the scan",
       {"title = S claimed", "icao_airline = DLH"},
       {{List::Incomplete, "{folder} [fltsim.0] title 'S claimed' already exists"}},
       std::nullopt,
       "A20N",
       true},
      {"refused airline RFO", {"title = S refused", "icao_airline = RFO"}, {}},
      {"fourth letter X cut", {"title = S cut x", "icao_airline = DLHX"}, {}, lf_row("S cut x", "DLH", "A20N")},
      {"fourth letter C cut", {"title = S cut c", "icao_airline = BAWC"}, {}, lf_row("S cut c", "BAW", "A20N")},
      {"four letters kept",
       {"title = S four", "icao_airline = ABCD"},
       {{List::AirlineCodes, "ABCD         in {file} [fltsim.0]"}, {List::Incomplete, missing}},
       lf_row("S four", "PVT", "A20N")},
      {"ZZZZ read as ZZZ",
       {"title = S zzzz", "icao_airline = ZZZZ"},
       {{List::AirlineCodes, "ZZZ          in {file} [fltsim.0]"}, {List::Incomplete, missing}},
       lf_row("S zzzz", "PVT", "A20N")},
      {"add-on title before the airline",
       {"title = S FenixA320 copy", "icao_airline = DLH"},
       {{List::Incomplete, missing}}},
      {"add-on title after the airline", {"icao_airline = DLH", "title = S PMDG 737 copy"}, {}},
      {"fictional title", {"title = S Fictional", "icao_airline = DLH"}, {}},
      {"stub title loses airline and registration",
       {"title = S x-STUB", "icao_airline = DLH", "atc_id = D-AINA"},
       {},
       lf_row("S x-STUB", "ZZZ", "A20N")},
      {"generic title", {"title = S Generic A", "icao_airline = BAW"}, {}, lf_row("S Generic A", "ZZZ", "A20N")},
      {"known registration decides the key",
       {"title = S known", "icao_airline = BAW", "atc_id = D-AINA", "atc_parking_types = CARGO"},
       {},
       lf_row("S known", "DLH", "A20N", "D-AINA"),
       "C172"},
      {"known registration with cargo and operator",
       {"title = S freighter", "icao_airline = DLH", "atc_id = LX-VCA"},
       {},
       lf_row("S freighter", "CLX", "B748", "LX-VCA", true)},
      {"private with a short registration in the title",
       {"title = S Cessna N52AD club"},
       {{List::Incomplete, missing}},
       lf_row("S Cessna N52AD club", "PVT", "C172", "N52AD"),
       "C172"},
      {"parking gate and cargo", {"title = S cargo a", "icao_airline = DLH", "atc_parking_types = GATE_HEAVY,CARGO"},
       {}, lf_row("S cargo a", "DLH", "A20N")},
      {"parking cargo in lower case",
       {"title = S cargo b", "icao_airline = DLH", "atc_parking_types = cargo , ramp_ga"},
       {},
       lf_row("S cargo b", "DLH", "A20N", "", true)},
      {"trailing comment removed",
       {"title = S trailing", "icao_airline = DLH", "atc_id = ZZ-QQQA", "", "//atc_id=ZZ-QQQB", ""},
       {},
       lf_row("S trailing", "DLH", "A20N", "ZZ-QQQA")},
      {"comment key between lines abandons",
       {"title = S between", "icao_airline = DLH", "atc_id = ZZ-QQQA", "//atc_id=ZZ-QQQB", "atc_parking_types = GATE"},
       {{List::Incomplete, "{folder}, [fltsim.0], has more than one atc_id key"}}},
      {"quoted title trimmed", {"title = \"  S trimmed  \"", "icao_airline = DLH"}, {}, lf_row("S trimmed", "DLH", "A20N")},
      {"bracket late in a line stays in the section",
       {"title = S bracket", "abcdef=[x]", "icao_airline = DLH"},
       {},
       lf_row("S bracket", "DLH", "A20N")},
      {"bracket early in a line ends the section",
       {"title = S early", "abc=[x]", "icao_airline = DLH"},
       {{List::Incomplete, missing}},
       lf_row("S early", "PVT", "A20N")},
  };
  // Numbers the folders row00, row01 and so on, so each row has a file of its own and a failure
  // can be traced to what was written.
  int n = 0;
  for (const SectionRow& row : rows) {
    const fs::path file = dir() / "pkg" / "SimObjects" / "Airplanes" / fmt::format("row{:02d}", n++) / "aircraft.cfg";
    // This path has no IVAO mark, so scanFile() takes the ordinary scan. The empty last line
    // separates the head from the section header that check() appends.
    check(row, file, {"[GENERAL]", "icao_type_designator = " + row.model, ""});
  }
}

// Covers the ordinary and the IVAO scan. Both rows have no entries: a banned title is dropped
// without a report, unlike a title that is missing or met before.
TEST_F(ScanSectionTest, DontUseTitlesGiveNothing) {
  // The IVAO title is listed in full, with its model and airline code.
  dontUse_ = {"S banned", "A20N DLH S banned"};
  // The IVAO scan reports a texture folder that does not exist. With the folder in place, the
  // banned title is the one reason left for getting no livery.
  fs::create_directories(dir() / "IVAO_MTL" / "SimObjects" / "Airplanes" / "IVAO_A20N" / "texture.DLH");
  check({"don't-use title", {"title = S banned", "icao_airline = DLH"}, {}},
        dir() / "pkg" / "X" / "aircraft.cfg", {"icao_type_designator = A20N"});
  // The empty head is enough here, since the model comes from the folder name IVAO_A20N.
  check({"ivao don't-use title", {"title = A20N DLH S banned", "texture = DLH"}, {}},
        dir() / "IVAO_MTL" / "SimObjects" / "Airplanes" / "IVAO_A20N" / "aircraft.cfg", {});
}

// These rules differ from the ordinary ones in places that look alike. "D-ABCD;X" keeps its
// semicolon here, while the ordinary scan cuts "ZZ-QQQA;note" at it. The report on an invalid
// atc_id has "in" without a colon. An unknown airline code gives no livery at all instead of a
// private one.
TEST_F(ScanSectionTest, IvaoSectionRulesAndTheirReports) {
  // The folder name IVAO_MTL makes scanFile() choose the IVAO scan.
  const fs::path airplanes = dir() / "IVAO_MTL" / "SimObjects" / "Airplanes";
  // Both aircraft folders get texture.DLH, which the usable rows name. Rows that expect "does not
  // exist" name something else or nothing.
  for (const char* folder : {"IVAO_A20N", "IVAO_B738WLfa"}) fs::create_directories(airplanes / folder / "texture.DLH");
  // The airline code is the word after the model in the title: "a20n   KLM two" gives KLM,
  // whatever the case and the number of blanks. If the title lacks the model, the registration
  // decides: D-AINA gives DLH, ZZ-QQQA gives a report. In "sim = x[1]" the bracket is at index 7,
  // where the ordinary scan reads on; here it ends the section before the texture line, so the
  // report shows an empty texture name.
  const SectionRow rows[] = {
      {"usable section", {"title = A20N DLH one", "texture = DLH"}, {}, lf_row("A20N DLH one", "DLH", "A20N")},
      {"code after blanks", {"title = a20n   KLM two", "texture = DLH"}, {}, lf_row("a20n   KLM two", "KLM", "A20N")},
      {"registration kept with its semicolon",
       {"title = A20N DLH three", "texture = DLH", "atc_id = D-ABCD;X"},
       {},
       lf_row("A20N DLH three", "DLH", "A20N", "D-ABCD;X")},
      {"second title key",
       {"title = A20N DLH four", "texture = DLH", "title = A20N DLH four b"},
       {{List::Incomplete, "{folder} [fltsim.0] has more than one title key"}}},
      {"second parking key",
       {"title = A20N DLH five", "atc_parking_types = GATE", "atc_parking_types = RAMP", "texture = DLH"},
       {{List::Incomplete, "{folder} [fltsim.0] has more than one atc_parking_types key"}}},
      {"second atc_id key",
       {"title = A20N DLH six", "atc_id = ZZ-QQQA", "atc_id=ZZ-QQQB", "texture = DLH"},
       {{List::Incomplete, "{folder}, [fltsim.0], has more than one atc_id key"}}},
      {"invalid atc_id",
       {"title = A20N DLH seven", "atc_id = AB*CD", "texture = DLH"},
       {{List::Incomplete, "invalid atc_id=AB*CD in A20N DLH seven"}},
       lf_row("A20N DLH seven", "DLH", "A20N")},
      {"no texture key",
       {"title = A20N DLH eight"},
       {{List::Incomplete, "{folder}/texture. [fltsim.0] does not exist"}}},
      {"texture leaving the aircraft folder",
       {"title = A20N DLH nine", "texture = ../IVAO_A20N/texture.DLH"},
       {{List::Incomplete, "{folder}/texture.../IVAO_A20N/texture.DLH [fltsim.0] does not exist"}}},
      {"texture folder in another case", {"title = A20N DLH ten", "texture = dlh"}, {}, lf_row("A20N DLH ten", "DLH", "A20N")},
      {"bracket anywhere ends the section",
       {"title = A20N DLH eleven", "sim = x[1]", "texture = DLH"},
       {{List::Incomplete, "{folder}/texture. [fltsim.0] does not exist"}}},
      {"no title", {"texture = DLH"}, {{List::Incomplete, "{folder} [fltsim.0] misses title"}}},
      {"title without the model, no registration",
       {"title = IVAO DLH twelve", "texture = DLH"},
       {{List::Incomplete, "{folder} [fltsim.0] misses airlinecode in title: IVAO DLH twelve, and no regcode"}}},
      {"title without the model, unknown registration",
       {"title = IVAO DLH thirteen", "texture = DLH", "atc_id = ZZ-QQQA"},
       {{List::Incomplete,
         "{folder} [fltsim.0] misses airlinecode in title: IVAO DLH thirteen, and regcode unknown ZZ-QQQA"}}},
      {"title without the model, known registration",
       {"title = IVAO DLH fourteen", "texture = DLH", "atc_id = D-AINA"},
       {},
       lf_row("IVAO DLH fourteen", "DLH", "A20N", "D-AINA")},
      {"code not ICAO even with a known registration",
       {"title = A20N XQZ fifteen", "texture = DLH", "atc_id = D-AINA"},
       {{List::AirlineCodes, "XQZ          in {file} [fltsim.0]"}}},
      {"title met before in the scan",
       {"title = A20N DLH sixteen", "texture = DLH"},
       {{List::Incomplete, "{folder} [fltsim.0] title already exists: A20N DLH sixteen"}},
       std::nullopt,
       "",
       true},
      {"quoted title trimmed", {"title = \"  A20N BAW seventeen  \"", "texture = DLH"}, {},
       lf_row("A20N BAW seventeen", "BAW", "A20N")},
  };
  // All rows overwrite the same file, because the model comes from its folder and the texture
  // folder lies beside it. The rows are kept apart by clearing the lists and by their different
  // titles.
  for (const SectionRow& row : rows) check(row, airplanes / "IVAO_A20N" / "aircraft.cfg", {});
  // Read once after the loop. The old title is logged in quotes with its blanks, so the text
  // matches the row with the quoted title alone.
  EXPECT_THAT(test::logText(),
              HasSubstr("removed spaces around title '  A20N BAW seventeen  ' --> 'A20N BAW seventeen'"));

  // The folder stands for a B738 with winglets, so a title has to say B738W, and the livery's
  // model is still B738. The title with plain B738 counts as lacking the model. Its registration
  // D-AINA then decides the whole key, which gives DLH and A20N although title and folder say
  // otherwise.
  const SectionRow winglet[] = {
      {"winglet title", {"title = B738W AAL eighteen", "texture = DLH"}, {}, lf_row("B738W AAL eighteen", "AAL", "B738")},
      {"winglet folder, title without W",
       {"title = B738 AAL nineteen", "texture = DLH", "atc_id = D-AINA"},
       {},
       lf_row("B738 AAL nineteen", "DLH", "A20N", "D-AINA")},
  };
  for (const SectionRow& row : winglet) check(row, airplanes / "IVAO_B738WLfa" / "aircraft.cfg", {});
}

TEST_F(ScanSectionTest, TextureFolderCaseFoldsBeyondAscii) {
  // Found as NTFS finds a name: each letter upper-cased by its own script, nothing else folded.
  const fs::path airplanes = dir() / "IVAO_MTL" / "SimObjects" / "Airplanes";
  // The folders are upper case and the rows name them in lower case. The names go through
  // gf_utf8ToPath because a path built from a plain char string is not read as UTF-8 on Windows.
  for (const char* folder : {"texture.JÜRGEN-Ü", "texture.ΑΘΉΝΑ-Ό", "texture.МОСКВА-Ё", "texture.ŁÓDŹ"})
    fs::create_directories(airplanes / "IVAO_A20N" / gf_utf8ToPath(folder));
  const struct {
    const char* name;
    const char* texture;
    // Tells which of the two outcomes is expected: a livery, or the report of a missing texture
    // folder. The two false rows come close to an existing folder, so folding that also drops
    // accents or merges letters would find one and fail.
    bool found;
  } rows[] = {
      {"Latin-1", "jürgen-ü", true},
      {"Greek with accents", "αθήνα-ό", true},
      {"Cyrillic", "москва-ё", true},
      {"Latin Extended-A", "łódź", true},
      {"accent dropped is another name", "jurgen-u", false},
      {"another letter of the script", "москва-е", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    // A title of its own for each row keeps the rule on titles met before out of this test.
    const std::string title = fmt::format("A20N DLH fold {}", n++);
    // Starts with neither livery nor report; the branch below fills in exactly one of them.
    SectionRow section{row.name, {"title = " + title, fmt::format("texture = {}", row.texture)}, {}};
    if (row.found) {
      section.livery = lf_row(title, "DLH", "A20N");
    } else {
      // The doubled braces come out of fmt::format as "{folder}", which lf_expand() replaces
      // later. The texture name is expected as the file writes it, in lower case.
      section.entries = {
          {List::Incomplete, fmt::format("{{folder}}/texture.{} [fltsim.0] does not exist", row.texture)}};
    }
    check(section, airplanes / "IVAO_A20N" / "aircraft.cfg", {});
  }
}

// The same lines are written in five encodings, and each file has to give equal rows, so a charset
// that is detected wrongly shows up as a broken title.
TEST_F(ScanSectionTest, EveryCharsetGivesTheSameLiveries) {
  // The accented letters all lie within Latin-1, as the ANSI writer needs. The first line already
  // holds one, ahead of any section. The second section also mixes the case of its keys and writes
  // its airline as "afr", which is expected as AFR.
  const std::vector<std::string> lines = {
      "// Paket für Verkehr", "[GENERAL]", "icao_type_designator = A20N", "",
      "[fltsim.0]", "title = \"Lufthansa Édition\"", "icao_airline = DLH", "atc_id = D-AINA", "",
      "[fltsim.1]", "Title = Société Grün", "ICAO_Airline = afr", "atc_parking_types = CARGO", "",
      "[fltsim.2]", "title = Café Über", "icao_airline = BAW", "atc_id = ZZ-QQQA",
  };
  // Listed in file order, since the vectors are compared element by element.
  const std::vector<ScannedRow> expected = {
      lf_row("Lufthansa Édition", "DLH", "A20N", "D-AINA"),
      lf_row("Société Grün", "AFR", "A20N", "", true),
      lf_row("Café Über", "BAW", "A20N", "ZZ-QQQA"),
  };
  const struct {
    const char* name;
    test::CfgEncoding encoding;
  } encodings[] = {{"utf8", test::CfgEncoding::Utf8},
                   {"utf8 bom", test::CfgEncoding::Utf8Bom},
                   {"utf16 le", test::CfgEncoding::Utf16Le},
                   {"utf16 be", test::CfgEncoding::Utf16Be},
                   {"ansi", test::CfgEncoding::Ansi}};
  for (const auto& e : encodings) {
    // The same three titles come back with each encoding. If they were still known from the round
    // before, they would be refused as already existing.
    lf_clearScanLists();
    const fs::path file = dir() / e.name / "aircraft.cfg";
    test::writeCfg(file, lines, e.encoding);
    std::vector<ScannedRow> found;
    for (const LiveryData& livery : scanFile(file)) found.push_back(test::rowOf(livery));
    EXPECT_EQ(found, expected) << e.name;
  }
}

// Long values must neither exhaust the stack nor be cut. The title has to come back whole, while
// the long registration is refused and reported without costing the livery.
TEST_F(ScanSectionTest, LongLinesAreReadOnATaskThread) {
  const std::string title(100'000, 't');
  const fs::path file = dir() / "long" / "aircraft.cfg";
  // Three long values take different ways: one under a key no other row uses, one that is kept and
  // one that is checked as a registration.
  test::writeCfg(file, {"icao_type_designator = A20N", "[fltsim.0]", "description = " + std::string(100'000, 'd'),
                        "title = " + title, "atc_id = " + std::string(100'000, 'r'), "icao_airline = DLH"});
  std::vector<LiveryData> found;
  // A new thread can have a much smaller stack than the main one, so matching that nests once per
  // character would fail here first. The join ends the thread before found is read, and a
  // std::thread destroyed without it would end the program.
  std::thread([&] { found = scanFile(file); }).join();
  // Stops the test here if nothing was found, as found[0] below would be out of range.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, title);
  // DLH is a known airline and the title is new, so the registration is the one thing left to
  // report.
  EXPECT_EQ(g_incompleteSections.size(), 1u) << "the long registration is reported";
}

}  // namespace
}  // namespace qor
