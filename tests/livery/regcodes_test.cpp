// Registration codes: the .TXT line rules, the AIG file, don't-use titles, and the merge with its reports.
#include "livery/regcodes.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "livery/livery_index.h"
#include "livery_fixture.h"

namespace qor {

// GoogleTest looks PrintTo up through the namespace of its argument, so this overload stays in
// qor, outside the unnamed namespace below. A failed comparison of entries then shows title,
// registrations and the special mark in readable form.
void PrintTo(const RegcodeEntry& e, std::ostream* os) {
  *os << "{" << e.title << " " << ::testing::PrintToString(e.regcodes) << (e.special ? " special" : "") << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to LiveryTest but a suite name; the two table-driven fixtures and RegcodeMergeTest
// build on it.
class RegcodesTest : public test::LiveryTest {};

// ---- the .TXT line rules ----

struct TxtLineRow {
  // Becomes the end of the test's name through the lambda in INSTANTIATE_TEST_SUITE_P, so it must
  // be unique within the table and hold just letters, digits or underscores.
  const char* name;
  // Given without a line end; the test adds it when it writes the file.
  std::string line;
  // Compared whole and in order. An empty list means that the line gives no entry at all, which
  // differs from one entry without registrations, a don't-use title.
  std::vector<RegcodeEntry> entries;
  // Turns false as soon as one registration is refused, even if the line still gives an entry:
  // "AB,D-ABCD" keeps D-ABCD and fails. A skipped line such as "ABCDE" leaves it true.
  bool ok;
  // Counts the "wrong regcode length" messages, one per refused registration, so "AB,CD" expects
  // 2.
  int warnings;
};

// Shares the unnamed namespace with TxtLineRow, so GoogleTest finds it. Printing the name alone
// keeps failure messages short.
void PrintTo(const TxtLineRow& row, std::ostream* os) { *os << row.name; }


// WithParamInterface brings GetParam without a second Test base, so the row's parameter can be
// joined to the existing fixture.
class TxtLineTest : public RegcodesTest, public ::testing::WithParamInterface<TxtLineRow> {};

// Each row becomes a folder with a single one-line file. The reader's result, its entries and its
// warnings are checked separately, because a line can fail and still give an entry.
TEST_P(TxtLineTest, GivesTheEntriesOfTheLine) {
  const TxtLineRow& row = GetParam();
  std::filesystem::create_directories("regs");
  test::writeFile("regs/one.txt", row.line + "\n");
  std::vector<RegcodeEntry> entries;
  EXPECT_EQ(lf_readRegcodeTxtFiles("regs", entries), row.ok);
  EXPECT_EQ(entries, row.entries);
  const std::string log = test::logText();
  int warnings = 0;
  // The search goes on one character behind the start of the last match. The phrase cannot overlap
  // itself, so each message is counted once.
  for (std::size_t at = log.find("wrong regcode length"); at != std::string::npos;
       at = log.find("wrong regcode length", at + 1)) {
    ++warnings;
  }
  // The result alone cannot tell one refusal from two: "AB" and "AB,CD" both return false, with 1
  // and 2 warnings.
  EXPECT_EQ(warnings, row.warnings);
}

// The rows pin the limits: a line needs 6 bytes, a registration 3 to 12 after trimming, and four
// fields skip the line. A title becomes special through the mark "#", or by listing exactly one
// registration. That count is taken before refusals: "AB,D-ABCD" keeps one registration but listed
// two, so it is not special. Nothing behind the semicolon makes a don't-use title, even with the
// mark, while a lone blank counts as a refused registration. A single refused one gives no entry,
// but "AB,CD" leaves a don't-use title.
INSTANTIATE_TEST_SUITE_P(
    Lines, TxtLineTest,
    ::testing::Values(
        TxtLineRow{"FiveBytesSkipped", "ABCDE", {}, true, 0},
        TxtLineRow{"SixBytesDontUse", "ABCDEF", {{"ABCDEF", {}, false}}, true, 0},
        TxtLineRow{"SingleIsSpecial", "Title X;D-ABCD", {{"Title X", {"D-ABCD"}, true}}, true, 0},
        TxtLineRow{"SingleWithMark", "Title X;D-ABCD;#", {{"Title X", {"D-ABCD"}, true}}, true, 0},
        TxtLineRow{"TwoPlain", "Title X;D-ABCD,D-ABCE", {{"Title X", {"D-ABCD", "D-ABCE"}, false}}, true, 0},
        TxtLineRow{"TwoMarked", "Title X;D-ABCD,D-ABCE;#", {{"Title X", {"D-ABCD", "D-ABCE"}, true}}, true, 0},
        TxtLineRow{"TwoOtherMark", "Title X;D-ABCD,D-ABCE;x", {{"Title X", {"D-ABCD", "D-ABCE"}, false}}, true, 0},
        TxtLineRow{"SortedUnique", "Title X;D-ABCE,D-ABCD,D-ABCD", {{"Title X", {"D-ABCD", "D-ABCE"}, false}}, true, 0},
        TxtLineRow{"EmptyRegistrations", "Title X;", {{"Title X", {}, false}}, true, 0},
        TxtLineRow{"EmptyRegistrationsMarked", "Title X;;#", {{"Title X", {}, false}}, true, 0},
        TxtLineRow{"SingleTooShort", "Title X;AB", {}, false, 1},
        TxtLineRow{"AllTooShortMakeDontUse", "Title X;AB,CD", {{"Title X", {}, false}}, false, 2},
        TxtLineRow{"OneTooShort", "Title X;AB,D-ABCD", {{"Title X", {"D-ABCD"}, false}}, false, 1},
        TxtLineRow{"TwelveAndThreeTaken", "Title X;ABCDEFGHIJKL,ABC",
                   {{"Title X", {"ABC", "ABCDEFGHIJKL"}, false}}, true, 0},
        TxtLineRow{"ThirteenRefused", "Title X;ABCDEFGHIJKLM", {}, false, 1},
        TxtLineRow{"FourFieldsSkipped", "Title X;D-ABCD;#;more", {}, true, 0},
        TxtLineRow{"BlanksAroundRegistration", "Title X; D-ABCD", {{"Title X", {"D-ABCD"}, true}}, true, 0},
        TxtLineRow{"BlankEndsTitle", "Title X ;D-ABCD", {{"Title X ", {"D-ABCD"}, true}}, true, 0},
        TxtLineRow{"BlankRegistration", "Title X; ;#", {}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The extension counts in whatever case it is written; the .cfg file and the .txt file in the
// subfolder must not be read.
TEST_F(RegcodesTest, TxtFilesAreReadByExtensionWithTheirOwnCounts) {
  std::filesystem::create_directories("regs/sub");
  test::writeFile("regs/a.TXT", "Title A1;D-AAAA\nTitle A2;D-AAAB\nTitle A3;D-AAAC\n");
  // The three bytes in front are a UTF-8 byte order mark, which must not end up in "Title B1". The
  // \r of each line end must go too, or the bare title would read "Title B2\r". Titles without
  // registrations count as liveries, hence 4 in the log.
  test::writeFile("regs/b.Txt", "\xEF\xBB\xBFTitle B1;D-BBBA\r\nTitle B2\r\nTitle B3;D-BBBC\r\nTitle B4;\r\n");
  test::writeFile("regs/c.cfg", "Title C1;D-CCCA\n");
  test::writeFile("regs/sub/d.txt", "Title D1;D-DDDA\n");
  std::vector<RegcodeEntry> entries;
  EXPECT_TRUE(lf_readRegcodeTxtFiles("regs", entries));
  std::vector<std::string> titles;
  for (const RegcodeEntry& e : entries) titles.push_back(e.title);
  // Sorted because this test is about which files are read; the next one checks their order.
  std::sort(titles.begin(), titles.end());
  EXPECT_THAT(titles, ElementsAre("Title A1", "Title A2", "Title A3", "Title B1", "Title B2", "Title B3", "Title B4"));
  const std::string log = test::logText();
  // Each file reports its own count, not a running total: b.Txt gives 4, not 7. The paths are
  // built with std::filesystem so that they carry the system's separator, as in the log.
  EXPECT_THAT(log, HasSubstr("    3 liveries read from " + (std::filesystem::path("regs") / "a.TXT").string()));
  EXPECT_THAT(log, HasSubstr("    4 liveries read from " + (std::filesystem::path("regs") / "b.Txt").string()));
}

TEST_F(RegcodesTest, TxtFilesAreReadInNameOrderWithoutCase) {
  // Made in neither their name order nor its reverse, and sorted by bytes they would differ too.
  std::filesystem::create_directories("regs");
  // Sorted by bytes, C.txt and D.TXT would come before a.txt, since capitals have the lower codes.
  for (const char* name : {"e.txt", "C.txt", "a.txt", "D.TXT", "b.txt"}) {
    // The title carries the file's name, so the order of the entries shows the order in which the
    // files were read.
    test::writeFile(std::filesystem::path("regs") / name, fmt::format("Title {};D-ABCD\n", name));
  }
  std::vector<RegcodeEntry> entries;
  EXPECT_TRUE(lf_readRegcodeTxtFiles("regs", entries));
  std::vector<std::string> titles;
  for (const RegcodeEntry& e : entries) titles.push_back(e.title);
  // The last file wins a registration both name, so this order decides it.
  EXPECT_THAT(titles, ElementsAre("Title a.txt", "Title b.txt", "Title C.txt", "Title D.TXT", "Title e.txt"));
}

// A folder that cannot be read gives false and a log line, not an exception that reaches the
// caller. The match ends at "what: ", so the wording behind it may differ between systems.
TEST_F(RegcodesTest, MissingFolderIsReportedAndFails) {
  std::vector<RegcodeEntry> entries;
  EXPECT_FALSE(lf_readRegcodeTxtFiles("nowhere", entries));
  EXPECT_THAT(test::logText(), HasSubstr("Error reading regcode files in nowhere, what: "));
}

// ---- the AIG file ----

struct AigRow {
  const char* name;
  // Without a value no file is written at all; that is the case "Missing", as opposed to a file
  // with broken content.
  std::optional<std::string> file;
  // In file order, with repeated titles kept where the reader keeps them.
  std::vector<std::string> titles;
  // False does not mean that nothing was read: the row with the neighbouring duplicate fails but
  // still gives A and B.
  bool ok;
  // Left empty where the row expects no particular message; the log is then not looked at.
  std::string logged;
};

void PrintTo(const AigRow& row, std::ostream* os) { *os << row.name; }

class AigFileTest : public RegcodesTest, public ::testing::WithParamInterface<AigRow> {};

TEST_P(AigFileTest, ReadsTheEntriesItCan) {
  const AigRow& row = GetParam();
  // Plain XML is written straight to the place the reader loads it from, so no key or encrypted
  // file takes part here.
  if (row.file) test::writeFile("input/AIG-regcodes.xml", *row.file);
  std::vector<RegcodeEntry> entries;
  EXPECT_EQ(lf_readRegcodeXml(entries), row.ok);
  std::vector<std::string> titles;
  for (const RegcodeEntry& e : entries) titles.push_back(e.title);
  EXPECT_EQ(titles, row.titles);
  if (!row.logged.empty()) {
    EXPECT_THAT(test::logText(), HasSubstr(row.logged));
  }
}

// A title is compared with the one just before it: A, A, B drops the second A and fails, while A,
// B, A keeps all three and succeeds. An <l> without a title is left out of the count, so that row
// logs 3 for four elements. The document must have a meta block with a sim entry and an <aig>
// node, otherwise no entry comes out. A file that is absent and one that does not parse share one
// message.
INSTANTIATE_TEST_SUITE_P(
    Files, AigFileTest,
    ::testing::Values(
        AigRow{"NeighbourDuplicate",
               test::aigXml({R"(<l t="A" r="R1"/>)", R"(<l t="A" r="R2"/>)", R"(<l t="B"/>)"}),
               {"A", "B"}, false, "==> Duplicate title 'A' (same as previous)"},
        AigRow{"DuplicateFurtherApart",
               test::aigXml({R"(<l t="A"/>)", R"(<l t="B"/>)", R"(<l t="A"/>)", R"(<l r="X"/>)"}),
               {"A", "B", "A"}, true, "    3 liveries read from AIG-regcodes.xml"},
        AigRow{"NoMetaBlock", "<root><aig><l t=\"A\"/></aig></root>", {}, false, ""},
        AigRow{"MetaWithoutSim",
               "<root><meta><info name=\"copyright\" value=\"c\"/></meta><aig><l t=\"A\"/></aig></root>", {}, false,
               ""},
        AigRow{"NoAig", "<root><meta><info name=\"copyright\" value=\"c\"/><info name=\"sim\" value=\"1\"/></meta></root>",
               {}, false, "==> No <aig> node found in XML."},
        AigRow{"Missing", std::nullopt, {}, false, "==> Failed to load input/AIG-regcodes.xml"},
        AigRow{"Broken", "<root><aig", {}, false, "==> Failed to load input/AIG-regcodes.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// Registrations are trimmed and sorted, so "D-AB02, D-AB01" comes back in reverse. An <l> without
// r is a don't-use title.
TEST_F(RegcodesTest, AigEntryFieldsAndTheBrokenFileIsRemoved) {
  test::writeFile("input/AIG-regcodes.xml",
                  test::aigXml({R"(<l t="Plain" r="D-AB02, D-AB01"/>)", R"(<l t="Special" r="D-AB03" s="true"/>)",
                                R"(<l t="DontUse"/>)"}));
  std::vector<RegcodeEntry> entries;
  ASSERT_TRUE(lf_readRegcodeXml(entries));
  EXPECT_THAT(entries, ElementsAre(RegcodeEntry{"Plain", {"D-AB01", "D-AB02"}, false},
                                   RegcodeEntry{"Special", {"D-AB03"}, true}, RegcodeEntry{"DontUse", {}, false}));
  // Overwrites the good file with one that does not parse; the reader must then fail and delete
  // it.
  test::writeFile("input/AIG-regcodes.xml", "<root><aig");
  entries.clear();
  EXPECT_FALSE(lf_readRegcodeXml(entries));
  EXPECT_FALSE(std::filesystem::exists("input/AIG-regcodes.xml"));
}

// ---- the sources together: don't-use titles and the merge ----

// Forty installed liveries with in-line registrations, three of them clashing.
std::vector<LiveryData> lf_fortyLiveries() {
  using test::makeLivery;
  // Of the 40 rows, 34 carry a registration. D-AIZA and G-EUUA occur twice, which leaves 32
  // different ones. The third clash runs the other way: the title "Lufthansa A20N D-AINA" occurs
  // twice, with D-AINA and with D-AINC.
  return {
      makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZA", "D-AIZA"),
      makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZB", "D-AIZB"),
      makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZC", "D-AIZA"),
      makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZD"),
      makeLivery("DLH", "", "A320", "Lufthansa A320 Retro D-AIZR", "D-AIZR"),
      makeLivery("DLH", "", "A20N", "Lufthansa A20N D-AINA", "D-AINA"),
      makeLivery("DLH", "", "A20N", "Lufthansa A20N D-AINB", "D-AINB"),
      makeLivery("DLH", "", "A20N", "Lufthansa A20N D-AINA", "D-AINC"),
      makeLivery("DLH", "", "A321", "Lufthansa A321 D-AISA", "D-AISA"),
      makeLivery("DLH", "", "A321", "Lufthansa A321 D-AISB", "D-AISB"),
      makeLivery("DLH", "", "A359", "Lufthansa A359 D-AIXA", "D-AIXA"),
      makeLivery("DLH", "", "A359", "Lufthansa A359 D-AIXB", "D-AIXB"),
      makeLivery("DLH", "", "B748", "Lufthansa B748 D-ABYA", "D-ABYA"),
      makeLivery("DLH", "", "B748", "Lufthansa B748 D-ABYB"),
      makeLivery("DLH", "", "A388", "Lufthansa A388 D-AIMA", "D-AIMA"),
      makeLivery("DLH", "CLH", "CRJ9", "Lufthansa CityLine CRJ9 D-ACNA", "D-ACNA"),
      makeLivery("DLH", "CLH", "CRJ9", "Lufthansa CityLine CRJ9 D-ACNB", "D-ACNB"),
      makeLivery("DLH", "DLA", "E195", "Air Dolomiti E195 I-ADJA", "I-ADJA"),
      makeLivery("DLH", "DLA", "E195", "Air Dolomiti E195 I-ADJB"),
      makeLivery("BAW", "", "A320", "British Airways A320 G-EUUA", "G-EUUA"),
      makeLivery("BAW", "", "A320", "British Airways A320 G-EUUB", "G-EUUB"),
      makeLivery("BAW", "", "A320", "British Airways A320 G-EUUC", "G-EUUA"),
      makeLivery("BAW", "", "B772", "British Airways B772 G-VIIA", "G-VIIA"),
      makeLivery("UAL", "", "B789", "United B789 N210UA", "N210UA"),
      makeLivery("UAL", "", "B789", "United B789 N217UA", "N217UA"),
      makeLivery("UAL", "SKW", "E75L", "United Express SkyWest E75L N110UA", "N110UA"),
      makeLivery("AAL", "", "B738", "American B738 N901NN", "N901NN"),
      makeLivery("AAL", "", "B738", "American B738 N902NN"),
      makeLivery("AAL", "ENY", "E75L", "American Eagle Envoy E75L N210NN", "N210NN"),
      makeLivery("AAL", "JIA", "CRJ9", "American Eagle PSA Airlines CRJ9 N580NN", "N580NN"),
      makeLivery("DAL", "", "A339", "Delta A339 N410DN", "N410DN"),
      makeLivery("FDX", "", "B77L", "FedEx B77L N850FD", "N850FD", true),
      makeLivery("FDX", "", "B763", "FedEx B763 N101FE", "N101FE", true),
      makeLivery("DHK", "", "B763", "DHL B763 G-DHKC", "G-DHKC", true),
      makeLivery("ZZZ", "", "A320", "Generic A320"),
      makeLivery("ZZZ", "", "C172", "Generic C172"),
      makeLivery("PVT", "", "C172", "Private C172 N52AD", "N52AD"),
      makeLivery("PVT", "", "C172", "Private C172 D-EABC", "D-EABC"),
      makeLivery("EZY", "", "A320", "easyJet A320 G-EZUA", "G-EZUA"),
      makeLivery("RYR", "", "B738", "Ryanair B738 EI-DCL", "EI-DCL"),
  };
}

// Against the forty liveries these rows add D-AIZE, D-AIZF, D-AIZG, D-AIXC, N224UA and N63BE, and
// move G-EUUA to another title. The neighbouring rows "Not Installed A320" are duplicates and make
// the read report an error. D-AIZG stands alone without s and does not make its title special,
// unlike a single registration in a .TXT line.
const std::vector<std::string> kAigRows = {
    R"(<l t="Lufthansa A320 D-AIZA" r="D-AIZA,D-AIZE,D-AIZF"/>)",
    R"(<l t="Lufthansa A320 D-AIZB" r="D-AIZG"/>)",
    R"(<l t="Lufthansa A320 Retro D-AIZR" r="D-AIZR" s="true"/>)",
    R"(<l t="Lufthansa A320 D-AIZD"/>)",
    R"(<l t="Lufthansa A359 D-AIXA" r="D-AIXA,D-AIXC" s="1"/>)",
    R"(<l t="British Airways A320 G-EUUC" r="G-EUUA"/>)",
    R"(<l t="Not Installed A320" r="D-AXXX"/>)",
    R"(<l t="Not Installed A320" r="D-AXXY"/>)",
    R"(<l t="United B789 N210UA" r="N210UA,N224UA"/>)",
    R"(<l t="" r="N1"/>)",
    R"(<l t="Private C172 N52AD" r="N52AD,N63BE"/>)",
};

// The first line takes D-AIZA over and is special for its single registration; the second is
// special by its mark. "N902NN,AB" adds N902NN, but AB is refused and makes the folder report an
// error. The Ryanair line is a don't-use title, "short" has 5 bytes, the Delta line has four
// fields, and the last title is not installed.
const char* const kUserFile =
    "Lufthansa A320 D-AIZB;D-AIZA\n"
    "British Airways A320 G-EUUB;G-EUUX,G-EUUY;#\n"
    "American B738 N902NN;N902NN,AB\n"
    "Ryanair B738 EI-DCL\n"
    "short\n"
    "Delta A339 N410DN;N410DN;#;x\n"
    "Not Installed;N1234\n";

class RegcodeMergeTest : public RegcodesTest {
 protected:
  // The AIG rows go in encrypted and the user's file as plain text, the forms in which the merge
  // expects them.
  void writeSources() {
    test::writeEncWithTestKey("input/AIG-regcodes.enc", test::aigXml(kAigRows));
    std::filesystem::create_directories("input/my_regcodes");
    test::writeFile("input/my_regcodes/user.txt", kUserFile);
  }
  // A member rather than a local of writeSources, so that the key lasts while the test body has
  // the file decrypted.
  test::ScopedTestKey key_;
};

// The AIG file supplies the A320 title without r, the user's file the bare Ryanair line. The
// decrypted XML must be gone afterwards.
TEST_F(RegcodeMergeTest, DontUseTitlesComeFromBothSources) {
  writeSources();
  lf_loadDontUseTitles();
  EXPECT_THAT(g_dontUseTitles, ElementsAre("Lufthansa A320 D-AIZD", "Ryanair B738 EI-DCL"));
  EXPECT_FALSE(std::filesystem::exists("input/AIG-regcodes.xml"));
  const std::string log = test::logText();
  // The line end in the pattern matters: it tells this message from the user folder's, which goes
  // on with "read from files".
  EXPECT_THAT(log, HasSubstr("    1 don't use title read\n"));
  EXPECT_THAT(log, HasSubstr("    1 don't use title read from files in input/my_regcodes"));
}

// With no encrypted file there, the user's titles still load. An encrypted file that is present
// but unreadable stops the whole merge instead, as a later test shows.
TEST_F(RegcodeMergeTest, DontUseTitlesOfTheUserStillLoadWithoutTheAigFile) {
  std::filesystem::create_directories("input/my_regcodes");
  test::writeFile("input/my_regcodes/user.txt", kUserFile);
  lf_loadDontUseTitles();
  EXPECT_THAT(g_dontUseTitles, ElementsAre("Ryanair B738 EI-DCL"));
}

// A report's path as the log shows it: the program adds the file name with the system's own separator.
std::string lf_report(const char* list, const char* name) {
  // Just the last separator is the system's own: on Windows the result is
  // output/errors\InlineRegcodes.txt.
  return (std::filesystem::path("output/" + std::string(list)) / name).string();
}

TEST_F(RegcodeMergeTest, FortyLiveryCatalogueGivesItsReportsByteForByte) {
  writeSources();
  const std::vector<LiveryData> forty = lf_fortyLiveries();
  g_scannedLiveries.assign(forty.begin(), forty.end());
  // The first livery in this order keeps a shared registration, and the report lists clashes in
  // it, so sorting has to come before the in-line step.
  g_scannedLiveries.sort(lf_liveryLess);
  lf_groupLiveriesByAirline();
  lf_indexTitlesByAirlineModel();
  // In-line registrations go in first, so that the files can replace them and name the former
  // owner in the report.
  lf_addInlineRegcodes();
  lf_processOfflineRegcodes();

  // A registration held by two titles is listed registration first; a title with a second
  // registration is listed title first.
  EXPECT_EQ(test::readFile("output/errors/InlineRegcodes.txt"),
            "G-EUUA 'British Airways A320 G-EUUC' => already in use by 'British Airways A320 G-EUUA'\n"
            "Lufthansa A20N D-AINA 'D-AINC' => already in use by 'D-AINA'\n"
            "D-AIZA 'Lufthansa A320 D-AIZC' => already in use by 'Lufthansa A320 D-AIZA'\n");
  // The counts leave out registrations a title already had: D-AIZA in the AIG file repeats its
  // in-line owner and is neither new nor replaced. The AIG file is merged before the user's, so
  // the user's line is the one that moves D-AIZA.
  EXPECT_EQ(test::readFile("output/info/OfflineRegcodes.txt"),
            "Processing file input/AIG-regcodes.xml\n"
            "There were errors processing the AIG-regcode file 'input/AIG-regcodes.xml', see Log.txt\n"
            "   regcode G-EUUA for 'British Airways A320 G-EUUC', instead of the same for 'British Airways A320 G-EUUA'\n"
            "6 new regcodes added, 1 regcode replaced, 2 regcodes defined as special\n"
            "Processing files in input/my_regcodes\n"
            "   regcode D-AIZA for 'Lufthansa A320 D-AIZB', instead of the same for 'Lufthansa A320 D-AIZA'\n"
            "3 new regcodes added, 1 regcode replaced, 2 regcodes defined as special\n");

  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "Lufthansa A320 D-AIZB") << "the user's file wins";
  EXPECT_EQ(g_regcodeTitles.at("G-EUUA"), "British Airways A320 G-EUUC") << "the AIG file beats the in-line one";
  EXPECT_EQ(g_regcodeTitles.at("D-AINC"), "Lufthansa A20N D-AINA");
  EXPECT_FALSE(g_regcodeTitles.contains("D-AXXX")) << "titles not installed enter nothing";
  EXPECT_EQ(g_titleRegcodes.at("Lufthansa A20N D-AINA"), "D-AINA") << "the first in-line registration stays";
  EXPECT_EQ(g_titleRegcodes.at("British Airways A320 G-EUUC"), "G-EUUA") << "files do not change it";
  // Just the special titles with a single registration show up here. "Lufthansa A359 D-AIXA" is
  // special too, but has two, so neither is listed.
  EXPECT_THAT(g_uniqueRegcodes, ElementsAre("D-AIZA", "D-AIZR"));
  EXPECT_THAT(g_specialTitles, ElementsAre("Lufthansa A320 Retro D-AIZR", "Lufthansa A359 D-AIXA",
                                           "Lufthansa A320 D-AIZB", "British Airways A320 G-EUUB"));
  // Comparing the addresses proves that the views point into the stored titles. Views into the
  // entries of a file would dangle once those entries are gone.
  for (const TitleView view : g_specialTitles) EXPECT_EQ(view.data(), lf_findStoredTitle(view).data());
  // 32 different in-line registrations, 6 new ones from the AIG file and 3 from the user. A
  // replacement changes the title but not the size.
  EXPECT_EQ(g_regcodeTitles.size(), 32u + 6u + 3u);

  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("    3 in-line regcode clashes, see '" + lf_report("errors", "InlineRegcodes.txt") + "'"));
  EXPECT_THAT(log, HasSubstr("Offline regcode files processed, results can be found in '" +
                             lf_report("info", "OfflineRegcodes.txt") + "'"));
  EXPECT_THAT(log, HasSubstr("    4 special liveries"));
  EXPECT_THAT(log, HasSubstr("    2 unique liveries"));
  EXPECT_THAT(log, HasSubstr("There were errors processing the regcode files in folder 'input/my_regcodes', see Log.txt"));
  EXPECT_FALSE(std::filesystem::exists("input/AIG-regcodes.xml"));
}

TEST_F(RegcodeMergeTest, ReportsThatCannotBeWrittenAreLoggedAsFailuresNotAsCounts) {
  writeSources();
  // A folder with the report's own name makes the write fail; for the other report its folder is
  // removed.
  std::filesystem::create_directories("output/errors/InlineRegcodes.txt");
  std::filesystem::remove_all("output/info");
  const std::vector<LiveryData> forty = lf_fortyLiveries();
  g_scannedLiveries.assign(forty.begin(), forty.end());
  g_scannedLiveries.sort(lf_liveryLess);
  lf_groupLiveriesByAirline();
  lf_addInlineRegcodes();
  lf_processOfflineRegcodes();
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("==> Failed to write " + lf_report("errors", "InlineRegcodes.txt")));
  // A message that points to a report must not appear when that report was not written.
  EXPECT_THAT(log, Not(HasSubstr("in-line regcode clashes, see")));
  EXPECT_THAT(log, HasSubstr("==> Failed to write " + lf_report("info", "OfflineRegcodes.txt")));
  EXPECT_THAT(log, Not(HasSubstr("results can be found in")));
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "Lufthansa A320 D-AIZB") << "the merge itself stands";
}

// With a single livery nothing can clash, so no file may be made, not even an empty one.
TEST_F(RegcodeMergeTest, NoClashWritesNoInlineReport) {
  const std::vector<LiveryData> one = {test::makeLivery("DLH", "", "A320", "Lufthansa A320 D-AIZA", "D-AIZA")};
  g_scannedLiveries.assign(one.begin(), one.end());
  lf_groupLiveriesByAirline();
  lf_addInlineRegcodes();
  EXPECT_FALSE(std::filesystem::exists("output/errors/InlineRegcodes.txt"));
  EXPECT_THAT(test::logText(), Not(HasSubstr("in-line regcode clashes")));
}

TEST_F(RegcodeMergeTest, UndecryptableAigFileSkipsTheUsersFilesTooWithOneWarning) {
  writeSources();
  // Replaces the file just written with bytes that cannot be decrypted; the user's file stays in
  // place and readable.
  test::writeFile("input/AIG-regcodes.enc", "not a stream");
  // An earlier report, to show that a skipped merge leaves the file as it was.
  test::writeFile("output/info/OfflineRegcodes.txt", "older report\n");
  const std::vector<LiveryData> forty = lf_fortyLiveries();
  g_scannedLiveries.assign(forty.begin(), forty.end());
  g_scannedLiveries.sort(lf_liveryLess);
  lf_groupLiveriesByAirline();
  lf_addInlineRegcodes();
  // The size after the in-line step alone; the skipped merge must not change it.
  const std::size_t inlineOnly = g_regcodeTitles.size();
  lf_processOfflineRegcodes();

  EXPECT_EQ(g_regcodeTitles.size(), inlineOnly);
  EXPECT_EQ(g_regcodeTitles.at("D-AIZA"), "Lufthansa A320 D-AIZA");
  EXPECT_TRUE(g_specialTitles.empty());
  EXPECT_EQ(test::readFile("output/info/OfflineRegcodes.txt"), "older report\n");
  const std::string log = test::logText();
  EXPECT_THAT(log, HasSubstr("==> input/AIG-regcodes.enc could not be read: your registration files in "
                             "input/my_regcodes were not merged either"));
  EXPECT_THAT(log, Not(HasSubstr("special liveries")));
}

// The summary names zero new registrations but leaves out the parts for replaced and special ones
// when they are zero. Without a user folder its "Processing files" line is missing as well.
TEST_F(RegcodeMergeTest, EmptyAigFileStillReportsItsSummaryAndNoUserFolderLine) {
  test::writeEncWithTestKey("input/AIG-regcodes.enc", test::aigXml({}));
  g_scannedLiveries.push_back(test::makeLivery("DLH", "", "A320", "T"));
  lf_groupLiveriesByAirline();
  lf_processOfflineRegcodes();
  EXPECT_EQ(test::readFile("output/info/OfflineRegcodes.txt"),
            "Processing file input/AIG-regcodes.xml\n0 new regcodes added\n");
}

}  // namespace
}  // namespace qor
