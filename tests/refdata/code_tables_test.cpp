// Code tables: interning rules, model fixes, the entry cap and concurrent interning and reading.
#include "refdata/code_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "refdata/dbase.h"
#include "support/test_support.h"

namespace qor {
namespace {

// A CodeTable gives each distinct text a 16-bit index in order of first arrival and turns an index
// back into its text. The first tests use tables of their own to pin down exact matching, stable
// addresses, the entry cap and use by several threads. The ModelFixes tests work on the global
// model table, where a known wrong name can be led to the right model, and reset that state before
// and after each test. The last test covers the names of the size classes.
TEST(CodeTable, InterningIsByteExact) {
  CodeTable table("test");
  EXPECT_EQ(table.intern(""), 0);
  EXPECT_EQ(table.intern("dlh"), 1);
  EXPECT_EQ(table.intern("DLH"), 2) << "case is not folded";
  EXPECT_EQ(table.intern(" DLH"), 3) << "blanks are not trimmed";
  EXPECT_EQ(table.intern("DLH"), 2) << "interning again gives the same index";
  EXPECT_EQ(table.intern(""), 0);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.text(2), "DLH");
  EXPECT_EQ(table.text(3), " DLH");
  EXPECT_EQ(table.text(4), "") << "the index equal to the size";
  // The highest 16-bit value is past the cap, so it can never be a real index; it reads as empty
  // text too.
  EXPECT_EQ(table.text(65535), "");
}

TEST(CodeTable, TextsKeepTheirAddressWhileTheTableGrows) {
  CodeTable table("test");
  table.intern("A320");
  const std::string_view view = table.text(0);
  for (int i = 0; i < 2000; ++i) table.intern(fmt::format("M{}", i));
  // The view was taken before 2000 more codes came in. Equal pointers show that the text did not
  // move, so callers may hold views while the table grows.
  EXPECT_EQ(view.data(), table.text(0).data());
  EXPECT_EQ(view, "A320");
}

class CodeTableCap : public test::TempDirTest {};

TEST_F(CodeTableCap, NewCodesPastTheCapGetIndexZeroWithOneLogLine) {
  gf_openLog();
  CodeTable table("capped");
  // Fills indexes 0 to 65534. An ASSERT stops at the first wrong index instead of reporting
  // thousands.
  for (std::uint32_t i = 0; i < CodeTable::kMaxEntries; ++i)
    ASSERT_EQ(table.intern(fmt::format("C{}", i)), i);
  // Index 0 is an ordinary entry, so a refused code reads back as the first text, here C0. In a
  // table that interned the empty text first it reads back as empty.
  EXPECT_EQ(table.intern("NEW1"), 0);
  EXPECT_EQ(table.intern("NEW2"), 0);
  EXPECT_EQ(table.size(), CodeTable::kMaxEntries);
  EXPECT_EQ(table.intern("C65534"), 65534) << "known codes keep their index";
  EXPECT_EQ(table.text(0), "C0");

  const std::string log = test::logText();
  EXPECT_NE(log.find("The capped code table is full (65535 codes): 'NEW1'"), std::string::npos) << log;
  EXPECT_EQ(log.find("NEW2"), std::string::npos) << "logged once only";
}

// Eight threads intern shared and own codes and read texts back while the table grows.
TEST(CodeTable, ConcurrentInterningGivesUniqueIndexesAndStableTexts) {
  CodeTable table("shared");
  constexpr int kThreads = 8;
  constexpr int kCodes = 3000;
  // Sized before the threads start, and each thread appends only to its own list, so no lock is
  // needed here.
  std::vector<std::vector<std::pair<std::string, std::uint16_t>>> seen(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCodes; ++i) {
        // Half the codes are met by every thread, half by this thread alone.
        const std::string code = (i % 2 == 0) ? fmt::format("S{}", i) : fmt::format("T{}_{}", t, i);
        // Having interned a code, this thread knows that size() is at least 1, so size() - 1 below
        // cannot wrap around.
        const std::uint16_t index = table.intern(code);
        if (table.text(index) != code) ++mismatches;
        // Read an index another thread may be appending right now.
        (void)table.text(static_cast<std::uint16_t>(table.size() - 1)).size();
        seen[t].emplace_back(code, index);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0);
  std::map<std::string, std::uint16_t> indexOf;
  for (const auto& list : seen)
    for (const auto& [code, index] : list) {
      // emplace keeps the index stored first, so a shared code that another thread saw under a
      // different index fails here.
      const auto [it, added] = indexOf.emplace(code, index);
      EXPECT_EQ(it->second, index) << code << " got two indexes";
    }
  std::set<std::uint16_t> indexes;
  for (const auto& [code, index] : indexOf) indexes.insert(index);
  EXPECT_EQ(indexes.size(), indexOf.size()) << "two codes share an index";
  // The codes number 1500 shared and 8 times 1500 own, 13500 in all. That is well below the cap,
  // so no code falls back to index 0.
  EXPECT_EQ(table.size(), indexOf.size());
}

// A fresh table met by many threads at the same instant: its lock's first use must already exclude.
TEST(CodeTable, FreshTablesTakenByEightThreadsAtOnceStayExclusive) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    CodeTable table("fresh");
    std::atomic<int> ready{0};
    std::vector<std::uint16_t> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread reports in and spins until all eight have, so that their first calls to
        // intern fall together.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[t] = table.intern(t % 2 == 0 ? "EVEN" : "ODD");
        table.intern(fmt::format("OWN{}", t));
      });
    for (auto& thread : threads) thread.join();
    // EVEN and ODD once each plus eight own codes make 10. If two threads both appended EVEN, the
    // size would be larger.
    ASSERT_EQ(table.size(), 2u + kThreads) << "round " << round;
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(table.text(got[t]), t % 2 == 0 ? "EVEN" : "ODD") << "round " << round;
  }
}

class ModelFixes : public ::testing::Test {
 protected:
  // The tables, the fixes and their switch are global. The reset must also turn the fixes off,
  // which BeforeFixesAreOnTheNameIsAppended relies on.
  void SetUp() override { gf_resetReferenceTables(); }
  void TearDown() override { gf_resetReferenceTables(); }
};

TEST_F(ModelFixes, AFixToAKnownModelGivesThatModelWithoutGrowing) {
  gf_internModelCode("");
  const auto b738 = gf_internModelCode("B738");
  g_modelFixes.emplace("B738X", "B738");
  g_modelFixesOn = true;
  // Taken after B738 went in. The wrong name must not be added, so every later call for it has to
  // go through the fix again.
  const auto size = g_modelCodes.size();
  EXPECT_EQ(gf_internModelCode("B738X"), b738);
  EXPECT_EQ(gf_internModelCode("B738X"), b738) << "the fix is consulted again";
  EXPECT_EQ(g_modelCodes.size(), size);
  EXPECT_EQ(gf_findModelFix("B738X"), "B738");
  EXPECT_EQ(gf_findModelFix("B739"), std::nullopt);
}

// A fix only leads to a model already in the table. B738 is not there, so the wrong name itself is
// added and B738 stays unknown.
TEST_F(ModelFixes, AFixToAnUnknownModelAppendsTheWrongName) {
  gf_internModelCode("");
  g_modelFixes.emplace("B738X", "B738");
  g_modelFixesOn = true;
  const auto index = gf_internModelCode("B738X");
  EXPECT_EQ(g_modelCodes.text(index), "B738X");
  EXPECT_EQ(g_modelCodes.find("B738"), std::nullopt);
}

// The fix is entered but g_modelFixesOn stays false, so B738X gets an entry of its own.
TEST_F(ModelFixes, BeforeFixesAreOnTheNameIsAppended) {
  gf_internModelCode("");
  const auto b738 = gf_internModelCode("B738");
  g_modelFixes.emplace("B738X", "B738");
  EXPECT_NE(gf_internModelCode("B738X"), b738);
}

TEST(SizeClassName, NamesAndOutOfRange) {
  const std::vector<std::string_view> names = {"Light", "Buzjets", "Large", "Heavy", "HighPerf", "Rotorcraft"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gf_sizeClassName(i), names[static_cast<std::size_t>(i)]);
  try {
    (void)gf_sizeClassName(6);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    // The exact wording is part of what is tested, so a different lookup inside gf_sizeClassName
    // must still throw this text. EXPECT_THROW would check only the type, hence the try block.
    EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
  }
  EXPECT_THROW((void)gf_sizeClassName(-1), std::out_of_range);
}

}  // namespace
}  // namespace qor
