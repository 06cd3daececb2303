// The airport-file writer: generated and learned files, options, the handmade form and a failed save.
#include "apf/apf_writer.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf_fixture.h"
#include "foundation/timeutil.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root>\n"
    "  <meta>\n"
    "    <info name=\"author\" value=\"Tarvelon\" />\n"
    "    <info name=\"version\" value=\"11.14.0\" />\n"
    "    <info name=\"date\" value=\"Jan 05, 2026\" />\n";

std::time_t lf_fixedNow() { return 1767607200; }  // Mon Jan 05 2026 10:00 UTC

std::string lf_metaTail(int sim) {
  return "    <info name=\"copyright\" value=\"Copyright (c) Tarvelon developers. All rights reserved.\" />\n"
         "    <info name=\"sim\" value=\"" +
         std::to_string(sim) + "\" />\n  </meta>\n";
}

StandOption lf_option(const char* airline, const char* model, std::uint32_t day, std::initializer_list<int> hours,
                      std::uint32_t nr = 1) {
  StandOption option;
  option.key.airlineIdx = gf_internAirlineCode(airline);
  option.key.modelIdx = gf_internModelCode(model);
  option.reg = "D-AIXA";
  option.day = day;
  for (int h : hours) option.hh.set(static_cast<std::size_t>(h));
  option.nr = nr;
  option.real = 1;
  return option;
}

Stand lf_stand(const char* id, std::vector<StandOption> options = {}) {
  // Heading 340 degrees, radius 35 m.
  return Stand(id, std::move(options), 50.037912, 8.562231, 340.0 * 0.017453292519943295, 35.0, 0, 0, 0);
}

class ApfWriterTest : public test::ApfTest {
 protected:
  void SetUp() override {
    ApfTest::SetUp();
    gf_setSystemClock(&lf_fixedNow);
  }
  void TearDown() override {
    gf_setSystemClock(nullptr);
    ApfTest::TearDown();
  }

  std::string write(const ApfInfo& info, ApfWriteMode mode, int sim = 1, bool handmade = false) {
    EXPECT_TRUE(gf_writeApf(info, "out/EDDF.xml", mode, sim, handmade));
    return test::readFile("out/EDDF.xml");
  }

  static ApfInfo info(std::vector<Stand> stands, std::string publisher = "simaddon") {
    ApfInfo i;
    i.icao = IcaoCode("EDDF");
    i.airport_name = "Frankfurt";
    i.publisher = std::move(publisher);
    i.BGLpath = "Official/x.bgl";
    i.manufacturer = "Maker";
    i.creator = "Creator";
    i.altitude = 364;
    i.stands = std::move(stands);
    return i;
  }
};

TEST_F(ApfWriterTest, GeneratedFileWithPublisher) {
  Stand heli = lf_stand("H1");
  heli.heli = 1;
  Stand cargo = lf_stand("C1", {lf_option("DLH", "A320", 1, {5})});
  cargo.cargo = 1;
  cargo.ramp = 1;
  const std::string expected = std::string(kHead) + lf_metaTail(2) +
                               "  <parameters>\n"
                               "    <parameter name=\"airport_name\" value=\"Frankfurt\" />\n"
                               "    <parameter name=\"publisher\" value=\"simaddon\" />\n"
                               "    <parameter name=\"altitude\" value=\"364\" />\n"
                               "    <parameter name=\"num_parkpos\" value=\"2\" />\n"
                               "  </parameters>\n"
                               "  <parkpositions>\n"
                               "    <parkpos id=\"H1\" latitude=\"50.037912\" longitude=\"8.562231\" heading=\"340.0\" "
                               "radius=\"35.0\" heli=\"true\" ramp=\"false\" />\n"
                               "    <parkpos id=\"C1\" latitude=\"50.037912\" longitude=\"8.562231\" heading=\"340.0\" "
                               "radius=\"35.0\" cargo=\"true\" ramp=\"true\" />\n"
                               "  </parkpositions>\n"
                               "</root>\n";
  // Generated files are never handmade.
  EXPECT_EQ(write(info({heli, cargo}), ApfWriteMode::Generated, 2, true), expected);
}

TEST_F(ApfWriterTest, GeneratedFileWithoutPublisherNamesItsScenery) {
  const std::string text = write(info({}, ""), ApfWriteMode::Generated);
  EXPECT_THAT(text, HasSubstr("    <parameter name=\"publisher\" value=\"\" />\n"
                              "    <parameter name=\"altitude\" value=\"364\" />\n"
                              "    <parameter name=\"num_parkpos\" value=\"0\" />\n"
                              "    <parameter name=\"BGLpath\" value=\"Official/x.bgl\" />\n"
                              "    <parameter name=\"manufacturer\" value=\"Maker\" />\n"
                              "    <parameter name=\"creator\" value=\"Creator\" />\n"));
  EXPECT_THAT(text, HasSubstr("  <parkpositions />\n"));
}

TEST_F(ApfWriterTest, LearnedFileWritesOnlyWhatTheLearnedReaderNeeds) {
  Stand plain = lf_stand("A1", {lf_option("DLH", "A320", 3, {10, 11, 12, 13})});
  Stand radius = lf_stand("A2");
  radius.radiusChange = 1;
  Stand cargo = lf_stand("A3");
  cargo.cargoChange = 1;
  cargo.cargo = 1;
  Stand manual = lf_stand("M1");
  manual.manual = 1;
  manual.radiusChange = 1;
  Stand heli = lf_stand("H1");
  heli.heli = 1;
  heli.manual = 1;
  RANGE.setValue(25);
  MAX_FIT_FL.setValue(24.0F);
  const std::string expected = std::string(kHead) + lf_metaTail(1) +
                               "  <parameters>\n"
                               "    <parameter name=\"airport_name\" value=\"Frankfurt\" />\n"
                               "    <parameter name=\"publisher\" value=\"simaddon\" />\n"
                               "    <parameter name=\"RANGE\" value=\"25\" />\n"
                               "    <parameter name=\"AUTO_RANGE\" value=\"true\" />\n"
                               "    <parameter name=\"WEEK\" value=\"false\" />\n"
                               "    <parameter name=\"PARK_SOFT\" value=\"false\" />\n"
                               "    <parameter name=\"parking_percentage\" value=\"30\" />\n"
                               "    <parameter name=\"INITIAL_LOAD_ONLY\" value=\"false\" />\n"
                               "    <parameter name=\"MAX_FIT\" value=\"47\" />\n"
                               "    <parameter name=\"MAX_LIVE_SEL\" value=\"500\" />\n"
                               "  </parameters>\n"
                               "  <parkpositions>\n"
                               "    <parkpos id=\"A1\">\n"
                               "      <opt reg=\"D-AIXA\" airl=\"DLH\" type=\"A320\" day=\"3\" hh=\"10:13\" />\n"
                               "    </parkpos>\n"
                               "    <parkpos id=\"A2\" radius_change=\"true\" radius=\"35.0\" />\n"
                               "    <parkpos id=\"A3\" cargo_change=\"true\" cargo=\"true\" />\n"
                               "    <parkpos id=\"M1\" latitude=\"50.037912\" longitude=\"8.562231\" heading=\"340.0\" "
                               "radius=\"35.0\" cargo=\"false\" ramp=\"false\" manual=\"true\" />\n"
                               "    <parkpos id=\"H1\" latitude=\"50.037912\" longitude=\"8.562231\" heading=\"340.0\" "
                               "radius=\"35.0\" heli=\"true\" ramp=\"false\" manual=\"true\" />\n"
                               "  </parkpositions>\n"
                               "</root>\n";
  EXPECT_EQ(write(info({plain, radius, cargo, manual, heli}), ApfWriteMode::Learned), expected);
}

struct OptionRow {
  const char* name;
  StandOption option;
  const char* written;  // the opt element, or empty when none is written
};

StandOption lf_edit(StandOption option, void (*change)(StandOption&)) {
  change(option);
  return option;
}

TEST_F(ApfWriterTest, OptionForms) {
  const StandOption base = lf_option("KLM", "B738", 2, {10, 11, 12, 13});
  const OptionRow rows[] = {
      {"run", base, "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"10:13\" />"},
      {"single half hour", lf_option("KLM", "B738", 2, {7}), "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"7\" />"},
      {"gap", lf_option("KLM", "B738", 2, {10, 11, 13}), ""},
      {"empty set", lf_option("KLM", "B738", 2, {}), ""},
      {"not in use", lf_option("KLM", "B738", 2, {7}, 0), ""},
      {"no registration", lf_edit(base, [](StandOption& o) { o.reg.clear(); }), ""},
      {"callsign", lf_edit(base, [](StandOption& o) { o.csPart1 = "KLM123"; }),
       "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"10:13\" cs=\"KLM123\" />"},
      {"callsign in two parts", lf_edit(base, [](StandOption& o) { o.csPart1 = "KLM123"; o.csPart2 = "X"; }),
       "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"10:13\" cs=\"KLM123:X\" />"},
      {"second part alone", lf_edit(base, [](StandOption& o) { o.csPart2 = "X"; }),
       "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" day=\"2\" hh=\"10:13\" />"},
      {"key from the registration", lf_edit(base, [](StandOption& o) { o.keyFromReg = 1; }),
       "<opt reg=\"D-AIXA\" day=\"2\" hh=\"10:13\" />"},
      {"soft and cpl", lf_edit(base, [](StandOption& o) { o.real = 0; o.cpl = 1; }),
       "<opt reg=\"D-AIXA\" airl=\"KLM\" type=\"B738\" soft=\"true\" day=\"2\" hh=\"10:13\" cpl=\"true\" />"},
  };
  for (const OptionRow& r : rows) {
    const std::string text = write(info({lf_stand("A1", {r.option})}), ApfWriteMode::Learned);
    if (std::string(r.written).empty())
      EXPECT_THAT(text, Not(HasSubstr("<opt"))) << r.name;
    else
      EXPECT_THAT(text, HasSubstr(std::string("      ") + r.written + "\n")) << r.name;
  }
  EXPECT_THAT(test::logText(), HasSubstr("==> bit set problem: D-AIXA  KLM     B738   \n"));
}

struct MaxFitRow {
  float hours;
  const char* written;
};

TEST_F(ApfWriterTest, MaxFitIsWrittenFromTheHoursShown) {
  const MaxFitRow rows[] = {{0.5F, "0"}, {10.0F, "19"}, {24.0F, "47"}};
  MAX_FIT.setValue(5);
  for (const MaxFitRow& r : rows) {
    MAX_FIT_FL.setValue(r.hours);
    EXPECT_THAT(write(info({}), ApfWriteMode::Learned),
                HasSubstr(std::string("<parameter name=\"MAX_FIT\" value=\"") + r.written + "\" />"))
        << r.hours;
  }
}

TEST_F(ApfWriterTest, HandmadeFileReadsBackToTheSameStandsAndOptions) {
  StandOption gapped = lf_option("KLM", "B738", 2, {10, 11, 13});
  gapped.reg.clear();
  gapped.csPart1 = "KLM1";
  gapped.csPart2 = "A";
  StandOption fromReg = lf_option("DLH", "A359", 4, {0, 47}, 2);
  fromReg.keyFromReg = 1;
  fromReg.real = 0;
  fromReg.cpl = 1;
  g_registrations = {{"D-AIXA", fromReg.key}};
  Stand changed = lf_stand("A1", {gapped, fromReg});
  changed.radiusChange = 1;
  changed.radius = 0.02;
  changed.cargoChange = 1;
  changed.cargo = 1;
  StandOption unknownReg = lf_option("AFR", "A321", 7, {20, 21});
  unknownReg.reg = "F-GKXA";
  Stand manual = lf_stand("M1", {unknownReg});
  manual.manual = 1;
  Stand heli = lf_stand("H1");
  heli.heli = 1;
  ApfInfo written = info({changed, manual, heli});
  written.Qf_real = 12;
  written.Qf_soft = 34;
  ASSERT_TRUE(gf_writeApf(written, "airports/learned/simaddon/EDDF.xml", ApfWriteMode::Learned, 1, true));
  const std::string text = test::readFile("airports/learned/simaddon/EDDF.xml");
  EXPECT_THAT(text, HasSubstr("<parameter name=\"handmade\" value=\"true\" />\n"
                              "    <parameter name=\"altitude\" value=\"364\" />\n"
                              "    <parameter name=\"Qf_real\" value=\"12\" />\n"
                              "    <parameter name=\"Qf_soft\" value=\"34\" />\n"));

  test::ApfDoc own;
  own.params = {{"airport_name", "Frankfurt"}, {"altitude", "364"}};
  own.stands = test::apfStand("OLD", 50.0, 8.0);
  ASSERT_EQ(readApf("airports/my_simaddon/EDDF.xml", own), "");
  ASSERT_TRUE(g_apfHandmade.load());
  ASSERT_EQ(g_stands.size(), 3u);
  for (std::size_t i = 0; i < g_stands.size(); ++i) {
    const Stand& read = g_stands[i];
    const Stand& original = written.stands[i];
    EXPECT_EQ(read.id, original.id);
    EXPECT_NEAR(read.latitude, original.latitude, 1e-6);
    EXPECT_NEAR(read.heading, original.heading, 1e-3);
    EXPECT_NEAR(read.radius, original.radius, 0.05 / 1852.0) << read.id;
    EXPECT_EQ(read.cargo, original.cargo) << read.id;
    EXPECT_EQ(read.heli, original.heli) << read.id;
    ASSERT_EQ(read.options.size(), original.options.size()) << read.id;
    for (std::size_t j = 0; j < read.options.size(); ++j) {
      const StandOption& a = read.options[j];
      const StandOption& b = original.options[j];
      EXPECT_EQ(a.key, b.key) << read.id << j;
      EXPECT_EQ(a.reg, b.reg) << read.id << j;
      EXPECT_EQ(a.csPart1, b.csPart1) << read.id << j;
      EXPECT_EQ(a.csPart2, b.csPart2) << read.id << j;
      EXPECT_EQ(a.hh, b.hh) << read.id << j;
      EXPECT_EQ(a.day, b.day) << read.id << j;
      EXPECT_EQ(a.real, b.real) << read.id << j;
      EXPECT_EQ(a.cpl, b.cpl) << read.id << j;
    }
  }
}

TEST_F(ApfWriterTest, FailedSaveLeavesTheOldFileAsItWas) {
  ASSERT_TRUE(gf_writeApf(info({lf_stand("A1")}), "out/EDDF.xml", ApfWriteMode::Learned, 1));
  const std::string before = test::readFile("out/EDDF.xml");
  // The temporary file cannot be made where a folder of its name stands.
  std::filesystem::create_directories("out/EDDF.xml.tmp/x");
  EXPECT_FALSE(gf_writeApf(info({lf_stand("B1"), lf_stand("B2")}), "out/EDDF.xml", ApfWriteMode::Learned, 1));
  EXPECT_EQ(test::readFile("out/EDDF.xml"), before);
}

}  // namespace
}  // namespace qor
