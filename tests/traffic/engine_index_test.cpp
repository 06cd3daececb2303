// The hash lookups of live aircraft answer as walks over g_liveAcs do, through every kind of change.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_rig.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kFirstHexid = 0x400000;
constexpr std::uint32_t kHexids = 48;
constexpr std::uint32_t kMaxObjectId = 40;
const std::array<std::string, 5> kCallsigns = {"DLH1", "DLH2", "BAW7", "", "AFR9_"};
const std::array<std::string, 3> kModels = {"B738", "A320", "B748"};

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
  for (const LiveAc& aircraft : g_liveAcs)
    if (aircraft.profile.flight.callsign == callsign && aircraft.profile.flight.key.modelIdx == modelIdx) return true;
  return false;
}

class IndexTest : public EngineRig {
 protected:
  template <typename T>
  T pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
  }
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  LiveAc& anyRecord() { return g_liveAcs[below(static_cast<std::uint32_t>(g_liveAcs.size()))]; }

  void append() {
    std::vector<std::uint32_t> free;
    for (std::uint32_t h = kFirstHexid; h < kFirstHexid + kHexids; ++h)
      if (walkByHexid(h) == nullptr) free.push_back(h);
    if (free.empty()) return;
    FlightRecord flight;
    flight.callsign = kCallsigns[below(kCallsigns.size())];
    flight.key.modelIdx = gf_internModelCode(kModels[below(kModels.size())]);
    AcProfile profile = gf_makeAcProfile(std::move(flight));
    profile.hexid = pick(free);
    gf_appendLiveAc(LiveAc(StreamPos{}, std::move(profile), 0.0));
  }

  // An id the simulator could hand out now: none that a live object holds; sometimes none at all.
  void setObjectId() {
    std::vector<std::uint32_t> free = {0};
    for (std::uint32_t id = 3; id <= kMaxObjectId; ++id)
      if (walkByObjectId(id) == nullptr) free.push_back(id);
    gf_setLiveObjectId(anyRecord(), pick(free));
  }

  void flagSome() {
    for (std::uint32_t n = 1 + below(3); n > 0; --n) {
      LiveAc& aircraft = anyRecord();
      (below(2) == 0 ? aircraft.removeNow : aircraft.creationCancelled) = 1;
    }
    gf_eraseFlaggedLiveAcs();
  }

  // Every lookup over the whole universe of keys agrees with the walk.
  static void expectLookupsAsWalks(const std::string& step) {
    for (std::uint32_t h = kFirstHexid - 1; h <= kFirstHexid + kHexids; ++h)
      ASSERT_EQ(gf_findLiveAc(h), walkByHexid(h)) << step << " hexid " << h;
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

  std::mt19937 rng_{20240614};
};

TEST_F(IndexTest, LookupsAgreeWithWalksThroughRandomChanges) {
  for (int step = 0; step < 3000; ++step) {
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
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qor::test
