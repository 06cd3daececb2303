// The static search through its option index against a direct search written from the rules: every option of
// every stand tested at every step, on generated airports; and the names a new live aircraft gets from its
// option, looked up through the callsign index, against a direct look at every option while the options change.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/geo.h"
#include "foundation/params.h"
#include "refdata/dbase.h"
#include "stands_fixture.h"
#include "traffic/engine/learned_use.h"
#include "traffic/engine/static_parking.h"

namespace qor::test {
namespace {

// What the direct search met on its way, so that an equal result means something.
struct Reached {
  bool laterStep = false;
  bool otherWeekday = false;
  bool noWeekday = false;
  bool soft = false;
  bool refused = false;
  bool switchesPart = false;
  bool wingTip = false;
  bool shuffled = false;
  bool keptStatic = false;
  bool beyondFirst64 = false;  // an option at position 64 or later chosen
};

// The search as the rules state it, on a copy of the stands (it marks stands and options as it goes).
class DirectSearch {
 public:
  DirectSearch(std::vector<Stand> stands, Reached& reached) : stands_(std::move(stands)), reached_(reached) {}

  void run(DaySlot now, std::int64_t wanted, std::int64_t present) {
    lastRealFitStep_ = 0;
    lastSoftFitStep_ = -1;
    const auto short_ = [&] { return wanted > static_cast<std::int64_t>(candidates_.size()) + present; };
    pass(now, wanted, present, true, true);
    if (short_() && WEEK.value()) pass(now, wanted, present, true, false);
    if (short_() && PARK_SOFT.value()) pass(now, wanted, present, false, true);
    if (short_() && PARK_SOFT.value() && WEEK.value()) pass(now, wanted, present, false, false);
  }

  const std::vector<Stand>& stands() const { return stands_; }
  const std::vector<StaticCandidate>& candidates() const { return candidates_; }
  std::int32_t lastRealFitStep() const { return lastRealFitStep_; }
  std::int32_t lastSoftFitStep() const { return lastSoftFitStep_; }

 private:
  static bool matches(const std::string& a, const std::string& b) { return !a.empty() && a == b; }
  static bool usable(const StandOption& option) { return option.nr > 0 && option.refused == 0; }

  static DaySlot slotBefore(DaySlot at, std::int32_t n) {
    const std::int32_t slot = static_cast<std::int32_t>(at.slot()) - n;
    if (slot >= 0) return DaySlot(at.weekday(), static_cast<std::uint32_t>(slot));
    const std::uint32_t day = at.weekday() - 1 == 0 ? 7 : at.weekday() - 1;
    return DaySlot(day, static_cast<std::uint32_t>(slot + 48));
  }

  std::int64_t taken() const {
    std::int64_t n = 0;
    for (const Stand& s : stands_) n += s.staticTaken != 0 ? 1 : 0;
    return n;
  }

  bool fits(const StandOption& option, bool real, bool day, DaySlot at, const Stand& stand) const {
    if (!usable(option)) return false;
    if (day && option.day != at.weekday()) return false;
    if (real ? option.real == 0 : option.real == 1) return false;
    if (!option.hh.test(at.slot())) return false;
    if (stand.heli != 0 && !HELICOPTERS.value()) return false;
    if (stand.excluded != 0) return false;
    const double h = gf_halfWingspanNm(gf_internModelCode(g_modelCodes.text(option.key.modelIdx)));
    for (const std::uint32_t sid : stand.adjacent) {
      for (const StaticAc& s : g_staticAcs) {
        if (s.standId != sid || s.status != AcStatus::Active) continue;
        if (h + gf_halfWingspanNm(s.profile.flight.key.modelIdx) >
            gf_distanceNm({s.standLat, s.standLon}, {stand.latitude, stand.longitude})) {
          reached_.wingTip = true;
          return false;
        }
        break;
      }
    }
    return true;
  }

  // Chosen: the candidates of earlier steps and those this step found so far.
  bool chosen(const std::function<bool(const StaticCandidate&)>& test) const {
    for (const auto* list : {&candidates_, &found_}) {
      for (const StaticCandidate& c : *list) {
        if (test(c)) return true;
      }
    }
    return false;
  }

  bool inUse(const StandOption& option) const {
    const auto namesPart = [&](const std::string& text) {
      return matches(text, option.csPart1) || matches(text, option.csPart2);
    };
    if (chosen([&](const StaticCandidate& c) { return matches(c.reg, option.reg) || namesPart(c.csPart1); })) {
      return true;
    }
    for (const std::string* part : {&option.csPart1, &option.csPart2}) {
      if (!part->empty() && (g_feedCallsigns.contains(*part) || g_feedCallsigns.contains(*part + "_"))) return true;
    }
    for (const StaticAc& s : g_staticAcs) {
      if (namesPart(s.profile.flight.firstLearnedCallsign) || matches(s.profile.flight.registration, option.reg)) {
        return true;
      }
    }
    for (const ParkedLiveEntry& entry : g_parkedLiveList) {
      if (namesPart(entry.callsign)) return true;
    }
    return false;
  }

  bool staysNextSlot(const StandOption& option, const Stand& stand, DaySlot now) const {
    if (option.csPart2.empty()) return true;
    if (now.slot() + 1 <= 47) return option.hh.test(now.slot() + 1);
    const std::uint32_t nextDay = now.weekday() == 7 ? 1 : now.weekday() + 1;
    for (const StandOption& other : stand.options) {
      if (usable(other) && other.day == nextDay && other.key.airlineIdx == option.key.airlineIdx &&
          other.key.operatorIdx == option.key.operatorIdx && other.key.modelIdx == option.key.modelIdx &&
          other.hh.test(0)) {
        return true;
      }
    }
    return false;
  }

  // The first static aircraft on the stand that shows a callsign part of one of its usable options of the same
  // airline, operator and model followed by "*": that option's number, else 0.
  static std::uint32_t optionOfStaticHere(const Stand& stand) {
    for (const StaticAc& s : g_staticAcs) {
      if (s.standId != stand.sid) continue;
      const AircraftKey& key = s.profile.flight.key;
      for (const StandOption& o : stand.options) {
        if (!usable(o) || o.key.airlineIdx != key.airlineIdx || o.key.operatorIdx != key.operatorIdx ||
            o.key.modelIdx != key.modelIdx) {
          continue;
        }
        for (const std::string* part : {&o.csPart1, &o.csPart2}) {
          if (!part->empty() && s.profile.flight.callsign == *part + "*") return o.nr;
        }
      }
    }
    return 0;
  }

  void searchStands(DaySlot now, bool real, bool day, std::int32_t step) {
    const DaySlot at = slotBefore(now, step);
    for (Stand& stand : stands_) {
      if (stand.reserved != 0 || stand.staticTaken != 0) continue;
      std::vector<std::uint32_t> numbers;
      for (const StandOption& option : stand.options) {
        if (fits(option, real, day, at, stand)) numbers.push_back(option.nr);
      }
      if (numbers.empty()) continue;
      if (numbers.size() >= 2 && RANDOM.value()) {
        if (const std::uint32_t kept = optionOfStaticHere(stand); kept != 0) {
          numbers.front() = kept;
          reached_.keptStatic = true;
        } else {
          std::shuffle(numbers.begin(), numbers.end(), gf_rng());
          reached_.shuffled = true;
        }
      }
      StandOption* option = nullptr;
      for (StandOption& o : stand.options) {
        if (usable(o) && o.nr == numbers.front()) {
          option = &o;
          break;
        }
      }
      if (option == nullptr) continue;
      if (inUse(*option)) {
        option->refused = 1;
        reached_.refused = true;
        continue;
      }
      const std::uint8_t stays = staysNextSlot(*option, stand, now) ? 1 : 0;
      reached_.laterStep |= step > 0;
      reached_.otherWeekday |= option->day != now.weekday();
      reached_.noWeekday |= option->day < 1 || option->day > 7;
      reached_.soft |= option->real == 0;
      reached_.switchesPart |= stays == 0;
      reached_.beyondFirst64 |= option - stand.options.data() >= 64;
      found_.push_back({stand.sid, step, option->key, option->csPart1, option->csPart2, option->reg, stays});
      stand.staticTaken = 1;
      for (const std::uint32_t sid : stand.adjacent) stands_.at(sid - 1).excluded = 1;
    }
  }

  bool widen(DaySlot now, bool real, bool day, std::int64_t wanted) {
    if (wanted == 0) return true;
    const std::int32_t maxFit = std::clamp(MAX_FIT.value(), 0, 47);
    bool ok = false;
    std::int32_t step = 0;
    for (;; ++step) {
      searchStands(now, real, day, step);
      if (wanted <= taken()) {
        ok = true;
        break;
      }
      candidates_.insert(candidates_.end(), found_.begin(), found_.end());
      found_.clear();
      if (step + 1 > maxFit) {
        step = maxFit + 1;
        break;
      }
    }
    if (real) lastRealFitStep_ = step;
    lastSoftFitStep_ = real ? -1 : step;
    return ok;
  }

  // The surplus comes out of the last step's finds, shuffled first with RANDOM: with this step's finds counted
  // unless the earlier candidates and the present aircraft alone exceed wanted.
  void pass(DaySlot now, std::int64_t wanted, std::int64_t present, bool real, bool day) {
    found_.clear();
    if (!widen(now, real, day, wanted)) return;
    std::int64_t n = static_cast<std::int64_t>(candidates_.size()) + present - wanted;
    if (n <= 0) n += static_cast<std::int64_t>(found_.size());
    if (n > 0 && !found_.empty() && n <= static_cast<std::int64_t>(found_.size())) {
      if (RANDOM.value()) std::shuffle(found_.begin(), found_.end(), gf_rng());
      found_.resize(found_.size() - static_cast<std::size_t>(n));
    }
    candidates_.insert(candidates_.end(), found_.begin(), found_.end());
    found_.clear();
    n = static_cast<std::int64_t>(candidates_.size()) + present - wanted;
    if (n > 0 && n <= static_cast<std::int64_t>(candidates_.size())) {
      candidates_.resize(candidates_.size() - static_cast<std::size_t>(n));
    }
  }

  std::vector<Stand> stands_;
  std::vector<StaticCandidate> candidates_;
  std::vector<StaticCandidate> found_;
  std::int32_t lastRealFitStep_ = 0;
  std::int32_t lastSoftFitStep_ = -1;
  Reached& reached_;
};

class StaticParkingIndexTest : public StandsRig {
 protected:
  void SetUp() override {
    StandsRig::SetUp();
    saved_ = {MAX_FIT.value()};
    savedFlags_ = {WEEK.value(), PARK_SOFT.value(), RANDOM.value(), HELICOPTERS.value()};
    RANDOM.setValue(false);
  }
  void TearDown() override {
    g_feedCallsigns.clear();
    MAX_FIT.setValue(saved_[0]);
    WEEK.setValue(savedFlags_[0]);
    PARK_SOFT.setValue(savedFlags_[1]);
    RANDOM.setValue(savedFlags_[2]);
    HELICOPTERS.setValue(savedFlags_[3]);
    StandsRig::TearDown();
  }

  // How large a generated airport is: its stands, the options of each, and one in how many options spread over
  // the whole day (0: none).
  struct Shape {
    std::uint32_t fewestStands;
    std::uint32_t moreStands;
    std::uint32_t mostOptions;
    std::uint32_t allDayOneIn;
  };
  static constexpr Shape kSmall{8, 25, 10, 0};
  // Several 64-option words a stand, the last one partly filled.
  static constexpr Shape kLarge{24, 1, 300, 3};

  // One airport from the seed: stands close enough to overlap and to touch wing tips, options over several
  // weekdays (some on no weekday), real and soft, callsigns and registrations from small pools so that they
  // repeat, statics (some showing an option's callsign part), parked live aircraft and feed callsigns from the
  // same pools. Returns now.
  DaySlot generate(std::uint32_t seed, std::int64_t& wanted, std::int64_t& present, const Shape& shape = kSmall) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    static const char* const kCallsigns[] = {"KLM1", "KLM2", "DLH3", "DLH4", "BAW5", "BAW6", "KLM7", "DLH8"};
    static const char* const kRegs[] = {"PH-AAA", "PH-BBB", "D-ACCC", "D-ADDD", "G-EEEE"};
    static const char* const kModels[] = {"B738", "A320", "B77W", "E190"};
    static const char* const kAirlines[] = {"KLM", "DLH", "BAW"};
    const auto callsign = [&] { return pick(3) == 0 ? std::string() : std::string(kCallsigns[pick(8)]); };
    const auto reg = [&] { return pick(2) == 0 ? std::string() : std::string(kRegs[pick(5)]); };

    freshTraffic();
    g_staticCandidates.clear();
    g_parkedLiveList.clear();
    g_feedCallsigns.clear();
    gf_clearStands();
    const std::uint32_t standCount = shape.fewestStands + pick(shape.moreStands);
    double eastM = 0.0;
    static const double kSpacingM[] = {35.0, 45.0, 60.0, 300.0};
    for (std::uint32_t i = 0; i < standCount; ++i) {
      const double radiusM = 15.0 + pick(16);
      const std::uint8_t heli = pick(8) == 0 ? 1 : 0;
      addStand("S" + std::to_string(i + 1), eastM, radiusM, 0, heli);
      eastM += kSpacingM[pick(4)];
    }
    gf_numberAndLinkStands(g_stands);

    const std::uint32_t weekday = 1 + pick(7);
    const DaySlot now(weekday, pick(4) == 0 ? (pick(2) == 0 ? 0 : 47) : pick(48));
    const std::uint32_t yesterday = now.weekday() == 1 ? 7 : now.weekday() - 1;
    const std::uint32_t tomorrow = now.weekday() == 7 ? 1 : now.weekday() + 1;
    for (Stand& stand : g_stands) {
      const std::uint32_t optionCount = pick(shape.mostOptions);
      for (std::uint32_t i = 0; i < optionCount; ++i) {
        StandOption option;
        const std::uint32_t airline = gf_internAirlineCode(kAirlines[pick(3)]);
        option.key.airlineIdx = static_cast<std::uint16_t>(airline);
        option.key.operatorIdx = static_cast<std::uint16_t>(pick(4) == 0 ? 0 : airline);
        option.key.modelIdx = gf_internModelCode(kModels[pick(4)]);
        option.csPart1 = callsign();
        option.csPart2 = option.csPart1.empty() || pick(2) == 0 ? std::string() : callsign();
        if (pick(10) == 0 && !option.csPart1.empty()) option.csPart1 += "_";
        option.reg = reg();
        const std::uint32_t days[] = {now.weekday(), yesterday, tomorrow, 1 + pick(7), pick(2) == 0 ? 0u : 9u};
        option.day = days[pick(10) == 0 ? 4 : pick(4)];
        const std::uint32_t runs = 1 + pick(3);
        for (std::uint32_t r = 0; r < runs; ++r) {
          const std::uint32_t start = pick(48);
          const std::uint32_t length = 1 + pick(6);
          for (std::uint32_t b = start; b < std::min(start + length, 48u); ++b) option.hh.set(b);
        }
        if (shape.allDayOneIn != 0 && pick(shape.allDayOneIn) == 0) option.hh.set();
        static const std::uint32_t kReal[] = {1, 1, 0, 2};
        option.real = kReal[pick(4)];
        option.nr = pick(12) == 0 ? 0 : i + 1;
        option.refused = pick(15) == 0 ? 1 : 0;
        stand.options.push_back(std::move(option));
      }
    }
    const std::uint32_t statics = pick(5);
    for (std::uint32_t i = 0; i < statics; ++i) {
      const AcStatus status = pick(4) == 0 ? AcStatus::RemovingFromSim : AcStatus::Active;
      const std::uint32_t sid = 1 + pick(standCount);
      const std::string shown = std::string(kCallsigns[pick(8)]) + "*";
      const std::string registration = reg();
      StaticAc& s = staticOn(sid, 900 + i, shown, registration, status, kModels[pick(4)]);
      s.profile.flight.key.airlineIdx = gf_internAirlineCode(kAirlines[pick(3)]);
      s.profile.flight.key.operatorIdx = pick(4) == 0 ? 0 : s.profile.flight.key.airlineIdx;
      s.profile.flight.firstLearnedCallsign = callsign();
      // Half of them shown under a callsign part of one of their stand's options.
      const std::vector<StandOption>& here = stand(sid).options;
      if (!here.empty() && pick(2) == 0) {
        const StandOption& from = here[pick(static_cast<std::uint32_t>(here.size()))];
        const std::string& part = pick(2) == 0 ? from.csPart1 : from.csPart2;
        if (!part.empty()) {
          s.profile.flight.key = from.key;
          s.profile.flight.callsign = part + "*";
        }
      }
    }
    const std::uint32_t parked = pick(3);
    for (std::uint32_t i = 0; i < parked; ++i) g_parkedLiveList.push_back({kCallsigns[pick(8)], 0, 0, 10});
    const std::uint32_t feed = pick(3);
    for (std::uint32_t i = 0; i < feed; ++i) {
      const std::string seen = kCallsigns[pick(8)];
      g_feedCallsigns.insert(pick(2) == 0 ? seen : seen + "_");
    }
    if (pick(3) == 0) g_stands[pick(standCount)].reserved = 1;

    MAX_FIT.setValue(static_cast<std::int32_t>(pick(4) == 0 ? 47 : pick(12)));
    WEEK.setValue(pick(3) != 0);
    PARK_SOFT.setValue(pick(3) != 0);
    HELICOPTERS.setValue(pick(2) == 0);
    RANDOM.setValue(pick(2) == 0);
    wanted = 1 + pick(standCount);
    present = pick(4) == 0 ? pick(3) : 0;
    return now;
  }

  // Runs the direct search and then the program's on the same airport, the random generator seeded alike for
  // both, and expects the same candidates, stand and option marks and fit steps.
  void expectSameAsDirectSearch(std::uint32_t seed, DaySlot now, std::int64_t wanted, std::int64_t present,
                                Reached& reached) {
    DirectSearch direct(g_stands, reached);
    gf_rng().seed(seed);
    direct.run(now, wanted, present);

    gf_rng().seed(seed);
    lf_runSearchPasses(now, wanted, present);

    ASSERT_EQ(g_staticCandidates.size(), direct.candidates().size())
        << "wanted " << wanted << ", present " << present << ", day " << now.weekday() << " slot " << now.slot();
    for (std::size_t i = 0; i < g_staticCandidates.size(); ++i) {
      SCOPED_TRACE("candidate " + std::to_string(i));
      const StaticCandidate& got = g_staticCandidates[i];
      const StaticCandidate& want = direct.candidates()[i];
      EXPECT_EQ(got.standId, want.standId);
      EXPECT_EQ(got.step, want.step);
      EXPECT_TRUE(got.key == want.key);
      EXPECT_EQ(got.csPart1, want.csPart1);
      EXPECT_EQ(got.csPart2, want.csPart2);
      EXPECT_EQ(got.reg, want.reg);
      EXPECT_EQ(got.staysNextSlot, want.staysNextSlot);
    }
    for (std::size_t p = 0; p < g_stands.size(); ++p) {
      const Stand& got = g_stands[p];
      const Stand& want = direct.stands()[p];
      EXPECT_EQ(got.staticTaken, want.staticTaken) << got.id;
      EXPECT_EQ(got.excluded, want.excluded) << got.id;
      for (std::size_t k = 0; k < got.options.size(); ++k) {
        EXPECT_EQ(got.options[k].refused, want.options[k].refused) << got.id << " option " << k;
      }
    }
    EXPECT_EQ(g_lastRealFitStep, direct.lastRealFitStep());
    EXPECT_EQ(g_lastSoftFitStep, direct.lastSoftFitStep());
    g_staticCandidates.clear();
  }

 private:
  std::vector<std::int32_t> saved_;
  std::vector<bool> savedFlags_;
};

TEST_F(StaticParkingIndexTest, CandidatesEqualADirectSearchOnGeneratedAirports) {
  Reached reached;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::int64_t wanted = 0;
    std::int64_t present = 0;
    const DaySlot now = generate(seed, wanted, present);
    expectSameAsDirectSearch(seed, now, wanted, present, reached);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(reached.laterStep);
  EXPECT_TRUE(reached.otherWeekday);
  EXPECT_TRUE(reached.noWeekday);
  EXPECT_TRUE(reached.soft);
  EXPECT_TRUE(reached.refused);
  EXPECT_TRUE(reached.switchesPart);
  EXPECT_TRUE(reached.wingTip);
  EXPECT_TRUE(reached.shuffled);
}

// Hundreds of options a stand, a third of them over the whole day, so that each stand's options fill several
// words of the index: RANDOM off and on.
// On the first stand a static shows the callsign of an option that nothing else holds: under RANDOM that option
// goes first.
TEST_F(StaticParkingIndexTest, CandidatesEqualADirectSearchAtALargeAirport) {
  Reached reached;
  for (const bool random : {false, true}) {
    SCOPED_TRACE(random ? "RANDOM on" : "RANDOM off");
    std::int64_t wanted = 0;
    std::int64_t present = 0;
    const DaySlot now = generate(7, wanted, present, kLarge);
    StandOption own;
    own.key.airlineIdx = gf_internAirlineCode("KLM");
    own.key.modelIdx = gf_internModelCode("E190");
    own.csPart1 = "KLM900";
    own.hh.set();
    own.day = now.weekday();
    own.real = 1;
    own.nr = static_cast<std::uint32_t>(stand(1).options.size() + 1);
    stand(1).options.push_back(own);
    stand(1).reserved = 0;
    staticOn(1, 990, "KLM900*", "", AcStatus::Active, "E190").profile.flight.key = own.key;
    RANDOM.setValue(random);
    MAX_FIT.setValue(47);
    expectSameAsDirectSearch(7, now, wanted, present, reached);
  }
  EXPECT_TRUE(reached.beyondFirst64);
  EXPECT_TRUE(reached.shuffled);
  EXPECT_TRUE(reached.keptStatic);
}

// The naming rule looked up directly: the first usable option, in stand and option order, of the weekday and
// the aircraft's airline, with a second callsign part and a half hour within 10 (a heavy: 14) of now, one of
// whose parts is the callsign with or without one trailing '_'.
std::pair<std::string, std::string> directNames(DaySlot now, const std::string& callsign, std::uint16_t airlineIdx,
                                                bool heavy) {
  const std::int32_t reach = heavy ? 14 : 10;
  const std::string bare = !callsign.empty() && callsign.back() == '_' ? callsign.substr(0, callsign.size() - 1)
                                                                      : callsign;
  if (bare.empty()) return {};
  const auto named = [&](const std::string& part) { return part == callsign || part == bare; };
  for (const Stand& stand : g_stands) {
    for (const StandOption& o : stand.options) {
      if (o.nr == 0 || o.refused != 0 || o.day != now.weekday() || o.key.airlineIdx != airlineIdx ||
          o.csPart2.empty() || !(named(o.csPart1) || named(o.csPart2))) {
        continue;
      }
      for (std::int32_t slot = 0; slot < 48; ++slot) {
        if (o.hh.test(static_cast<std::size_t>(slot)) && std::abs(slot - static_cast<std::int32_t>(now.slot())) <= reach) {
          return {o.csPart1, o.csPart2};
        }
      }
    }
  }
  return {};
}

// Between look-ups the options change as the program changes them: callsign parts set by a live aircraft's stay,
// learned options added, options erased by the learned save, the stand list read anew (here with other names
// in the same places), and numbers, refusals and half hours, which need no word to the index.
TEST_F(StaticParkingIndexTest, LiveAircraftNamesEqualADirectLookUpWhileTheOptionsChange) {
  static const char* const kCallsigns[] = {"KLM1", "KLM2", "DLH3", "DLH4", "BAW5", "BAW6", "KLM7", "DLH8"};
  static const char* const kAirlines[] = {"KLM", "DLH", "BAW"};
  enum Change { kRename, kLearn, kErase, kReread, kRenumber, kHalfHours, kChanges };
  bool mattered[kChanges] = {};
  std::size_t named = 0;
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::int64_t wanted = 0;
    std::int64_t present = 0;
    const DaySlot now = generate(seed, wanted, present);
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto directAll = [&] {
      std::vector<std::pair<std::string, std::string>> all;
      for (const char* cs : kCallsigns) {
        for (const char* airline : kAirlines) all.push_back(directNames(now, cs, gf_internAirlineCode(airline), false));
      }
      return all;
    };
    for (std::uint32_t round = 0; round < 30; ++round) {
      const auto before = directAll();
      const auto change = static_cast<Change>(pick(kChanges));
      Stand& stand = g_stands[pick(static_cast<std::uint32_t>(g_stands.size()))];
      std::vector<StandOption>& options = stand.options;
      StandOption* option = options.empty() ? nullptr : &options[pick(static_cast<std::uint32_t>(options.size()))];
      switch (change) {
        case kRename:
          if (option != nullptr) setOptionCallsign(options, option->nr, kCallsigns[pick(8)]);
          break;
        case kLearn: {
          AddedOption added;
          AircraftKey key;
          key.airlineIdx = gf_internAirlineCode(kAirlines[pick(3)]);
          gf_addStandOption(options, added, key, now, kCallsigns[pick(8)], "PH-L" + std::to_string(round), 0);
          if (added.added != 0) setOptionCallsign(options, added.nr, kCallsigns[pick(8)]);
          break;
        }
        case kErase:
          std::erase_if(options, [&](const StandOption&) { return pick(3) == 0; });
          break;
        case kReread: {
          std::vector<Stand> reread = g_stands;
          for (Stand& s : reread) {
            for (StandOption& o : s.options) {
              if (!o.csPart1.empty()) o.csPart1 = kCallsigns[pick(8)];
              if (!o.csPart2.empty()) o.csPart2 = kCallsigns[pick(8)];
            }
          }
          gf_clearStands();
          g_stands = reread;
          break;
        }
        case kRenumber:
          if (option != nullptr && pick(2) == 0) option->nr = pick(2);
          if (option != nullptr && pick(2) == 0) option->refused = static_cast<std::uint8_t>(pick(2));
          break;
        case kHalfHours:
          if (option != nullptr) option->hh.flip(pick(48));
          break;
        case kChanges:
          break;
      }
      mattered[change] |= directAll() != before;
      for (std::uint32_t query = 0; query < 6; ++query) {
        const std::string callsign = std::string(kCallsigns[pick(8)]) + (pick(3) == 0 ? "_" : "");
        const std::uint16_t airline = gf_internAirlineCode(kAirlines[pick(3)]);
        const bool heavy = pick(2) == 0;
        const DaySlot at = pick(4) == 0 ? DaySlot(1 + pick(7), pick(48)) : now;
        FlightRecord flight;
        flight.callsign = callsign;
        flight.key.airlineIdx = airline;
        LiveAc ac(StreamPos{}, gf_makeAcProfile(std::move(flight)), 0.0);
        ac.profile.sizeClass = heavy ? SizeClass::Heavy : SizeClass::Large;

        gf_applyStandOptionNames(at, ac);

        const auto want = directNames(at, callsign, airline, heavy);
        ASSERT_EQ(ac.profile.flight.firstLearnedCallsign, want.first)
            << "change " << change << " round " << round << " callsign " << callsign;
        ASSERT_EQ(ac.profile.flight.secondLearnedCallsign, want.second);
        named += want.first.empty() && want.second.empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(named, 0U);
  for (const bool m : mattered) EXPECT_TRUE(m);
}

// Aircraft already present beyond wanted: the pass gives up that excess from the last step's finds.
TEST_F(StaticParkingIndexTest, PresentAboveWantedIsTakenFromTheLastStepsFinds) {
  struct Row {
    const char* name;
    std::int64_t wanted;
    std::int64_t present;
    std::size_t kept;
  };
  const Row rows[] = {
      {"none present, wanted 2 of 3 finds", 2, 0, 2},
      {"present 1, wanted 2", 2, 1, 1},
      {"present 3 above wanted 1: the excess of 2 dropped", 1, 3, 1},
      {"present 5 above wanted 1: an excess beyond the finds drops none", 1, 5, 3},
  };
  MAX_FIT.setValue(0);
  WEEK.setValue(false);
  PARK_SOFT.setValue(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshTraffic();
    gf_clearStands();
    for (int i = 0; i < 3; ++i) {
      addStand("S" + std::to_string(i + 1), 300.0 * i, 20.0);
      StandOption option;
      option.key.modelIdx = gf_internModelCode("B738");
      option.hh.set(g_nowSlot.slot());
      option.day = g_nowSlot.weekday();
      option.real = 1;
      option.nr = 1;
      g_stands.back().options.push_back(option);
    }
    gf_numberAndLinkStands(g_stands);
    g_staticCandidates.clear();

    lf_runSearchPasses(g_nowSlot, row.wanted, row.present);

    ASSERT_EQ(g_staticCandidates.size(), row.kept);
    EXPECT_EQ(g_staticCandidates.front().standId, 1U);
  }
}

}  // namespace
}  // namespace qor::test
