// Tests of parameters.xml: the full load and save, single-key saves, repairs, and saves that race.
#include "foundation/param_store.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/settings_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::FileParam;

using SettingsStoreTest = test::SettingsTest;

// ---- the full load, fixture by fixture ----

constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct LoadRow {
  const char* name;
  std::function<void(const test::SettingsTest&)> prepare;  // writes the file, or not
  bool created;
  std::function<void(const test::SettingsTest&)> check;
};

const LoadRow kLoadRows[] = {
    {"MissingFileIsCreatedWithEveryDefault",
     [](const test::SettingsTest&) {},
     true,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(test::paramNames(t.fileParams()), test::registeredKeys());
       EXPECT_EQ(t.fileValue("PROGRAM_VERSION"), "11.14.0");
       EXPECT_EQ(t.fileValue("RANGE"), "40");
       EXPECT_EQ(t.fileValue("PORT_NUMBER"), "10747");
       EXPECT_EQ(t.fileValue("SCAN_LIVERIES"), "true");
       EXPECT_EQ(t.fileValue("AI_PACKAGE_SELECTOR"), "AIG, FSLTL, JF, MTL");
       EXPECT_EQ(t.fileValue("MSFS_INSTALL_PATH"), "");
     }},
    {"MissingKeysAppendedUnknownKeysKeptAndNotLogged",
     [](const test::SettingsTest& t) {
       t.writeParams({{"RANGE", "10"}, {"FOO", "bar"}, {"DATA_KEY", std::string(kSecret)}, {"VANDREL", "true"}});
     },
     false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(RANGE.value(), 10);
       EXPECT_TRUE(VANDREL.value());
       const auto names = test::paramNames(t.fileParams());
       ASSERT_EQ(names.size(), 62u);
       EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
                 (std::vector<std::string>{"RANGE", "FOO", "DATA_KEY", "VANDREL"}));
       EXPECT_EQ(names[4], "RANDOM");
       EXPECT_EQ(t.fileValue("FOO"), "bar");
       EXPECT_EQ(t.fileValue("DATA_KEY"), std::string(kSecret));
       EXPECT_EQ(t.fileValue("MATCHING_DEPTH"), "4");
       EXPECT_THAT(test::logText(), Not(HasSubstr(std::string(kSecret))));
       EXPECT_THAT(test::logText(), Not(HasSubstr("DATA_KEY")));
     }},
    {"IntegerOutsideItsLimitsIsClampedInMemoryOnly",
     [](const test::SettingsTest& t) { t.writeParams({{"RANGE", "500"}, {"MAX_FIT", "-3"}}); },
     false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(RANGE.value(), 100);
       EXPECT_EQ(MAX_FIT.value(), 0);
       EXPECT_EQ(t.fileValue("RANGE"), "500");
       EXPECT_THAT(test::logText(), HasSubstr("RANGE=100\n"));
     }},
    {"ElementsWithoutValueLoadAsFalseZeroClampedAndEmpty",
     [](const test::SettingsTest& t) {
       t.writeParams({{"MATCHING_DEPTH", std::nullopt}, {"GUID_CHANGES", std::nullopt}, {"PORT_NUMBER", std::nullopt}});
     },
     false,
     [](const test::SettingsTest&) {
       EXPECT_EQ(MATCHING_DEPTH.value(), 1);
       EXPECT_FALSE(GUID_CHANGES.value());
       EXPECT_EQ(PORT_NUMBER.value(), "");
     }},
    {"FirstOfTwoElementsOfAKeyIsRead",
     [](const test::SettingsTest& t) { t.writeParams({{"RANGE", "10"}, {"RANGE", "20"}}); },
     false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(RANGE.value(), 10);
       EXPECT_EQ(t.fileValues("RANGE"), (std::vector<std::string>{"10", "20"}));
     }},
    {"FlagStoredAsYesIsTrue",
     [](const test::SettingsTest& t) { t.writeParams({{"VANDREL", "yes"}, {"AIRBORNE_ONLY", "Yes"}, {"RANDOM", "no"}}); },
     false,
     [](const test::SettingsTest&) {
       EXPECT_TRUE(VANDREL.value());
       EXPECT_TRUE(AIRBORNE_ONLY.value());
       EXPECT_FALSE(RANDOM.value());
     }},
    {"ParametersAtDocumentLevelAreReadAndKeptSo",
     [](const test::SettingsTest& t) {
       test::writeFile(t.paramsPath(), "<parameters><parameter name=\"RANGE\" value=\"12\"/></parameters>");
     },
     false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(RANGE.value(), 12);
       EXPECT_FALSE(t.fileHasRoot());
       EXPECT_EQ(t.fileParams().size(), 60u);
     }},
    {"UnparseableFileIsKeptAsAGenerationAndReplaced",
     [](const test::SettingsTest& t) {
       test::writeFile(t.paramsPath(), "<root><parameters><parameter name=\"RANGE\"");
     },
     true,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(test::readFile(t.paramsPath().parent_path() / "parameters0.xml"),
                 "<root><parameters><parameter name=\"RANGE\"");
       EXPECT_EQ(test::paramNames(t.fileParams()), test::registeredKeys());
       EXPECT_THAT(test::logText(), HasSubstr("not found, creating new with default values:"));
     }},
    {"FileWithoutParametersIsKeptAsAGenerationAndReplaced",
     [](const test::SettingsTest& t) { test::writeFile(t.paramsPath(), "<root><x/></root>"); },
     true,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(test::readFile(t.paramsPath().parent_path() / "parameters0.xml"), "<root><x/></root>");
       EXPECT_EQ(test::paramNames(t.fileParams()), test::registeredKeys());
     }},
};

void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }

class FullLoadTest : public test::SettingsTest, public ::testing::WithParamInterface<LoadRow> {};

TEST_P(FullLoadTest, Fixture) {
  const LoadRow& row = GetParam();
  row.prepare(*this);
  EXPECT_EQ(gf_loadParameters(), row.created);
  row.check(*this);
  EXPECT_FALSE(fs::exists(fs::path(paramsPath()) += ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Rows, FullLoadTest, ::testing::ValuesIn(kLoadRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, FullLoadLogsBannersAndRecordLines) {
  writeParams({{"RANGE", "10"}, {"SIM_CHOICE", "MSFS 2024"}});
  EXPECT_FALSE(gf_loadParameters());
  const std::string log = test::logText();
  const std::string stars34(34, '*');
  EXPECT_THAT(log, HasSubstr("\n" + stars34 + " parameters " + stars34 + "\n"));
  EXPECT_THAT(log, HasSubstr("from '" + paramsPath().string() + "'\n"));
  EXPECT_THAT(log, HasSubstr("RANDOM=true\nALWAYS_ON_TOP=false\n"));
  EXPECT_THAT(log, HasSubstr("RANGE=10\n"));
  EXPECT_THAT(log, HasSubstr("SIM_CHOICE=\"MSFS 2024\"\n"));
  EXPECT_THAT(log, HasSubstr(std::string(80, '*') + "\n\n"));
}

TEST_F(SettingsStoreTest, RecordLinesAreSilentWhileStopping) {
  writeParams({{"RANGE", "10"}});
  g_stopRequested.store(true);
  gf_loadParameters();
  g_stopRequested.store(false);
  EXPECT_THAT(test::logText(), Not(HasSubstr("RANGE=10")));
  EXPECT_EQ(RANGE.value(), 10);
}

// ---- full save ----

TEST_F(SettingsStoreTest, DefaultsSaveWritesTheProgramVersionAndKeepsMemory) {
  RANGE.setValue(10);
  DESTINATION.setValue("EGLL");
  gf_saveParameters(true);
  EXPECT_EQ(test::paramNames(fileParams()), test::registeredKeys());
  EXPECT_EQ(fileValue("PROGRAM_VERSION"), "11.14.0");
  EXPECT_EQ(fileValue("RANGE"), "40");
  EXPECT_EQ(fileValue("DESTINATION"), "");
  EXPECT_EQ(RANGE.value(), 10);
  EXPECT_EQ(DESTINATION.value(), "EGLL");
  EXPECT_EQ(PROGRAM_VERSION.value(), "");
  EXPECT_EQ(PROGRAM_VERSION.defaultValue(), "11.14.0");

  gf_saveParameters(false);
  EXPECT_EQ(fileValue("RANGE"), "10");
  EXPECT_EQ(fileValue("DESTINATION"), "EGLL");
}

std::string lf_statusText() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  return g_mainWindow.statusText;
}

void lf_clearStatusLine() {
  std::lock_guard lock(g_mainWindow.statusMutex);
  g_mainWindow.errorText.clear();
  g_mainWindow.statusText.clear();
}

TEST_F(SettingsStoreTest, FailedFullSaveIsAWarningAndAStatus) {
  lf_clearStatusLine();
  gf_setStorePath(dir() / "no-such-folder" / "parameters.xml");
  gf_saveParameters(false);
  const std::string failure = "saving: " + (dir() / "no-such-folder" / "parameters.xml").string() + " failed";
  EXPECT_THAT(test::logText(), HasSubstr("==> " + failure));
  EXPECT_EQ(lf_statusText(), failure);
}

// Another process that keeps the file open longer than a save waits: the user learns the value was not saved.
TEST_F(SettingsStoreTest, ASaveThatAnotherProcessBlocksIsShownOnTheStatusLine) {
  if (!test::onWindows()) GTEST_SKIP() << "an open file never stops a rename here";
  writeParams({{"VANDREL", "false"}});
  const std::string before = test::readFile(paramsPath());
  lf_clearStatusLine();
  test::HeldFile holder(paramsPath());
  ASSERT_TRUE(holder.held()) << "opening the file as another process would";
  VANDREL.setValue(true);
  VANDREL.save();
  holder.release();
  const std::string failure = "saving: " + paramsPath().string() + " failed";
  EXPECT_THAT(test::logText(), HasSubstr("==> " + failure));
  EXPECT_EQ(lf_statusText(), failure);
  EXPECT_EQ(test::readFile(paramsPath()), before);
}

// ---- single-key saves ----

TEST_F(SettingsStoreTest, FailedSingleSaveIsAWarningAndKeepsTheFile) {
  // The temporary file's place is taken by a folder, so no new file can be written.
  const auto blockedFile = [this] {
    writeParams({{"VANDREL", "false"}});
    fs::create_directories(fs::path(paramsPath()) += ".tmp/blocker");
  };
  struct Row {
    const char* name;
    std::function<void()> prepare;  // makes the save fail
    std::function<void()> save;
  };
  const Row rows[] = {
      {"MissingFolderIntKey", [this] { gf_setStorePath(dir() / "no-such-folder" / "parameters.xml"); },
       [] {
         RANGE.setValue(30);
         RANGE.save();
       }},
      {"ExistingFileBoolKey", blockedFile,
       [] {
         VANDREL.setValue(true);
         VANDREL.save();
       }},
      {"ExistingFileTextKey", blockedFile, [] { PORT_NUMBER.setAndSave("4711"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gf_openLog();
    gf_setStorePath(paramsPath());
    fs::remove_all(paramsPath().parent_path());
    fs::create_directories(paramsPath().parent_path());
    row.prepare();
    const fs::path path = gf_storePath();
    const std::string before = fs::exists(path) ? test::readFile(path) : std::string();
    lf_clearStatusLine();
    row.save();
    EXPECT_THAT(test::logText(), HasSubstr("==> saving: " + path.string() + " failed\n"));
    EXPECT_EQ(lf_statusText(), "saving: " + path.string() + " failed");
    EXPECT_EQ(fs::exists(path) ? test::readFile(path) : std::string(), before);
  }
}

TEST_F(SettingsStoreTest, SingleSaveUpdatesEveryElementOfItsKeyOnly) {
  writeParams({{"RANGE", "10"}, {"FOO", "bar"}, {"RANGE", "20"}, {"VANDREL", "yes"}});
  RANGE.setValue(30);
  RANGE.save();
  EXPECT_EQ(fileValues("RANGE"), (std::vector<std::string>{"30", "30"}));
  EXPECT_EQ(fileValue("VANDREL"), "yes");
  EXPECT_EQ(fileValue("FOO"), "bar");

  VANDREL.setValue(true);
  VANDREL.save();
  EXPECT_EQ(fileValue("VANDREL"), "true");
  EXPECT_THAT(test::logText(), HasSubstr("VANDREL=true\n"));
}

TEST_F(SettingsStoreTest, SingleSaveAddsAMissingValueOrElement) {
  writeParams({{"PORT_NUMBER", std::nullopt}});
  PORT_NUMBER.setAndSave("4711");
  BLOCK_CALLSIGN.setAndSave("DLH4");
  EXPECT_EQ(fileParams().size(), 2u);
  EXPECT_EQ(fileValue("PORT_NUMBER"), "4711");
  EXPECT_EQ(fileValue("BLOCK_CALLSIGN"), "DLH4");
  EXPECT_THAT(test::logText(), HasSubstr("BLOCK_CALLSIGN=\"DLH4\"\n"));
}

TEST_F(SettingsStoreTest, SingleSaveOfAMissingFileHoldsOneKeyUntilTheNextLoad) {
  MAX_FIT.setValue(12);
  MAX_FIT.save();
  ASSERT_EQ(fileParams().size(), 1u);
  EXPECT_EQ(fileValue("MAX_FIT"), "12");
  EXPECT_TRUE(fileHasRoot());

  MAX_FIT.setValue(47);
  EXPECT_FALSE(gf_loadParameters());
  EXPECT_EQ(MAX_FIT.value(), 12);
  EXPECT_EQ(fileParams().size(), 60u);
}

TEST_F(SettingsStoreTest, SingleSaveWrapsADocumentLevelFileFromMemory) {
  test::writeFile(paramsPath(), "<parameters><parameter name=\"RANGE\" value=\"12\"/><parameter name=\"FOO\"/></parameters>");
  gf_loadParameters();
  RANGE.setValue(14);
  PORT_NUMBER.setValue("9000");  // changed in memory, not saved
  RANGE.save();
  EXPECT_TRUE(fileHasRoot());
  EXPECT_EQ(test::paramNames(fileParams()), test::registeredKeys());
  EXPECT_EQ(fileValue("RANGE"), "14");
  EXPECT_EQ(fileValue("PORT_NUMBER"), "9000");
  EXPECT_THAT(test::logText(),
              HasSubstr("\nPlacing a root level around a new parameters.xml to make it 100% xml compliance\n"));
}

TEST_F(SettingsStoreTest, SingleSaveNeverShrinksAnUnreadableFileToOneKey) {
  const std::string broken = "<root><parameters><parameter name=\"RANGE\" value=\"12\"/>";
  test::writeFile(paramsPath(), broken);
  RANGE.setValue(16);
  RANGE.save();
  EXPECT_EQ(test::readFile(paramsPath().parent_path() / "parameters0.xml"), broken);
  EXPECT_EQ(test::paramNames(fileParams()), test::registeredKeys());
  EXPECT_EQ(fileValue("RANGE"), "16");
}

TEST_F(SettingsStoreTest, AnUnreadableFileThatCannotBeKeptStays) {
  // The generation's place is taken by a folder, so no copy can be made.
  const std::string broken = "<root><parameters>";
  test::writeFile(paramsPath(), broken);
  fs::create_directories(paramsPath().parent_path() / "parameters0.xml" / "x");
  RANGE.setValue(16);
  RANGE.save();
  EXPECT_TRUE(gf_loadParameters());
  EXPECT_EQ(test::readFile(paramsPath()), broken);
}

// A readable file without a "parameters" list is replaced only once it is kept as a generation.
struct NoListRow {
  const char* name;
  std::string content;
  bool generationBlocked;  // a folder takes the generation's place, so no copy can be made
  std::function<void(const test::SettingsTest&)> check;
};

const NoListRow kNoListRows[] = {
    {"RootWithoutParametersGetsTheKey", "<root><x/></root>", false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(test::readFile(t.paramsPath().parent_path() / "parameters0.xml"), "<root><x/></root>");
       EXPECT_EQ(test::paramNames(t.fileParams()), std::vector<std::string>{"RANGE"});
       EXPECT_EQ(t.fileValue("RANGE"), "16");
     }},
    {"DocumentLevelWithoutParametersIsWrappedFromMemory", "<settings><x/></settings>", false,
     [](const test::SettingsTest& t) {
       EXPECT_EQ(test::readFile(t.paramsPath().parent_path() / "parameters0.xml"), "<settings><x/></settings>");
       EXPECT_TRUE(t.fileHasRoot());
       EXPECT_EQ(test::paramNames(t.fileParams()), test::registeredKeys());
       EXPECT_EQ(t.fileValue("RANGE"), "16");
     }},
    {"FileThatCannotBeKeptStays", "<root><x/></root>", true,
     [](const test::SettingsTest& t) { EXPECT_EQ(test::readFile(t.paramsPath()), "<root><x/></root>"); }},
};

void PrintTo(const NoListRow& row, std::ostream* os) { *os << row.name; }

class SingleSaveWithoutListTest : public test::SettingsTest, public ::testing::WithParamInterface<NoListRow> {};

TEST_P(SingleSaveWithoutListTest, Fixture) {
  const NoListRow& row = GetParam();
  test::writeFile(paramsPath(), row.content);
  if (row.generationBlocked) fs::create_directories(paramsPath().parent_path() / "parameters0.xml" / "x");
  RANGE.setValue(16);
  RANGE.save();
  row.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Rows, SingleSaveWithoutListTest, ::testing::ValuesIn(kNoListRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- saves that race ----

TEST_F(SettingsStoreTest, TwoThreadsSavingDifferentKeysLoseNothing) {
  gf_saveParameters(true);
  constexpr int kSaves = 1000;
  std::thread ui([] {
    for (int i = 1; i <= kSaves; ++i) {
      g_mainWindow.mainWindowX.setValue(i);
      g_mainWindow.mainWindowX.save();
    }
  });
  std::thread worker([] {
    for (int i = 1; i <= kSaves; ++i) {
      AIG_VERSION.setValue(std::to_string(i));
      AIG_VERSION.save();
    }
  });
  ui.join();
  worker.join();
  EXPECT_EQ(fileValue("MAIN_WINDOW_X"), std::to_string(kSaves));
  EXPECT_EQ(fileValue("AIG_VERSION"), std::to_string(kSaves));
  EXPECT_EQ(test::paramNames(fileParams()), test::registeredKeys());
}

// Both threads change one key and save it at the same moment, round after round, while the file is busy
// with a third save; whichever of the two writes last must write the value memory holds.
TEST_F(SettingsStoreTest, TwoThreadsSavingOneKeyLeaveTheFileAsMemory) {
  gf_saveParameters(true);
  g_stopRequested.store(true);  // keeps the record lines out of the log
  // A save that reads its value outside the lock loses about one round in twelve: 250 rounds show it.
  constexpr int kRounds = 250;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto inTime = [deadline] { return std::chrono::steady_clock::now() < deadline; };
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // The savers spin rather than sleep so that both leave the start line together.
  const auto saver = [&](char name) {
    for (int i = 1; i <= kRounds; ++i) {
      while (started.load() < i && inTime()) {
      }
      AIG_VERSION.setValue(fmt::format("{}{}", name, i));
      AIG_VERSION.save();
      finished.fetch_add(1);
    }
  };
  std::thread first(saver, 'a');
  std::thread second(saver, 'b');
  int mismatches = 0;
  int rounds = 0;
  for (; rounds < kRounds && inTime(); ++rounds) {
    started.store(rounds + 1);
    RANGE.save();
    while (finished.load() < 2 * (rounds + 1) && inTime()) std::this_thread::yield();
    if (fileValue("AIG_VERSION") != AIG_VERSION.value()) ++mismatches;
  }
  started.store(kRounds);
  first.join();
  second.join();
  g_stopRequested.store(false);
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(mismatches, 0) << "of " << rounds << " rounds";
}

}  // namespace
}  // namespace qor
