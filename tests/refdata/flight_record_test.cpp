// Flight record text forms and the callsign helpers.
#include "refdata/flight_record.h"

#include <gtest/gtest.h>

#include "refdata/dbase.h"

namespace qor {
namespace {

class FlightRecordText : public ::testing::Test {
 protected:
  void SetUp() override {
    gf_resetReferenceTables();
    gf_internAirlineCode("");
    gf_internModelCode("");
  }
  void TearDown() override { gf_resetReferenceTables(); }

  static FlightRecord record(std::string_view airline, std::string_view op, std::string_view model, bool cargo) {
    FlightRecord r;
    r.key.airlineIdx = gf_internAirlineCode(airline);
    r.key.operatorIdx = op.empty() ? 0 : gf_internAirlineCode(op);
    r.key.modelIdx = gf_internModelCode(model);
    r.key.cargo = cargo ? 1 : 0;
    return r;
  }
};

TEST_F(FlightRecordText, CodesText) {
  struct Row {
    const char* name;
    std::string_view airline, op, model;
    bool cargo;
    std::string_view expected;
  };
  const Row rows[] = {
      {"plain", "DLH", "", "A320", false, "DLH     A320   "},
      {"operator and cargo fill fifteen", "DLH", "CLH", "A320", true, "DLH,CLH A320(C)"},
      {"nothing known", "", "", "", false, "               "},
      {"long texts are not cut", "ABCDE", "", "B7478", false, "ABCDE     B7478   "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(record(row.airline, row.op, row.model, row.cargo).codesText(), row.expected);
  }
  FlightRecord outside;
  outside.key.modelIdx = 60000;
  EXPECT_EQ(outside.codesText(), "               ") << "an index outside the table reads as empty";
}

TEST_F(FlightRecordText, RouteText) {
  FlightRecord r;
  EXPECT_EQ(r.routeText(), "        ");
  r.origin = IataCode("FRA");
  EXPECT_EQ(r.routeText(), "FRA->   ");
  r.destination = IataCode("MUC");
  EXPECT_EQ(r.routeText(), "FRA->MUC");
  r.origin = IataCode();
  EXPECT_EQ(r.routeText(), "   ->MUC");
}

TEST_F(FlightRecordText, WholeForms) {
  FlightRecord r = record("DLH", "", "A320", false);
  r.callsign = "DLH4AB";
  r.registration = "D-AIBC";
  r.origin = IataCode("FRA");
  r.destination = IataCode("MUC");
  EXPECT_EQ(r.paddedCallsign(), "DLH4AB  ");
  EXPECT_EQ(r.identText(), "DLH4AB   D-AIBC       FRA->MUC");
  EXPECT_EQ(r.text(), "DLH4AB   D-AIBC       FRA->MUC DLH     A320   ");
  EXPECT_EQ(r.shortText(), "DLH4AB   D-AIBC DLH     A320   ");
  EXPECT_EQ(r.keyText(), "DLH     A320    D-AIBC");
}

TEST(FlightRecordCallsign, ValidCallsigns) {
  struct Row {
    const char* name;
    std::string callsign;
    bool valid;
  };
  const Row rows[] = {
      {"empty", "", false},
      {"placeholder", "@@@@@@@@", false},
      {"nine characters", "DLH4AB123", false},
      {"eight characters", "DLH4AB12", true},
      {"short", "N1", true},
  };
  for (const auto& row : rows) {
    FlightRecord r;
    r.callsign = row.callsign;
    EXPECT_EQ(r.hasValidCallsign(), row.valid) << row.name;
  }
}

TEST(FlightRecordCallsign, AirlineFromCallsign) {
  struct Row {
    const char* name;
    std::string_view callsign;
    std::optional<std::string> airline;
  };
  const Row rows[] = {
      {"lower case letters then digits", "dlh4ab", "DLH"},
      {"upper case", "BAW123", "BAW"},
      {"three letters only", "DLH", std::nullopt},
      {"two letters and a digit", "DL4AB", std::nullopt},
      {"fourth character a letter", "DLHA12", std::nullopt},
      {"non-ASCII byte", "\xC3\x84LH1", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(gf_airlineFromCallsign(row.callsign), row.airline) << row.name;
}

}  // namespace
}  // namespace qor
