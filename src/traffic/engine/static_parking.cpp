// Static parked aircraft at the park airport: the wanted count, the search over the stands' learned options
// and the placement of the chosen ones.
#include "traffic/engine/static_parking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "livery/livery_match.h"
#include "refdata/dbase.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/window_proc.h"
#include "traffic/engine/conflicts.h"
#include "traffic/engine/engine.h"
#include "traffic/engine/parking.h"
#include "traffic/engine/parking_adjust.h"
#include "traffic/engine/park_airports.h"
#include "traffic/engine/stands_live.h"
#include "traffic/links/sim_queues.h"
#include "traffic/links/udp_reader.h"

namespace qor {

std::vector<StaticCandidate> g_staticCandidates;
std::unordered_set<std::string> g_feedCallsigns;
std::uint32_t g_staticHexidCounter = 0;
std::int32_t g_lastRealFitStep = 0;
std::int32_t g_lastSoftFitStep = -1;

namespace {

constexpr std::uint32_t kMaxStaticNumber = 9999;

// What the in-use test looks up, kept in step with the candidates found during a pass.
struct InUseSets {
  std::unordered_set<std::string> candidateRegs;
  std::unordered_set<std::string> candidateCallsigns;  // csPart1 of the candidates
  std::unordered_set<std::string> staticCallsigns;     // first learned callsigns of the static aircraft
  std::unordered_set<std::string> staticRegs;
  std::unordered_set<std::string> parkedCallsigns;
};
InUseSets g_inUse;

// Where in g_staticAcs the first active static aircraft of each stand is, by sid; the wing-tip test looks
// at it. Indices rather than pointers: the vector may grow between two searches.
constexpr std::size_t kNoStatic = static_cast<std::size_t>(-1);
std::vector<std::size_t> g_activeStaticOnStand;

void lf_insertNonEmpty(std::unordered_set<std::string>& set, const std::string& text) {
  if (!text.empty()) set.insert(text);
}

bool lf_holds(const std::unordered_set<std::string>& set, const std::string& text) {
  return !text.empty() && set.contains(text);
}

void lf_noteCandidate(const StaticCandidate& candidate) {
  lf_insertNonEmpty(g_inUse.candidateRegs, candidate.reg);
  lf_insertNonEmpty(g_inUse.candidateCallsigns, candidate.csPart1);
}

void lf_indexActiveStatics() {
  g_activeStaticOnStand.assign(g_stands.size() + 1, kNoStatic);
  for (std::size_t i = 0; i < g_staticAcs.size(); ++i) {
    const StaticAc& s = g_staticAcs[i];
    if (s.status != AcStatus::Active || s.standId == 0 || s.standId >= g_activeStaticOnStand.size()) continue;
    if (g_activeStaticOnStand[s.standId] == kNoStatic) g_activeStaticOnStand[s.standId] = i;
  }
}

const StaticAc* lf_activeStaticOn(std::uint32_t sid) {
  const std::size_t index = sid < g_activeStaticOnStand.size() ? g_activeStaticOnStand[sid] : kNoStatic;
  return index < g_staticAcs.size() ? &g_staticAcs[index] : nullptr;
}

// An active static on an adjacent stand as the wing-tip test sees it.
struct Clearance {
  double apartNm;     // between its stand and the stand looked at
  double halfSpanNm;  // its own
};

void lf_takeClearances(const Stand& stand, std::vector<Clearance>& clearances) {
  clearances.clear();
  for (const std::uint32_t sid : stand.adjacent) {
    const StaticAc* other = lf_activeStaticOn(sid);
    if (other == nullptr) continue;
    clearances.push_back({gf_distanceNm({other->standLat, other->standLon}, {stand.latitude, stand.longitude}),
                          gf_halfWingspanNm(other->profile.flight.key.modelIdx)});
  }
}

// Wing tips: an aircraft of that half span on the stand and the active statics on adjacent stands must not touch.
bool lf_wingTipsClear(double halfSpanNm, const std::vector<Clearance>& clearances) {
  return std::all_of(clearances.begin(), clearances.end(),
                     [halfSpanNm](const Clearance& c) { return !(halfSpanNm + c.halfSpanNm > c.apartNm); });
}

void lf_repaintAirportBand() {
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_airportBandRect, FALSE);
}

std::int64_t lf_takenStands() {
  return std::count_if(g_stands.begin(), g_stands.end(), [](const Stand& s) { return s.staticTaken != 0; });
}

std::string_view lf_weekdayName(std::uint32_t weekday) {
  static constexpr std::string_view kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return weekday >= 1 && weekday <= 7 ? kNames[weekday - 1] : std::string_view("???");
}

bool lf_sameAircraftType(const AircraftKey& a, const AircraftKey& b) {
  return a.airlineIdx == b.airlineIdx && a.operatorIdx == b.operatorIdx && a.modelIdx == b.modelIdx;
}

bool lf_usable(const StandOption& option) { return option.nr > 0 && option.refused == 0; }

// The aircraft of the option is still on the stand in the half hour after now.
bool lf_staysNextSlot(const StandOption& option, const Stand& stand, DaySlot now) {
  if (option.csPart2.empty()) return true;
  const std::uint32_t slot = now.slot();
  if (slot + 1 <= 47) return option.hh.test(slot + 1);
  const std::uint32_t nextDay = now.weekday() % 7 + 1;
  return std::any_of(stand.options.begin(), stand.options.end(), [&](const StandOption& other) {
    return lf_usable(other) && other.day == nextDay && lf_sameAircraftType(other.key, option.key) && other.hh.test(0);
  });
}

// One round of the 64 x 64 bit transpose: swaps the off-diagonal blocks of each square of twice that width.
template <unsigned Width>
void lf_swapBlocks(std::array<std::uint64_t, 64>& rows, std::uint64_t mask) {
  for (unsigned base = 0; base < 64; base += 2 * Width) {
    for (unsigned k = base; k < base + Width; ++k) {
      const std::uint64_t swapped = ((rows[k] >> Width) ^ rows[k + Width]) & mask;
      rows[k] ^= swapped << Width;
      rows[k + Width] ^= swapped;
    }
  }
}

// Transposes a 64 x 64 bit matrix in place: bit j of row i becomes bit i of row j.
void lf_transpose64(std::array<std::uint64_t, 64>& rows) {
  lf_swapBlocks<32>(rows, 0x00000000FFFFFFFFULL);
  lf_swapBlocks<16>(rows, 0x0000FFFF0000FFFFULL);
  lf_swapBlocks<8>(rows, 0x00FF00FF00FF00FFULL);
  lf_swapBlocks<4>(rows, 0x0F0F0F0F0F0F0F0FULL);
  lf_swapBlocks<2>(rows, 0x3333333333333333ULL);
  lf_swapBlocks<1>(rows, 0x5555555555555555ULL);
}

// Each stand's options as bit columns, taken once per search: bit j of a stand's word w stands for its option
// 64 w + j. A fit step tests 64 options at a time for its half hour, weekday, kind and use, so that an option
// spread over the whole day costs no more than one of a single half hour. While the index is in use the options
// must not change but through refuse().
class OptionBits {
 public:
  void build(const std::vector<Stand>& stands) {
    firstWord_.assign(stands.size() + 1, 0);
    for (std::size_t pos = 0; pos < stands.size(); ++pos) {
      firstWord_[pos + 1] = firstWord_[pos] + (stands[pos].options.size() + 63) / 64;
    }
    const std::size_t words = firstWord_.back();
    slots_.resize(words * kSlots);
    days_.assign(words * kDayBuckets, 0);
    real_.resize(words);
    soft_.resize(words);
    usable_.resize(words);
    numberedByPosition_.resize(stands.size());
    firstOption_.assign(stands.size() + 1, 0);
    for (std::size_t pos = 0; pos < stands.size(); ++pos) {
      firstOption_[pos + 1] = firstOption_[pos] + stands[pos].options.size();
    }
    types_.resize(firstOption_.back());
    numbers_.resize(firstOption_.back());
    std::array<std::uint64_t, 64> block{};
    for (std::size_t pos = 0; pos < stands.size(); ++pos) {
      const std::vector<StandOption>& options = stands[pos].options;
      bool numberedByPosition = true;
      for (std::size_t w = firstWord_[pos]; w < firstWord_[pos + 1]; ++w) {
        const std::size_t from = (w - firstWord_[pos]) * 64;
        const std::size_t count = std::min<std::size_t>(64, options.size() - from);
        const StandOption* option = options.data() + from;
        std::uint64_t* const types = types_.data() + firstOption_[pos] + from;
        std::uint32_t* const numbers = numbers_.data() + firstOption_[pos] + from;
        std::uint64_t* const days = days_.data() + w * kDayBuckets;
        std::uint64_t real = 0;
        std::uint64_t soft = 0;
        std::uint64_t usable = 0;
        for (std::size_t j = 0; j < count; ++j, ++option) {
          const std::uint64_t bit = std::uint64_t{1} << j;
          block[j] = option->hh.to_ullong();
          days[dayBucket(option->day)] |= bit;
          real |= option->real != 0 ? bit : 0;
          soft |= option->real != 1 ? bit : 0;
          usable |= lf_usable(*option) ? bit : 0;
          numberedByPosition &= option->nr == 0 || option->nr == from + j + 1;
          types[j] = typeOf(option->key);
          numbers[j] = option->nr;
        }
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), 0);
        real_[w] = real;
        soft_[w] = soft;
        usable_[w] = usable;
        lf_transpose64(block);
        std::copy_n(block.begin(), kSlots, slots_.begin() + static_cast<std::ptrdiff_t>(w * kSlots));
      }
      numberedByPosition_[pos] = numberedByPosition ? 1 : 0;
    }
  }

  // Appends the positions in the stand's option list, ascending, of the usable options of the kind (real or
  // soft) and of at's weekday (any weekday when anyDay) that have at's half hour and pass fits: only the first
  // when firstOnly.
  template <typename Fits>
  void fitting(const Stand& stand, std::size_t pos, bool real, bool anyDay, DaySlot at, bool firstOnly,
               const Fits& fits, std::vector<std::uint32_t>& positions) const {
    if (at.slot() >= kSlots) return;
    // A weekday outside 1..7 shares its bucket with the others outside: their day is compared one by one.
    const bool dayExact = at.weekday() >= 1 && at.weekday() <= 7;
    const std::size_t day = dayBucket(at.weekday());
    const std::vector<std::uint64_t>& kind = real ? real_ : soft_;
    for (std::size_t w = firstWord_[pos]; w < firstWord_[pos + 1]; ++w) {
      std::uint64_t bits = slots_[w * kSlots + at.slot()] & usable_[w] & kind[w];
      if (!anyDay) bits &= days_[w * kDayBuckets + day];
      for (; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::uint32_t>((w - firstWord_[pos]) * 64 + std::countr_zero(bits));
        if (!anyDay && !dayExact && stand.options[i].day != at.weekday()) continue;
        if (!fits(i)) continue;
        positions.push_back(i);
        if (firstOnly) return;
      }
    }
  }

  std::uint16_t modelOf(std::size_t pos, std::uint32_t i) const {
    return static_cast<std::uint16_t>(types_[firstOption_[pos] + i] >> 32);
  }
  std::uint32_t numberOf(std::size_t pos, std::uint32_t i) const { return numbers_[firstOption_[pos] + i]; }

  // The number of the first usable option of the stand that a static aircraft on it (the first such in
  // g_staticAcs) came from: same airline, operator and model, shown under one of its callsign parts; else 0.
  std::uint32_t optionOfStaticHere(const Stand& stand, std::size_t pos) const {
    for (const StaticAc& s : g_staticAcs) {
      if (s.standId != stand.sid) continue;
      const std::uint64_t type = typeOf(s.profile.flight.key);
      const std::string& cs = s.profile.flight.callsign;
      for (std::uint32_t i = 0; i < stand.options.size(); ++i) {
        if (types_[firstOption_[pos] + i] != type || !usable(pos, i)) continue;
        const StandOption& option = stand.options[i];
        for (const std::string* part : {&option.csPart1, &option.csPart2}) {
          if (!part->empty() && cs.size() == part->size() + 1 && cs.back() == '*' && cs.starts_with(*part)) {
            return option.nr;
          }
        }
      }
    }
    return 0;
  }

  void refuse(std::size_t pos, std::uint32_t i) {
    usable_[firstWord_[pos] + i / 64] &= ~(std::uint64_t{1} << (i % 64));
  }

  // The first usable option of the stand with that number; null for none.
  StandOption* numbered(Stand& stand, std::size_t pos, std::uint32_t nr) const {
    if (numberedByPosition_[pos] != 0) {
      if (nr == 0 || nr > stand.options.size() || !lf_usable(stand.options[nr - 1])) return nullptr;
      return &stand.options[nr - 1];
    }
    const auto found = std::find_if(stand.options.begin(), stand.options.end(),
                                    [nr](const StandOption& option) { return lf_usable(option) && option.nr == nr; });
    return found == stand.options.end() ? nullptr : &*found;
  }

 private:
  static constexpr std::size_t kSlots = 48;
  static constexpr std::size_t kDayBuckets = 8;

  static std::size_t dayBucket(std::uint32_t day) { return day >= 1 && day <= 7 ? day - 1 : kDayBuckets - 1; }
  // Airline, operator and model: what makes two keys the same aircraft type here.
  static std::uint64_t typeOf(const AircraftKey& key) {
    return key.airlineIdx | std::uint64_t{key.operatorIdx} << 16 | std::uint64_t{key.modelIdx} << 32;
  }
  bool usable(std::size_t pos, std::uint32_t i) const {
    return (usable_[firstWord_[pos] + i / 64] >> (i % 64) & 1) != 0;
  }

  std::vector<std::size_t> firstOption_;  // by stand position; the last entry is the number of options
  std::vector<std::uint64_t> types_;      // by option
  std::vector<std::uint32_t> numbers_;    // by option: nr as the search began
  std::vector<std::size_t> firstWord_;    // by stand position; the last entry is the number of words
  std::vector<std::uint64_t> slots_;      // kSlots words per word of options: the options with that half hour
  std::vector<std::uint64_t> days_;       // kDayBuckets words per word of options
  std::vector<std::uint64_t> real_;       // options that a real pass takes (real is not 0)
  std::vector<std::uint64_t> soft_;       // options that a soft pass takes (real is not 1)
  std::vector<std::uint64_t> usable_;     // numbered and not refused
  // Every option's number is 0 or its position + 1, so that a number leads straight to its option.
  std::vector<std::uint8_t> numberedByPosition_;
};

// Half wing spans by model index, as the wing-tip test takes them, looked up once per search.
class HalfSpans {
 public:
  void clear() { known_.clear(); }
  double of(std::uint16_t modelIdx) {
    if (modelIdx >= known_.size()) known_.resize(modelIdx + std::size_t{1}, std::nan(""));
    double& known = known_[modelIdx];
    if (std::isnan(known)) known = gf_halfWingspanNm(gf_internModelCode(g_modelCodes.text(modelIdx)));
    return known;
  }

 private:
  std::vector<double> known_;
};

// What one search keeps from pass to pass. Its storage stays for the next search, which would otherwise fault
// in megabytes of fresh pages at a large airport.
struct SearchIndex {
  OptionBits options;
  HalfSpans halfSpans;
};
SearchIndex g_searchIndex;

void lf_searchStands(SearchIndex& index, DaySlot now, bool real, bool day, std::int32_t step,
                     std::vector<StaticCandidate>& found) {
  const DaySlot at = lf_slotBefore(now, step);
  const bool random = RANDOM.value();
  std::vector<std::uint32_t> numbers;
  numbers.reserve(256);
  std::vector<Clearance> clearances;
  for (std::size_t pos = 0; pos < g_stands.size(); ++pos) {
    Stand& stand = g_stands[pos];
    if (stand.reserved != 0 || stand.staticTaken != 0) continue;
    // No option fits an excluded stand, nor a helipad without HELICOPTERS.
    if (stand.excluded != 0 || (stand.heli != 0 && !HELICOPTERS.value())) continue;
    numbers.clear();
    bool clearancesTaken = false;
    const auto fits = [&](std::uint32_t i) {
      const double halfSpanNm = index.halfSpans.of(index.options.modelOf(pos, i));
      if (!clearancesTaken) lf_takeClearances(stand, clearances);
      clearancesTaken = true;
      return lf_wingTipsClear(halfSpanNm, clearances);
    };
    // Without RANDOM only the first fitting option is ever chosen.
    index.options.fitting(stand, pos, real, !day, at, !random, fits, numbers);
    if (numbers.empty()) continue;
    for (std::uint32_t& number : numbers) number = index.options.numberOf(pos, number);
    if (numbers.size() >= 2 && random) {
      if (const std::uint32_t kept = index.options.optionOfStaticHere(stand, pos); kept != 0) {
        numbers.front() = kept;
      } else {
        std::shuffle(numbers.begin(), numbers.end(), gf_rng());
      }
    }
    StandOption* chosen = index.options.numbered(stand, pos, numbers.front());
    if (chosen == nullptr) continue;
    StandOption& option = *chosen;
    if (lf_optionInUse(option)) {
      option.refused = 1;
      index.options.refuse(pos, static_cast<std::uint32_t>(&option - stand.options.data()));
      continue;
    }
    const std::uint8_t stays = lf_staysNextSlot(option, stand, now) ? 1 : 0;
    const StaticCandidate& candidate = found.emplace_back(
        StaticCandidate{stand.sid, step, option.key, option.csPart1, option.csPart2, option.reg, stays});
    lf_noteCandidate(candidate);
    gf_takeStandForStatic(stand);
  }
}

void lf_appendCandidates(std::vector<StaticCandidate>& found) {
  std::move(found.begin(), found.end(), std::back_inserter(g_staticCandidates));
  found.clear();
}

// Widens the fit step by step back from now until wanted stands are taken or MAX_FIT is passed.
bool lf_widenSearch(SearchIndex& index, DaySlot now, bool real, bool day, std::int64_t wanted,
                    std::vector<StaticCandidate>& found, std::string_view passName) {
  if (wanted == 0) return true;
  const std::int64_t taken0 = lf_takenStands();
  const std::int32_t maxFit = std::clamp(MAX_FIT.value(), 0, 47);
  std::int64_t taken = taken0;
  bool ok = false;
  std::int32_t step = 0;
  for (;; ++step) {
    lf_searchStands(index, now, real, day, step, found);
    taken = lf_takenStands();
    if (wanted <= taken) {
      ok = true;
      break;
    }
    lf_appendCandidates(found);
    if (step + 1 > maxFit) {
      step = maxFit + 1;
      break;
    }
  }
  if (real) g_lastRealFitStep = step;
  g_lastSoftFitStep = real ? -1 : step;
  const std::int64_t added = taken - taken0;
  if (added >= 1) {
    gf_logLine(fmt::format("{} {} position{} found, Max fit={:.1F} hours{}{}", added, passName, gf_pluralS(added),
                           MAX_FIT_FL.value(), fmt::format(", day {}", now.weekday()),
                           fmt::format(", hh:{} or {:.1F} hrs, fit: {:.1F} hour", now.slot(),
                                       gf_maxFitHours(static_cast<std::int32_t>(now.slot())), gf_maxFitHours(step))));
    g_mainWindow.softPassUsed.store(!real);
    lf_repaintAirportBand();
    g_mainWindow.weekPassUsed.store(!day);
    lf_repaintAirportBand();
  }
  return ok;
}

void lf_runPass(SearchIndex& index, DaySlot now, std::int64_t wanted, std::int64_t present, bool real,
                bool day, std::string_view passName) {
  lf_refreshInUse();
  std::vector<StaticCandidate> found;
  found.reserve(512);
  if (!lf_widenSearch(index, now, real, day, wanted, found, passName)) return;
  // The surplus counts this step's finds, so that with RANDOM on the drop picks at random among them. When the
  // earlier candidates and the present aircraft alone exceed wanted, that excess is what this step's finds give up.
  const auto candidates = [] { return static_cast<std::int64_t>(g_staticCandidates.size()); };
  const std::int64_t excessBefore = candidates() + present - wanted;
  std::int64_t surplus = excessBefore > 0 ? excessBefore : excessBefore + static_cast<std::int64_t>(found.size());
  if (surplus > 0 && !found.empty() && surplus <= static_cast<std::int64_t>(found.size())) {
    if (RANDOM.value()) std::shuffle(found.begin(), found.end(), gf_rng());
    found.resize(found.size() - static_cast<std::size_t>(surplus));
  }
  lf_appendCandidates(found);
  surplus = candidates() + present - wanted;
  if (surplus > 0 && surplus <= candidates()) g_staticCandidates.resize(g_staticCandidates.size() - surplus);
}

std::string lf_withoutTrailing(std::string text, char c) {
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

// A live aircraft parked on the stand or on an adjacent one; null for none.
const LiveAc* lf_liveConflict(std::uint32_t standId, const std::vector<std::uint32_t>& adjacent) {
  for (const LiveAc& live : g_liveAcs) {
    if (live.phase != AcPhase::Parking && live.phase != AcPhase::Parked) continue;
    if (live.standId == standId || std::find(adjacent.begin(), adjacent.end(), live.standId) != adjacent.end()) {
      return &live;
    }
  }
  return nullptr;
}

// A static aircraft on the stand or an adjacent one; those on their way out of the simulator make room.
const StaticAc* lf_staticConflict(std::uint32_t standId, const std::vector<std::uint32_t>& adjacent) {
  for (const StaticAc& s : g_staticAcs) {
    if (s.status == AcStatus::RemovingFromSim) continue;
    if (s.standId == standId || std::find(adjacent.begin(), adjacent.end(), s.standId) != adjacent.end()) return &s;
  }
  return nullptr;
}

// Where the callsign parts of the options that can name a live aircraft (those with a second part) are, stand by
// stand: each part's hash with the option's position, in buckets by hash, each bucket in option order, so that a
// callsign's options are found without a look at the others. An entry only says where to look: each option found
// is tested in full. A stand's entries are taken anew when its option list changed in place or in size, and all of
// them when the stand list was emptied.
class StandNames {
 public:
  void refresh(const std::vector<Stand>& stands) {
    if (generation_ != g_standListGeneration || perStand_.size() != stands.size()) {
      generation_ = g_standListGeneration;
      perStand_.assign(stands.size(), PerStand{});
    }
    for (std::size_t pos = 0; pos < stands.size(); ++pos) {
      const std::vector<StandOption>& options = stands[pos].options;
      PerStand& kept = perStand_[pos];
      if (kept.taken && kept.data == options.data() && kept.size == options.size()) continue;
      take(options, kept);
    }
  }

  void renamed(const std::vector<Stand>& stands, const std::vector<StandOption>& options) {
    for (std::size_t pos = 0; pos < stands.size() && pos < perStand_.size(); ++pos) {
      if (&stands[pos].options == &options) perStand_[pos].taken = false;
    }
  }

  // The options of the stand at pos that may carry one of the names, in ascending order.
  void lookUp(std::size_t pos, std::string_view name1, std::string_view name2, std::vector<std::uint32_t>& found) const {
    found.clear();
    const PerStand& kept = perStand_[pos];
    if (kept.entries.empty()) return;
    for (const std::string_view name : {name1, name2}) {
      const std::uint32_t hash = hashOf(name);
      const std::size_t bucket = hash & (kept.starts.size() - 2);
      for (std::uint32_t e = kept.starts[bucket]; e < kept.starts[bucket + 1]; ++e) {
        if (kept.entries[e].hash == hash) found.push_back(kept.entries[e].position);
      }
      if (name2 == name1) break;
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }

 private:
  struct Entry {
    std::uint32_t hash;
    std::uint32_t position;
  };
  struct PerStand {
    bool taken = false;
    const StandOption* data = nullptr;
    std::size_t size = 0;
    std::vector<std::uint32_t> starts;  // a power of two buckets, and the end
    std::vector<Entry> entries;
  };

  static std::uint32_t hashOf(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }

  // Counting sort by bucket: the entries come in option order and keep it within each bucket.
  void take(const std::vector<StandOption>& options, PerStand& kept) {
    unsorted_.clear();
    for (std::uint32_t i = 0; i < options.size(); ++i) {
      if (options[i].csPart2.empty()) continue;
      if (!options[i].csPart1.empty()) unsorted_.push_back({hashOf(options[i].csPart1), i});
      unsorted_.push_back({hashOf(options[i].csPart2), i});
    }
    std::size_t buckets = 1;
    while (buckets < unsorted_.size()) buckets *= 2;
    kept.starts.assign(buckets + 1, 0);
    for (const Entry& e : unsorted_) ++kept.starts[(e.hash & (buckets - 1)) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) kept.starts[b] += kept.starts[b - 1];
    kept.entries.resize(unsorted_.size());
    fill_.assign(kept.starts.begin(), kept.starts.end() - 1);
    for (const Entry& e : unsorted_) kept.entries[fill_[e.hash & (buckets - 1)]++] = e;
    kept.data = options.data();
    kept.size = options.size();
    kept.taken = true;
  }

  std::uint64_t generation_ = 0;
  std::vector<PerStand> perStand_;
  std::vector<Entry> unsorted_;
  std::vector<std::uint32_t> fill_;
};
StandNames g_standNames;

}  // namespace

DaySlot lf_slotBefore(DaySlot at, std::int32_t n) {
  const auto slot = static_cast<std::int32_t>(at.slot()) - n;
  if (slot >= 0) return DaySlot(at.weekday(), static_cast<std::uint32_t>(slot));
  const std::uint32_t weekday = at.weekday() <= 1 ? 7 : at.weekday() - 1;
  return DaySlot(weekday, static_cast<std::uint32_t>(slot + 48));
}

bool lf_optionFits(const StandOption& option, bool real, bool day, DaySlot at, const Stand& stand) {
  if (!lf_usable(option)) return false;
  if (day && option.day != at.weekday()) return false;
  if (real ? option.real == 0 : option.real == 1) return false;
  if (at.slot() > 47 || !option.hh.test(at.slot())) return false;
  if (stand.heli != 0 && !HELICOPTERS.value()) return false;
  if (stand.excluded != 0) return false;
  std::vector<Clearance> clearances;
  lf_takeClearances(stand, clearances);
  return lf_wingTipsClear(gf_halfWingspanNm(gf_internModelCode(g_modelCodes.text(option.key.modelIdx))), clearances);
}

void lf_refreshInUse() {
  g_inUse = InUseSets{};
  for (const StaticCandidate& c : g_staticCandidates) lf_noteCandidate(c);
  for (const StaticAc& s : g_staticAcs) {
    lf_insertNonEmpty(g_inUse.staticCallsigns, s.profile.flight.firstLearnedCallsign);
    lf_insertNonEmpty(g_inUse.staticRegs, s.profile.flight.registration);
  }
  for (const ParkedLiveEntry& entry : g_parkedLiveList) lf_insertNonEmpty(g_inUse.parkedCallsigns, entry.callsign);
  lf_indexActiveStatics();
}

bool lf_optionInUse(const StandOption& option) {
  if (lf_holds(g_inUse.candidateRegs, option.reg) || lf_holds(g_inUse.staticRegs, option.reg)) return true;
  for (const std::string* part : {&option.csPart1, &option.csPart2}) {
    if (part->empty()) continue;
    if (g_feedCallsigns.contains(*part) || g_feedCallsigns.contains(*part + "_")) return true;
    if (g_inUse.staticCallsigns.contains(*part) || g_inUse.candidateCallsigns.contains(*part) ||
        g_inUse.parkedCallsigns.contains(*part)) {
      return true;
    }
  }
  return false;
}

void gf_takeStandForStatic(Stand& stand) {
  stand.staticTaken = 1;
  for (const std::uint32_t sid : stand.adjacent) {
    if (Stand* adjacent = gf_standBySid(sid)) adjacent->excluded = 1;
  }
}

DaySlot lf_logDayHeader() {
  const DaySlot now = g_nowSlot;
  gf_logLine(fmt::format("\n{} (utc) It is day {} ({}), {:.1F} hours", gf_trafficClockHms(), now.weekday(),
                         lf_weekdayName(now.weekday()), gf_maxFitHours(static_cast<std::int32_t>(now.slot()))));
  return now;
}

void lf_takeFeedCallsigns() {
  g_feedCallsigns.clear();
  g_trafficReader.collect.store(false);
  g_feedCallsigns = g_trafficReader.seenCallsigns();
  g_trafficReader.clearSeenCallsigns();
}

void lf_markKeptFreeStands() {
  const auto reserve = [](const std::string& id) {
    for (Stand& stand : g_stands) {
      if (stand.id == id) {
        stand.reserved = 1;
        return;
      }
    }
  };
  if (!g_reservedStand.empty()) reserve(g_reservedStand);
  const UserAircraftState user = gf_userState();
  const std::string userStand = gf_standAtPosition({user.latitude, user.longitude});
  if (!userStand.empty() && userStand != g_reservedStand) reserve(userStand);
}

std::int32_t gf_wantedStaticCount() {
  const std::int32_t maxPark = MAX_PARK_SEL.value();
  if (maxPark <= 0) {
    g_mainWindow.maxPark.store(0);
    g_mainWindow.maxParkPercent.store(parking_percentage.value());
    lf_repaintAirportBand();
    return 0;
  }
  const std::int32_t custom = CUSTOM_PARKING_PERCENTAGE.value();
  const std::int64_t pct = custom >= 0 ? custom : parking_percentage.value();
  const auto n = static_cast<std::int64_t>(g_stands.size());
  std::int64_t w = 0;
  if (n <= 1 || ((n == 2 || n == 3) && pct < 50)) {
    w = 1;
  } else {
    w = std::llround(static_cast<double>(pct * n) / 100.0);
  }
  const auto result = static_cast<std::int32_t>(std::min<std::int64_t>(maxPark, w));
  g_mainWindow.maxPark.store(result);
  g_mainWindow.maxParkPercent.store(gf_percentage(result, n));
  lf_repaintAirportBand();
  return result;
}

void lf_runSearchPasses(DaySlot now, std::int64_t wanted, std::int64_t present) {
  g_lastRealFitStep = 0;
  g_lastSoftFitStep = -1;
  const auto short_ = [&] { return wanted > static_cast<std::int64_t>(g_staticCandidates.size()) + present; };
  SearchIndex& index = g_searchIndex;
  index.options.build(g_stands);
  index.halfSpans.clear();
  lf_runPass(index, now, wanted, present, true, true, "real");
  if (short_() && WEEK.value()) lf_runPass(index, now, wanted, present, true, false, "week/real");
  if (short_() && PARK_SOFT.value()) lf_runPass(index, now, wanted, present, false, true, "soft");
  if (short_() && PARK_SOFT.value() && WEEK.value()) {
    lf_runPass(index, now, wanted, present, false, false, "week/soft");
  }
}

void gf_calcStaticPositions() {
  const DaySlot now = lf_logDayHeader();
  gf_disableStaticParkingControls();
  g_staticCandidates.clear();
  g_staticPositions.clear();
  g_parkedLiveList.clear();
  g_mainWindow.averageFitLive.store(-1.0F);
  g_mainWindow.averageFitStatic.store(-1.0F);
  g_mainWindow.softPassUsed.store(false);
  g_mainWindow.weekPassUsed.store(false);
  lf_repaintAirportBand();
  lf_takeFeedCallsigns();
  for (Stand& stand : g_stands) {
    stand.reserved = 0;
    stand.staticTaken = 0;
  }
  lf_markKeptFreeStands();
  const std::int32_t wanted = gf_wantedStaticCount();
  if (wanted > 0) lf_runSearchPasses(now, wanted, 0);
  const auto byStep = [](const StaticCandidate& a, const StaticCandidate& b) { return a.step < b.step; };
  std::stable_sort(g_staticCandidates.begin(), g_staticCandidates.end(), byStep);
  if (g_staticCandidates.size() > static_cast<std::size_t>(std::max(wanted, 0))) {
    g_staticCandidates.resize(static_cast<std::size_t>(std::max(wanted, 0)));
  }
  const std::size_t count = g_staticCandidates.size();
  if (count == 0) {
    gf_logLine("no parking positions found");
    gf_enableStaticParkingControls();
    return;
  }
  const std::int64_t percent =
      g_stands.empty() ? 0 : std::llround(static_cast<double>(count) * 100.0 / static_cast<double>(g_stands.size()));
  gf_logLine(fmt::format("{} positions ({}% vs wanted {}%, with Max fit={:.1F} hours)\n", count, percent,
                         parking_percentage.value(), MAX_FIT_FL.value()));
  // Placement takes from the back: the best fits first.
  std::stable_sort(g_staticCandidates.begin(), g_staticCandidates.end(),
                   [](const StaticCandidate& a, const StaticCandidate& b) { return a.step > b.step; });
}

std::string lf_detcs(const StaticCandidate& candidate, std::uint32_t number) {
  if (candidate.csPart1.empty()) {
    return fmt::format("{}{}{}", g_airlineCodes.text(candidate.key.airlineIdx), number, "*");
  }
  const std::string& first = candidate.staysNextSlot != 0 ? candidate.csPart1 : candidate.csPart2;
  const std::string& other = candidate.staysNextSlot != 0 ? candidate.csPart2 : candidate.csPart1;
  std::string callsign = lf_withoutTrailing(first.empty() ? other : first, '_');
  if (callsign.empty() || callsign.back() != '*') callsign += '*';
  return callsign;
}

std::uint32_t lf_nextStaticNumber() {
  std::unordered_set<std::uint32_t> held;
  for (const StaticAc& s : g_staticAcs) held.insert(s.profile.hexid);
  for (std::uint32_t tries = 0; tries < kMaxStaticNumber; ++tries) {
    g_staticHexidCounter = g_staticHexidCounter % kMaxStaticNumber + 1;
    if (!held.contains(g_staticHexidCounter)) return g_staticHexidCounter;
  }
  return 0;
}

void gf_placeStaticAircraft() {
  if (g_staticCandidates.empty() || g_stands.empty()) return;
  const StaticCandidate c = std::move(g_staticCandidates.back());
  g_staticCandidates.pop_back();
  const auto sid = static_cast<std::int32_t>(c.standId);
  const Stand* stand = gf_standBySid(c.standId);
  static const std::vector<std::uint32_t> kNone;
  const std::vector<std::uint32_t>& adjacent = stand != nullptr ? stand->adjacent : kNone;
  if (const LiveAc* live = lf_liveConflict(c.standId, adjacent)) {
    if (live->standId == c.standId) {
      gf_logLine(fmt::format("{:8}: no static parking for {}, live aircraft {} standing here", gf_standName(sid),
                             c.csPart1, live->profile.flight.callsign));
    } else {
      gf_logLine(fmt::format("{:8}: no static parking for {}, live aircraft {} is adjacent at {}, possibly colliding",
                             gf_standName(sid), c.csPart1, live->profile.flight.callsign,
                             gf_standName(static_cast<std::int32_t>(live->standId))));
    }
    return;
  }
  if (const StaticAc* other = lf_staticConflict(c.standId, adjacent)) {
    gf_logLine(fmt::format("{:8}: no static parking for {}, static aircraft {} is adjacent at {}, possibly colliding",
                           gf_standName(sid), c.csPart1, other->profile.flight.callsign,
                           gf_standName(static_cast<std::int32_t>(other->standId))));
    return;
  }
  if (stand == nullptr) {
    gf_logWarning(fmt::format("stand with id {} not found", gf_standName(sid)));
    return;
  }
  const std::uint32_t number = lf_nextStaticNumber();
  if (number == 0) {
    gf_logWarning(fmt::format("{:8}: no static parking for {}, every static number is in use", stand->id, c.csPart1));
    return;
  }
  const std::string callsign = lf_detcs(c, number);
  FlightRecord flight;
  flight.key = c.key;
  flight.callsign = callsign;
  flight.firstLearnedCallsign = c.csPart1;
  flight.secondLearnedCallsign = c.csPart2;
  flight.registration = c.reg;
  AcProfile profile = gf_makeAcProfile(std::move(flight));
  profile.hexid = number;
  StaticAc& placed = g_staticAcs.emplace_back(std::move(profile), stand->sid,
                                              StandPlace{stand->latitude, stand->longitude, stand->heading},
                                              stand->cargo);
  if (!gf_matchLiveryStatic(placed.profile, *stand)) {
    g_staticAcs.pop_back();
    return;
  }
  placed.parkedSince = lf_slotBefore(g_nowSlot, c.step);
  placed.status = AcStatus::Adding2Sim;
  AiCreateRequest request;
  request.init.Latitude = stand->latitude;
  request.init.Longitude = stand->longitude;
  request.init.Altitude = 0.0;
  request.init.Pitch = 0.0;
  request.init.Bank = 0.0;
  request.init.Heading = stand->heading * g_rad2deg;
  request.init.OnGround = 1;
  request.init.Airspeed = 0;
  request.callsign = callsign;
  request.liveryTitle = placed.profile.liveryTitle;
  request.hexid = number;
  g_staticCreateQueue.push_back(std::move(request));
}

void gf_applyStandOptionNames(DaySlot now, LiveAc& ac) {
  // A heavy's turnaround is longer: its option may lie further from now.
  const std::int32_t reach = ac.profile.sizeClass == SizeClass::Heavy ? 14 : 10;
  const auto slot = static_cast<std::int32_t>(now.slot());
  HalfHourSet window;
  for (std::int32_t i = std::max(slot - reach, 0); i <= std::min(slot + reach, 47); ++i) {
    window.set(static_cast<std::size_t>(i));
  }
  const std::string& cs = ac.profile.flight.callsign;
  const std::string csBare = !cs.empty() && cs.back() == '_' ? cs.substr(0, cs.size() - 1) : cs;
  if (csBare.empty()) return;
  const auto named = [&](const std::string& part) { return part == cs || part == csBare; };
  g_standNames.refresh(g_stands);
  std::vector<std::uint32_t> positions;
  for (std::size_t pos = 0; pos < g_stands.size(); ++pos) {
    const Stand& stand = g_stands[pos];
    g_standNames.lookUp(pos, cs, csBare, positions);
    for (const std::uint32_t i : positions) {
      const StandOption& option = stand.options[i];
      const bool fits = lf_usable(option) && option.day == now.weekday() &&
                        option.key.airlineIdx == ac.profile.flight.key.airlineIdx && !option.csPart2.empty() &&
                        (option.hh & window).any();
      if (!fits || !(named(option.csPart1) || named(option.csPart2))) {
        continue;
      }
      ac.profile.flight.firstLearnedCallsign = option.csPart1;
      ac.profile.flight.secondLearnedCallsign = option.csPart2;
      return;
    }
  }
}

void gf_standOptionsRenamed(const std::vector<StandOption>& options) { g_standNames.renamed(g_stands, options); }

void gf_takeStandOptionNames() { g_standNames.refresh(g_stands); }

}  // namespace qor
