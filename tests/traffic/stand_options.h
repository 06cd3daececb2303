// Learned stand options described as rows (a Monday KLM1234 B738 real option at half hour 20, changed as a
// case needs), and the stands rig that adds them to stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apf/stands.h"
#include "foundation/params.h"
#include "refdata/code_tables.h"
#include "stands_fixture.h"

namespace qor::test {

struct OptionRow {
  std::uint32_t day = 1;
  std::string hh = "20";
  std::string cs1 = "KLM1234";
  std::string cs2;
  std::string reg;
  std::uint32_t real = 1;
  std::string model = "B738";
  std::string airline = "KLM";

  OptionRow& setDay(std::uint32_t v) {
    day = std::move(v);
    return *this;
  }
  OptionRow& setHh(std::string v) {
    hh = std::move(v);
    return *this;
  }
  OptionRow& setCs1(std::string v) {
    cs1 = std::move(v);
    return *this;
  }
  OptionRow& setCs2(std::string v) {
    cs2 = std::move(v);
    return *this;
  }
  OptionRow& setReg(std::string v) {
    reg = std::move(v);
    return *this;
  }
  OptionRow& setReal(std::uint32_t v) {
    real = std::move(v);
    return *this;
  }
  OptionRow& setModel(std::string v) {
    model = std::move(v);
    return *this;
  }
  OptionRow& setAirline(std::string v) {
    airline = std::move(v);
    return *this;
  }
};

inline StandOption makeOption(const OptionRow& row, std::uint32_t nr) {
  StandOption option;
  option.key.airlineIdx = gf_internAirlineCode(row.airline);
  option.key.operatorIdx = option.key.airlineIdx;
  option.key.modelIdx = gf_internModelCode(row.model);
  option.reg = row.reg;
  option.csPart1 = row.cs1;
  option.csPart2 = row.cs2;
  option.hh = gf_hours2bitset(row.hh);
  option.nr = nr;
  option.day = row.day;
  option.real = row.real;
  return option;
}

// Stands with options to search: every stand may be used, one fit step, no other weekdays, no soft options, no
// randomness, no helipads.
class StandOptionsRig : public StandsRig {
 protected:
  void SetUp() override {
    StandsRig::SetUp();
    saved_ = {MAX_PARK_SEL.value(), CUSTOM_PARKING_PERCENTAGE.value(), parking_percentage.value(), MAX_FIT.value()};
    savedFlags_ = {WEEK.value(), PARK_SOFT.value(), RANDOM.value(), HELICOPTERS.value()};
    MAX_PARK_SEL.setValue(100);
    CUSTOM_PARKING_PERCENTAGE.setValue(-1);
    parking_percentage.setValue(100);
    MAX_FIT.setValue(0);
    WEEK.setValue(false);
    PARK_SOFT.setValue(false);
    RANDOM.setValue(false);
    HELICOPTERS.setValue(false);
  }
  void TearDown() override {
    MAX_PARK_SEL.setValue(saved_[0]);
    CUSTOM_PARKING_PERCENTAGE.setValue(saved_[1]);
    parking_percentage.setValue(saved_[2]);
    MAX_FIT.setValue(saved_[3]);
    WEEK.setValue(savedFlags_[0]);
    PARK_SOFT.setValue(savedFlags_[1]);
    RANDOM.setValue(savedFlags_[2]);
    HELICOPTERS.setValue(savedFlags_[3]);
    StandsRig::TearDown();
  }

  // n stands 300 m apart, none adjacent, named S1, S2, ...
  static void separateStands(std::size_t n) {
    gf_clearStands();
    for (std::size_t i = 0; i < n; ++i) addStand("S" + std::to_string(i + 1), 300.0 * static_cast<double>(i), 20.0);
    gf_numberAndLinkStands(g_stands);
  }
  static void addOption(std::uint32_t sid, const OptionRow& row) {
    Stand& s = stand(sid);
    s.options.push_back(makeOption(row, static_cast<std::uint32_t>(s.options.size() + 1)));
  }

 private:
  std::vector<std::int32_t> saved_;
  std::vector<bool> savedFlags_;
};

}  // namespace qor::test
