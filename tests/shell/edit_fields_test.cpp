// Enter in the install-path, block-callsign and destination fields, typed through the real window.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "refdata/airports_list.h"
#include "shell/app_main.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "traffic/engine/park_airports.h"
#include "window_proc_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Drives three edit fields of the main window end to end: a test types text into the real control,
// presses Enter, lets the messages run, then compares the parameter in memory, its value in the
// settings file, the status line and the shared flags. The tables of rows share one window per
// test, so each row first resets the run state and sets the values it starts from. Destinations
// take a second step: Enter on the UI thread leaves a request, and the list of park airports
// changes when the worker serves it at its next tick.
class EditFieldsTest : public test::WindowProcTest {
 protected:
  // The generation flag is global and the tests overwrite it, so its value is remembered here,
  // before a test body runs, and TearDown puts it back.
  void SetUp() override {
    WindowProcTest::SetUp();
    generation2020_ = g_isMsfs2020.load();
    gf_swapCommandTables({gf_buttonRows(), gf_checkBoxRows(), gf_comboRows(), gf_enterRows()});
    openWindow();
    for (StringEditParam* edit : {&ALL_INSTALL_PATH, &BLOCK_CALLSIGN, &DESTINATION}) edit->enable();
  }

  // The lists, the block request and the generation flag outlive the fixture. They are put back
  // here, before the base class takes down its own part, or the next test would start with them.
  void TearDown() override {
    g_parkAirports.clear();
    gf_resetSupportedAirports();
    gf_serveDestinationRequest();  // drops what a failed row left
    g_blockRequest.store(false);
    g_isMsfs2020.store(generation2020_);
    WindowProcTest::TearDown();
  }

  // Types the text over the field's content and presses Enter, as the user does.
  static void enterText(const StringEditParam& edit, const std::wstring& text) {
    // A failed ASSERT leaves this helper and not the test that called it, so the caller still runs
    // its own checks and may report further failures that stem from this one.
    ASSERT_TRUE(platform::type(edit.controlId(), text));
    ASSERT_TRUE(platform::enter(edit.controlId()));
    ASSERT_TRUE(platform::pumpUntilIdle());
  }

  // Reads the control itself and not the parameter, which shows whether a refused text was
  // replaced by the stored value on the screen.
  static std::wstring fieldText(const StringEditParam& edit) { return platform::controlState(edit.controlId()).text; }

  bool generation2020_ = true;
};

// ---- install path ----

struct InstallPathRow {
  const char* name;
  // Chooses which of the two install-path settings must take the path; the other must stay as it
  // was.
  bool generation2020;
  const char* typed;  // relative to the test folder; "" = the field emptied
  const char* stored;  // relative to the test folder; null = the setting unchanged
  const char* status;  // null = the restart's text
};

// X holds Community; Y holds nothing; L holds only "community"; M/community holds a Community; F is a file.
const InstallPathRow kInstallPathRows[] = {
    {"community_folder_stores_its_parent", true, "X/Community", "X", nullptr},
    {"community_folder_for_2024", false, "X/Community", "X", nullptr},
    {"trailing_separator_after_community", true, "X/Community/", "X", nullptr},
    {"folder_holding_community_is_stored_as_typed", true, "X", "X", nullptr},
    {"folder_without_community", true, "Y", nullptr, "This path exists but is not a path to Community ..."},
    {"lower_case_community_is_no_community_folder", true, "L/community", nullptr,
     "This path exists but is not a path to Community ..."},
    {"lower_case_community_holding_one_is_stored_as_typed", true, "M/community", "M/community", nullptr},
    {"missing_path", true, "nowhere/Community", nullptr, "This install path does not exist: {}"},
    // Windows finds no such path where POSIX reports the file in the way.
    {"path_through_a_file", true, "F/Community", nullptr,
     test::onWindows() ? "This install path does not exist: {}" : "Cannot access install path '{}': {}"},
};

TEST_F(EditFieldsTest, InstallPathIsStoredForTheGenerationAndRestartsOnlyForACommunityFolder) {
  for (const char* folder : {"X/Community", "Y", "L/community", "M/community/Community"})
    fs::create_directories(dir() / folder);
  test::writeFile(dir() / "F", "a file");
  // The system's own wording for a file in the place of a folder, taken at run time because it
  // differs between C libraries.
  const std::string notADirectory = std::error_code(ENOTDIR, std::generic_category()).message();
  for (const InstallPathRow& row : kInstallPathRows) {
    SCOPED_TRACE(row.name);
    // A row that finds the folder leaves a stop request behind, while the refusing rows expect
    // none, so the state is reset before each row.
    resetRunState();
    g_isMsfs2020.store(row.generation2020);
    // The two settings start with different texts, so a path written to the wrong generation shows
    // up, and so does a refusal that changes either one.
    MSFS_INSTALL_PATH.setAndSave("old 2020");
    MSFS_2024_INSTALL_PATH.setAndSave("old 2024");
    StringParam& target = row.generation2020 ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH;
    StringParam& other = row.generation2020 ? MSFS_2024_INSTALL_PATH : MSFS_INSTALL_PATH;
    const std::string otherBefore = other.value();
    const std::string typed = (dir() / row.typed).string();

    enterText(ALL_INSTALL_PATH, utf8_to_wide(typed));

    const std::string expected = row.stored != nullptr ? (dir() / row.stored).string() : target.value();
    if (row.stored != nullptr) {
      EXPECT_EQ(target.value(), expected);
      EXPECT_EQ(statusText(), "Community path found, Tarvelon will restart ...");
      EXPECT_TRUE(g_stopRequested.load());
      EXPECT_EQ(g_exitReason.load(), ExitReason::NewSettings);
      EXPECT_EQ(g_restartCountdown.load(), 3);
    } else {
      EXPECT_EQ(target.value(), row.generation2020 ? "old 2020" : "old 2024");
      // The row's text is the format: the first placeholder takes the path as typed, the second
      // the system's message. Texts with fewer placeholders ignore the rest, so one call serves
      // each refusal.
      EXPECT_EQ(statusText(), fmt::format(fmt::runtime(row.status), typed, notADirectory));
      EXPECT_NE(test::logText().find(statusText()), std::string::npos);
      EXPECT_FALSE(g_stopRequested.load());
    }
    // Holds for both outcomes: a stored path has reached the file, and after a refusal the file
    // still has the old text.
    EXPECT_EQ(fileValue(target.key()), target.value());
    EXPECT_EQ(other.value(), otherBefore);
  }
}

// A path pasted from Explorer's "Copy as path" comes in double quotes: one pair at both ends is taken off.
TEST_F(EditFieldsTest, InstallPathInOnePairOfDoubleQuotesIsThePathInside) {
  struct Row {
    const char* name;
    const char* entered;  // "{}" stands for the packages folder
    bool stored;
  };
  // Taking one pair off leaves a usable path in the first two rows. With two pairs a quoted, and
  // so missing, path remains; with a leading blank the first character is no quote, so there is no
  // pair to take. An empty pair is refused and keeps the old setting, unlike a field that is
  // really emptied.
  const Row rows[] = {
      {"quoted", R"("{}")", true},
      {"quoted_community_folder", R"("{}/Community")", true},
      {"unquoted", "{}", true},
      {"lone_quote_before", R"("{})", false},
      {"lone_quote_after", R"({}")", false},
      {"quotes_inside", R"("{}"/"Community")", false},
      {"two_pairs", R"(""{}"")", false},
      {"whitespace_outside_the_pair", R"( "{}")", false},
      {"empty_pair", R"("")", false},
  };
  // One letter of the folder's name takes two bytes in UTF-8, so a path converted through another
  // encoding on its way from the field to the setting would not match.
  const fs::path packages = dir() / gf_utf8ToPath("J\u00fcrgen") / "Packages";
  fs::create_directories(packages / "Community");
  g_isMsfs2020.store(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    resetRunState();
    MSFS_INSTALL_PATH.setAndSave("old");
    const std::string entered = fmt::format(fmt::runtime(row.entered), gf_pathToUtf8(packages));

    enterText(ALL_INSTALL_PATH, utf8_to_wide(entered));

    EXPECT_EQ(MSFS_INSTALL_PATH.value(), row.stored ? gf_pathToUtf8(packages) : "old");
    EXPECT_EQ(g_stopRequested.load(), row.stored);
    // A refusal names the text as entered, quotes and all.
    if (!row.stored) {
      EXPECT_NE(statusText().find(entered), std::string::npos) << statusText();
    }
  }
}

// An emptied field is stored as it is, in memory and in the file, with neither a refusal nor a
// restart.
TEST_F(EditFieldsTest, EmptiedInstallPathEmptiesTheSettingWithoutRestartOrMessage) {
  g_isMsfs2020.store(true);
  MSFS_INSTALL_PATH.setAndSave((dir() / "X").string());
  // Set beforehand so that the empty status at the end proves that Enter cleared it.
  gf_setStatus("earlier status", false);
  enterText(ALL_INSTALL_PATH, L"");
  EXPECT_EQ(MSFS_INSTALL_PATH.value(), "");
  EXPECT_EQ(fileValue("MSFS_INSTALL_PATH"), "");
  EXPECT_EQ(statusText(), "");
  EXPECT_FALSE(g_stopRequested.load());
}

// An error, such as the missing install path at start-up, hides every status until the install path clears it.
TEST_F(EditFieldsTest, EnterClearsTheErrorOnlyInTheInstallPath) {
  fs::create_directories(dir() / "X" / "Community");
  g_isMsfs2020.store(true);
  const std::pair<const StringEditParam*, std::string> rows[] = {
      {&BLOCK_CALLSIGN, "DLH4"},
      {&DESTINATION, "ZZZZ"},
      {&ALL_INSTALL_PATH, (dir() / "X").string()},
  };
  for (const auto& [edit, typed] : rows) {
    SCOPED_TRACE(edit->key());
    resetRunState();
    gf_setError("install path missing");
    enterText(*edit, utf8_to_wide(typed));
    // The two texts are read straight from the window's state, hence the mutex. The lock ends with
    // the row, before the next row sets its error.
    std::lock_guard lock(g_mainWindow.statusMutex);
    // After each row just one of the two texts is filled: the error still stands and no status is
    // kept, or the install path has cleared the error and its own message is there.
    EXPECT_EQ(g_mainWindow.errorText.empty(), edit == &ALL_INSTALL_PATH);
    EXPECT_EQ(g_mainWindow.statusText.empty(), edit != &ALL_INSTALL_PATH);
  }
}

// ---- block callsign ----

struct CallsignRow {
  const char* name;
  const char* blockedBefore;
  const char* selected;  // CALLSIGN_2_OBJECTID
  const wchar_t* typed;
  const char* blocked;   // BLOCK_CALLSIGN after, also in parameters.xml and the field
  const char* status;
  // True exactly where the stored callsign changes, which includes changing to empty; a refusal or
  // the same callsign again requests nothing.
  bool request;
  // Follows the stored callsign and not the typed one: after the refused 'AB' the button stays
  // enabled, because DLH4 is still blocked.
  bool unblockEnabled;
};

// The accepted callsigns here have four to seven bytes. Five letters Ä make ten bytes in UTF-8, so
// a check that counted letters alone would let them pass.
const CallsignRow kCallsignRows[] = {
    {"three_letters", "", "", L"ABC", "", "callsign 'ABC' is not valid", false, false},
    {"nine_bytes", "", "", L"ABCDE1234", "", "callsign 'ABCDE1234' is not valid", false, false},
    {"five_letters_of_two_bytes_each", "", "", L"ÄÄÄÄÄ", "", "callsign 'ÄÄÄÄÄ' is not valid", false, false},
    {"rejection_shows_the_stored_callsign_again", "DLH4", "", L"AB", "DLH4", "callsign 'AB' is not valid", false,
     true},
    {"lower_case_is_stored_in_upper_case", "", "", L"abc1234", "ABC1234", "", true, true},
    {"same_callsign_again", "ABC1234", "", L"abc1234", "ABC1234", "callsign 'ABC1234' was already set ...", false,
     true},
    {"replaces_another_callsign", "DLH4", "", L"BAW123", "BAW123", "", true, true},
    {"empty_unblocks", "DLH4", "", L"", "", "no more blocking of live aircraft 'DLH4'", true, false},
    {"empty_with_nothing_blocked", "", "", L"", "", "", false, false},
};

TEST_F(EditFieldsTest, BlockCallsignIsValidatedStoredAndRequested) {
  for (const CallsignRow& row : kCallsignRows) {
    SCOPED_TRACE(row.name);
    resetRunState();
    // The parameter, the field and the button are set up separately to agree on the callsign
    // blocked before, because the checks below look at each of them. The request is cleared since
    // an earlier row may have raised it.
    BLOCK_CALLSIGN.setAndSave(row.blockedBefore);
    gf_showStringParameter(BLOCK_CALLSIGN);
    g_unblockButton.setEnabled(!BLOCK_CALLSIGN.value().empty());
    g_blockRequest.store(false);

    enterText(BLOCK_CALLSIGN, row.typed);

    EXPECT_EQ(BLOCK_CALLSIGN.value(), row.blocked);
    EXPECT_EQ(fileValue("BLOCK_CALLSIGN"), row.blocked);
    EXPECT_EQ(fieldText(BLOCK_CALLSIGN), utf8_to_wide(row.blocked));
    EXPECT_EQ(statusText(), row.status);
    // An empty text is found in any log, so the search would prove nothing for rows without a
    // status.
    if (*row.status != '\0') {
      EXPECT_NE(test::logText().find(row.status), std::string::npos);
    }
    EXPECT_EQ(g_blockRequest.load(), row.request);
    EXPECT_EQ(platform::controlState(g_unblockButton.controlId()).enabled, row.unblockEnabled);
  }
}

TEST_F(EditFieldsTest, BlockingTheSelectedCallsignClearsTheListSelection) {
  g_callsignItems.setItems({"DLH4", "BAW123"});
  CALLSIGN_2_OBJECTID.setValue("DLH4");
  // The list and the button are enabled first, so that finding them disabled afterwards can only
  // be the effect of Enter.
  CALLSIGN_2_OBJECTID.enable();
  g_blockButton.enable();
  enterText(BLOCK_CALLSIGN, L"dlh4");
  EXPECT_EQ(BLOCK_CALLSIGN.value(), "DLH4");
  EXPECT_EQ(CALLSIGN_2_OBJECTID.value(), "");
  EXPECT_FALSE(platform::controlState(CALLSIGN_2_OBJECTID.controlId()).enabled);
  EXPECT_FALSE(platform::controlState(g_blockButton.controlId()).enabled);
  EXPECT_TRUE(g_blockRequest.load());
}

// ---- destination ----

class DestinationTest : public EditFieldsTest {
 protected:
  void SetUp() override {
    EditFieldsTest::SetUp();
    gf_resetSupportedAirports();
    fs::create_directories(dir() / "airports");
    for (const char* code : {"EDDF", "EHAM", "LFPG"})
      g_supportedAirports.push_back(SupportedAirport{IcaoCode(code), IataCode("XXX"), 50.0, 5.0});
    // EHAM gets the same position here as in startParkAirports; the other two keep 50.0, 5.0.
    g_supportedAirports[1].latitude = 52.31;
    g_supportedAirports[1].longitude = 4.76;
    g_supportedAirportsLoaded = true;
  }

  // The park-airport list as the worker keeps it: EDDF first, EHAM second.
  void startParkAirports() {
    // Called once per row, and the row before may have moved EHAM to the front, so the list is
    // built anew.
    g_parkAirports.clear();
    g_parkAirports.push_back(ParkAirport{{}, 50.03, 8.57, 0.0, IcaoCode("EDDF")});
    g_parkAirports.push_back(ParkAirport{{}, 52.31, 4.76, 0.0, IcaoCode("EHAM")});
  }

  // The worker's next tick.
  void nextTick() {
    onWorker([] { gf_serveDestinationRequest(); });
  }

  // Calling front() on an empty list is undefined, so an empty list gives an empty text, which
  // fails the comparison instead.
  static std::string firstParkAirport() {
    return g_parkAirports.empty() ? std::string() : g_parkAirports.front().icao.text();
  }
};

struct DestinationRow {
  const char* name;
  const char* before;
  const wchar_t* typed;
  const char* stored;
  const char* status;
  const char* firstParkAirport;  // after the worker's next tick
};

// The refusals show how far the check got. 'eha' and the five-byte 'ÄBCD' are quoted as typed or
// already in capitals, while 'äbc' has four bytes, comes back as 'äBC' with its ASCII letters
// raised, and is still refused.
const DestinationRow kDestinationRows[] = {
    {"lower_case_known_code", "", L"eham", "EHAM", "New destination: EHAM", "EHAM"},
    {"replaces_a_destination", "EDDF", L"EHAM", "EHAM", "New destination: EHAM", "EHAM"},
    {"hyphen", "EDDF", L"EH-M", "EDDF", "destination 'EH-M' is not valid", "EDDF"},
    {"three_letters", "EDDF", L"eha", "EDDF", "destination 'eha' is not valid", "EDDF"},
    {"four_letters_of_five_bytes", "EDDF", L"ÄBCD", "EDDF", "destination 'ÄBCD' is not valid", "EDDF"},
    {"four_bytes_with_a_letter_of_two", "EDDF", L"äbc", "EDDF", "destination 'äBC' is not valid", "EDDF"},
    {"unknown_code", "EDDF", L"zzzz", "EDDF", "destination 'ZZZZ' is unknown ...", "EDDF"},
    {"same_code", "EHAM", L"eham", "EHAM", "destination 'EHAM' was already set ...", "EDDF"},
};

TEST_F(DestinationTest, DestinationIsValidatedStoredShownAndTakenByTheWorkerAtItsNextTick) {
  for (const DestinationRow& row : kDestinationRows) {
    SCOPED_TRACE(row.name);
    resetRunState();
    DESTINATION.setAndSave(row.before);
    gf_showStringParameter(DESTINATION);
    g_rereadButton.enable();
    startParkAirports();

    enterText(DESTINATION, row.typed);

    EXPECT_EQ(DESTINATION.value(), row.stored);
    EXPECT_EQ(fileValue("DESTINATION"), row.stored);
    EXPECT_EQ(fieldText(DESTINATION), utf8_to_wide(row.stored));
    EXPECT_EQ(statusText(), row.status);
    EXPECT_NE(test::logText().find(row.status), std::string::npos);
    // A destination counts as taken when the stored value changed: from empty to EHAM it did, from
    // EHAM to 'eham' it did not, and then the reread button stays enabled.
    const bool taken = std::string(row.stored) != row.before;
    EXPECT_EQ(platform::controlState(g_rereadButton.controlId()).enabled, !taken);
    // The UI thread leaves the worker's list alone.
    EXPECT_EQ(firstParkAirport(), "EDDF");
    nextTick();
    EXPECT_EQ(firstParkAirport(), row.firstParkAirport);
    // EHAM is moved to the front and not added a second time, so the list still has two entries.
    EXPECT_EQ(g_parkAirports.size(), 2U);
  }
}

// LFPG is a supported airport but no park airport yet, so the tick adds it as a third entry in
// front.
TEST_F(DestinationTest, NewDestinationOutsideTheListIsPutFirstAndWrittenToTheFile) {
  startParkAirports();
  enterText(DESTINATION, L"LFPG");
  nextTick();
  ASSERT_EQ(firstParkAirport(), "LFPG");
  EXPECT_EQ(g_parkAirports.size(), 3U);
  EXPECT_NE(test::readFile(dir() / g_pathMyParkAirports.path()).find("LFPG"), std::string::npos);
  // Taken once.
  g_parkAirports.splice(g_parkAirports.end(), g_parkAirports, g_parkAirports.begin());
  // The splice above moved LFPG from the front to the end. Had the request survived the first
  // tick, this one would bring LFPG to the front again.
  nextTick();
  EXPECT_EQ(firstParkAirport(), "EDDF");
}

// Memory and file part here on purpose of the check: the parameter becomes empty while the file
// keeps EHAM, whereas an emptied block callsign is emptied in both.
TEST_F(DestinationTest, EmptiedDestinationEnablesRereadAndKeepsTheSavedValue) {
  DESTINATION.setAndSave("EHAM");
  g_rereadButton.setEnabled(false);
  startParkAirports();
  enterText(DESTINATION, L"");
  EXPECT_EQ(DESTINATION.value(), "");
  EXPECT_EQ(fileValue("DESTINATION"), "EHAM");
  EXPECT_EQ(statusText(), "destination set to empty");
  EXPECT_TRUE(platform::controlState(g_rereadButton.controlId()).enabled);
  nextTick();
  EXPECT_EQ(firstParkAirport(), "EDDF");
}

// At start-up the worker itself applies the saved destination, before its first park-airport step.
TEST_F(DestinationTest, SavedDestinationIsFirstParkAirportWhenStartUpHasShownIt) {
  startParkAirports();
  DESTINATION.setAndSave("EHAM");
  // No tick follows: the saved destination must be first as soon as this call on the worker is
  // done, without a request from the UI thread.
  onWorker([] { lf_applySavedDestination(); });
  EXPECT_EQ(firstParkAirport(), "EHAM");
  EXPECT_EQ(statusText(), "New destination: EHAM");
}

// Close-down empties the destination of a run whose worker never took the request; the next run ignores it.
TEST_F(DestinationTest, RequestOfADestinationEmptiedSinceIsDropped) {
  startParkAirports();
  enterText(DESTINATION, L"EHAM");
  // The request for EHAM is still waiting at this point. The tick must go by the parameter as it
  // is now, which is empty, and leave EDDF first.
  DESTINATION.setAndSave("");
  nextTick();
  EXPECT_EQ(firstParkAirport(), "EDDF");
}

}  // namespace
}  // namespace qor
