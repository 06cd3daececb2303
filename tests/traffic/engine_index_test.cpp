// The hash lookups of live aircraft answer as walks over g_liveAcs do, through every kind of change.
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "traffic/engine/park_airports.h"

namespace qor::test {
namespace {

// Holds the indexed lookups of live aircraft against plain walks over g_liveAcs, which serve as
// the reference. One test applies thousands of random changes and compares all keys after each;
// the other runs gf_leaveParkAirport on a fixed set of records. Hexid, object id and callsign
// change only through engine functions, since the lookups depend on them, while the model is
// written straight into the record.
constexpr std::uint32_t kFirstHexid = 0x400000;
constexpr std::uint32_t kHexids = 48;
// With at most 48 aircraft and ids up to 40, numbers are soon used again after an erase, which
// would expose stale index entries.
constexpr std::uint32_t kMaxObjectId = 40;
// Five names for up to 48 records, so many share a callsign, and erasing one must not hide the
// others. The empty one must never be found.
const std::array<std::string, 5> kCallsigns = {"DLH1", "DLH2", "BAW7", "", "AFR9_"};
const std::array<std::string, 3> kModels = {"B738", "A320", "B748"};

// Returns the address of the record, so the comparison also catches an index that points to the
// wrong position after records have moved.
LiveAc* walkByHexid(std::uint32_t hexid) {
  for (LiveAc& aircraft : g_liveAcs)
    if (aircraft.profile.hexid == hexid) return &aircraft;
  return nullptr;
}

LiveAc* walkByObjectId(std::uint32_t objectId) {
  for (LiveAc& aircraft : g_liveAcs)
    if (aircraft.objectId == objectId) return &aircraft;
  return nullptr;
}

// An empty callsign names no flight.
bool walkCallsignFlies(const std::string& callsign, std::uint16_t modelIdx) {
  if (callsign.empty()) return false;
  // Callsign and model must match in the same record, not in two different ones.
  for (const LiveAc& aircraft : g_liveAcs)
    if (aircraft.profile.flight.callsign == callsign && aircraft.profile.flight.key.modelIdx == modelIdx) return true;
  return false;
}

class IndexTest : public EngineRig {
 protected:
  // The vector must not be empty: size() - 1 would wrap around.
  template <typename T>
  T pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
  }
  // Gives 0 to n - 1, so n must be at least 1. anyRecord() therefore needs a record in g_liveAcs.
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  LiveAc& anyRecord() { return g_liveAcs[below(static_cast<std::uint32_t>(g_liveAcs.size()))]; }

  void append() {
    std::vector<std::uint32_t> free;
    for (std::uint32_t h = kFirstHexid; h < kFirstHexid + kHexids; ++h)
      if (walkByHexid(h) == nullptr) free.push_back(h);
    // With all 48 hexids taken the step changes nothing, which keeps hexids unique.
    if (free.empty()) return;
    appendRecord(pick(free), kCallsigns[below(kCallsigns.size())], kModels[below(kModels.size())]);
  }

  static LiveAc& appendRecord(std::uint32_t hexid, const std::string& callsign, const std::string& model) {
    FlightRecord flight;
    flight.callsign = callsign;
    flight.key.modelIdx = gf_internModelCode(model);
    AcProfile profile = gf_makeAcProfile(std::move(flight));
    // Set before the record is appended, because the hexid lookup must find it right afterwards.
    profile.hexid = hexid;
    return gf_appendLiveAc(LiveAc(StreamPos{}, std::move(profile), 0.0));
  }

  // An id the simulator could hand out now: none that a live object holds; sometimes none at all.
  void setObjectId() {
    // The 0 takes the object id away again and also keeps the list from ever being empty.
    std::vector<std::uint32_t> free = {0};
    for (std::uint32_t id = 3; id <= kMaxObjectId; ++id)
      if (walkByObjectId(id) == nullptr) free.push_back(id);
    gf_setLiveObjectId(anyRecord(), pick(free));
  }

  void flagSome() {
    // One to three draws. The same record may be drawn twice, and either flag alone is enough to
    // have it erased.
    for (std::uint32_t n = 1 + below(3); n > 0; --n) {
      LiveAc& aircraft = anyRecord();
      (below(2) == 0 ? aircraft.removeNow : aircraft.creationCancelled) = 1;
    }
    gf_eraseFlaggedLiveAcs();
  }

  // Every lookup over the whole universe of keys agrees with the walk.
  static void expectLookupsAsWalks(const std::string& step) {
    // Runs one key past each end of the range, where no record can be and both sides must answer
    // null.
    for (std::uint32_t h = kFirstHexid - 1; h <= kFirstHexid + kHexids; ++h)
      ASSERT_EQ(gf_findLiveAc(h), walkByHexid(h)) << step << " hexid " << h;
    // Id 0 means no object. The walk would return the first record without one, so it is no
    // reference here.
    ASSERT_EQ(gf_findLiveAcByObjectId(0), nullptr) << step;
    for (std::uint32_t id = 1; id <= kMaxObjectId + 1; ++id)
      ASSERT_EQ(gf_findLiveAcByObjectId(id), walkByObjectId(id)) << step << " object id " << id;
    for (const std::string& callsign : kCallsigns) {
      for (const std::string& model : kModels) {
        const std::uint16_t modelIdx = gf_internModelCode(model);
        ASSERT_EQ(gf_liveCallsignFlies(callsign, modelIdx), walkCallsignFlies(callsign, modelIdx))
            << step << " " << callsign << " " << model;
      }
    }
  }

  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another one.
  std::mt19937 rng_{20240614};
};

TEST_F(IndexTest, LookupsAgreeWithWalksThroughRandomChanges) {
  for (int step = 0; step < 3000; ++step) {
    // An empty list forces an append, because the other changes need a record. Otherwise the
    // bounds below are percentages: 30 append, 12 erase, 10 flag, 23 object id, 15 callsign, 9
    // model, 1 clear.
    const std::uint32_t op = g_liveAcs.empty() ? 0 : below(100);
    std::string name;
    if (op < 30) {
      name = "append";
      append();
    } else if (op < 42) {
      name = "swap_erase";
      gf_eraseLiveAc(anyRecord());
    } else if (op < 52) {
      name = "flagged_erase";
      flagSome();
    } else if (op < 75) {
      name = "object_id";
      setObjectId();
    } else if (op < 90) {
      name = "callsign";
      gf_setLiveCallsign(anyRecord(), kCallsigns[below(kCallsigns.size())]);
    } else if (op < 99) {
      // The model is read from the record itself; it changes without the index.
      name = "model";
      anyRecord().profile.flight.key.modelIdx = gf_internModelCode(kModels[below(kModels.size())]);
    } else {
      name = "clear";
      gf_clearLiveAcs();
    }
    expectLookupsAsWalks(fmt::format("step {} {}", step, name));
    // A fatal assertion in the helper leaves only the helper, so the loop has to stop by itself.
    if (HasFatalFailure()) return;
  }
}

// The leave withdraws the queued creations of ground aircraft and erases their records from the middle of
// g_liveAcs: the records behind them move up, and the lookups must follow.
TEST_F(IndexTest, LeavingTheParkAirportKeepsTheLookupsInStep) {
  struct Row {
    const char* name;
    AcPhase phase;
    AcStatus status;
    std::uint32_t objectId;
    bool queued;     // its creation request still waits in g_liveCreateQueue
    bool withdrawn;  // its creation was withdrawn before the leave
    bool dropped;    // flagged removeNow, erased by the next tick
    bool erased;
  };
  // Queued creations go when the aircraft is parked, pushing back or taxiing, but stay when it is
  // flying. A withdrawn record goes as well, while one flagged removeNow is still there after the
  // leave.
  const Row rows[] = {
      {"queued at a stand", AcPhase::Parked, AcStatus::Adding2Sim, 0, true, false, false, true},
      {"taxiing in the simulator", AcPhase::Taxi, AcStatus::Active, 3, false, false, false, false},
      {"queued on the taxiway", AcPhase::Taxi, AcStatus::Adding2Sim, 0, true, false, false, true},
      {"created, still settling", AcPhase::TakeOff, AcStatus::Adding2Sim, 7, false, false, false, false},
      {"flying", AcPhase::Flying, AcStatus::Active, 4, false, false, false, false},
      {"withdrawn before", AcPhase::Flying, AcStatus::Adding2Sim, 0, false, true, false, true},
      {"queued while flying", AcPhase::Flying, AcStatus::Adding2Sim, 0, true, false, false, false},
      {"dropped in the buffer", AcPhase::Birth, AcStatus::Buffer, 0, false, false, true, false},
      {"queued pushing back", AcPhase::PushingBack, AcStatus::Adding2Sim, 0, true, false, false, true},
      {"pushing back in the simulator", AcPhase::PushingBack, AcStatus::Active, 5, false, false, false, false},
      {"leaving the simulator", AcPhase::Parked, AcStatus::RemovingFromSim, 6, false, false, false, false},
  };
  std::vector<std::uint32_t> kept;
  std::vector<std::uint32_t> stillQueued;
  for (std::uint32_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const std::uint32_t hexid = kFirstHexid + i;
    // Pairs of callsign and model repeat only after 15 records, so each of these 11 has its own
    // and an entry left behind by an erased one shows up.
    LiveAc& aircraft = appendRecord(hexid, kCallsigns[i % kCallsigns.size()], kModels[i % kModels.size()]);
    aircraft.phase = row.phase;
    aircraft.status = row.status;
    gf_setLiveObjectId(aircraft, row.objectId);
    aircraft.creationCancelled = row.withdrawn ? 1 : 0;
    aircraft.removeNow = row.dropped ? 1 : 0;
    if (row.queued) {
      AiCreateRequest request;
      request.hexid = hexid;
      request.callsign = aircraft.profile.flight.callsign;
      g_liveCreateQueue.push_back(request);
      if (!row.erased) stillQueued.push_back(hexid);
    }
    if (!row.erased) kept.push_back(hexid);
  }
  expectLookupsAsWalks("before the leave");

  gf_leaveParkAirport();

  expectLookupsAsWalks("after the leave");
  std::vector<std::uint32_t> left;
  for (const LiveAc& aircraft : g_liveAcs) left.push_back(aircraft.profile.hexid);
  // Compares the order too: the records at 1, 3, 4, 6, 7, 9 and 10 must close up without changing
  // places.
  EXPECT_EQ(left, kept);
  std::vector<std::uint32_t> queued;
  for (const AiCreateRequest& request : g_liveCreateQueue) queued.push_back(request.hexid);
  EXPECT_EQ(queued, stillQueued);
  // Only the taxiing and the pushing back aircraft are queued for removal, in list order. The
  // flying one stays, and object 6 is already leaving.
  EXPECT_EQ(g_engineRemoveQueue, (std::deque<std::uint32_t>{3, 5}));
  // The record still settling has an object but is not active yet, so it is marked for removal
  // later instead of being queued.
  EXPECT_EQ(gf_findLiveAc(kFirstHexid + 3)->removeWhenCreated, 1);
}

}  // namespace
}  // namespace qor::test
