// Hash indexes over the live aircraft: by hexid, by object id and by callsign, kept in step with g_liveAcs.
#include "traffic/engine/engine_index.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <vector>

#include "traffic/engine/engine.h"

namespace qor {

namespace {

// Positions in g_liveAcs; hexids are unique, and so are the object ids the simulator hands out.
std::unordered_map<std::uint32_t, std::uint32_t> g_positionByHexid;
std::unordered_map<std::uint32_t, std::uint32_t> g_positionByObjectId;
// Hexids by callsign: a flight seen under two transponder addresses shares one.
std::unordered_map<std::string, std::vector<std::uint32_t>, OwnedTextHash, std::equal_to<>> g_hexidsByCallsign;

void lf_addCallsign(const std::string& callsign, std::uint32_t hexid) {
  if (callsign.empty()) return;
  auto found = g_hexidsByCallsign.find(std::string_view(callsign));
  if (found == g_hexidsByCallsign.end()) {
    g_hexidsByCallsign.emplace(callsign, std::vector<std::uint32_t>{hexid});
    return;
  }
  found->second.push_back(hexid);
}

void lf_removeCallsign(const std::string& callsign, std::uint32_t hexid) {
  if (callsign.empty()) return;
  const auto found = g_hexidsByCallsign.find(std::string_view(callsign));
  if (found == g_hexidsByCallsign.end()) return;
  std::vector<std::uint32_t>& hexids = found->second;
  const auto it = std::find(hexids.begin(), hexids.end(), hexid);
  if (it != hexids.end()) {
    *it = hexids.back();
    hexids.pop_back();
  }
  if (hexids.empty()) g_hexidsByCallsign.erase(found);
}

void lf_erasePosition(std::unordered_map<std::uint32_t, std::uint32_t>& index, std::uint32_t key, std::uint32_t pos) {
  const auto found = index.find(key);
  if (found != index.end() && found->second == pos) index.erase(found);
}

// The record at pos is there now.
void lf_placed(std::uint32_t pos) {
  const LiveAc& aircraft = g_liveAcs[pos];
  g_positionByHexid[aircraft.profile.hexid] = pos;
  if (aircraft.objectId != 0) g_positionByObjectId[aircraft.objectId] = pos;
}

// The record at pos is about to go.
void lf_unindex(std::uint32_t pos) {
  const LiveAc& aircraft = g_liveAcs[pos];
  lf_erasePosition(g_positionByHexid, aircraft.profile.hexid, pos);
  if (aircraft.objectId != 0) lf_erasePosition(g_positionByObjectId, aircraft.objectId, pos);
  lf_removeCallsign(aircraft.profile.flight.callsign, aircraft.profile.hexid);
}

std::uint32_t lf_positionOf(const LiveAc& aircraft) {
  assert(&aircraft >= g_liveAcs.data() && &aircraft < g_liveAcs.data() + g_liveAcs.size());
  return static_cast<std::uint32_t>(&aircraft - g_liveAcs.data());
}

bool lf_flaggedForErasure(const LiveAc& aircraft) { return aircraft.removeNow != 0 || aircraft.creationCancelled != 0; }

bool lf_creationCancelled(const LiveAc& aircraft) { return aircraft.creationCancelled != 0; }

template <typename Erased>
void lf_eraseLiveAcsIf(Erased erased) {
  std::size_t first = g_liveAcs.size();
  for (std::size_t i = 0; i < g_liveAcs.size(); ++i) {
    if (!erased(g_liveAcs[i])) continue;
    lf_unindex(static_cast<std::uint32_t>(i));
    first = std::min(first, i);
  }
  if (first == g_liveAcs.size()) return;
  std::erase_if(g_liveAcs, erased);
  for (std::size_t i = first; i < g_liveAcs.size(); ++i) lf_placed(static_cast<std::uint32_t>(i));
}

}  // namespace

LiveAc& gf_appendLiveAc(LiveAc&& aircraft) {
  assert(g_positionByHexid.size() == g_liveAcs.size() && "g_liveAcs changed outside its index");
  assert(!g_positionByHexid.contains(aircraft.profile.hexid) && "a second record of one hexid");
  LiveAc& appended = g_liveAcs.emplace_back(std::move(aircraft));
  const auto pos = static_cast<std::uint32_t>(g_liveAcs.size() - 1);
  lf_placed(pos);
  lf_addCallsign(appended.profile.flight.callsign, appended.profile.hexid);
  return appended;
}

void gf_eraseLiveAc(LiveAc& aircraft) {
  const std::uint32_t pos = lf_positionOf(aircraft);
  const auto last = static_cast<std::uint32_t>(g_liveAcs.size() - 1);
  lf_unindex(pos);
  if (pos != last) {
    aircraft = std::move(g_liveAcs[last]);
    lf_placed(pos);
  }
  g_liveAcs.pop_back();
}

void gf_eraseFlaggedLiveAcs() { lf_eraseLiveAcsIf(lf_flaggedForErasure); }

void gf_eraseCancelledLiveAcs() { lf_eraseLiveAcsIf(lf_creationCancelled); }

void gf_clearLiveAcs() {
  g_liveAcs.clear();
  g_positionByHexid.clear();
  g_positionByObjectId.clear();
  g_hexidsByCallsign.clear();
}

void gf_setLiveObjectId(LiveAc& aircraft, std::uint32_t objectId) {
  const std::uint32_t pos = lf_positionOf(aircraft);
  if (aircraft.objectId != 0) lf_erasePosition(g_positionByObjectId, aircraft.objectId, pos);
  aircraft.objectId = objectId;
  if (objectId == 0) return;
  assert(!g_positionByObjectId.contains(objectId) && "an object id held by two records");
  g_positionByObjectId[objectId] = pos;
}

void gf_setLiveCallsign(LiveAc& aircraft, std::string callsign) {
  std::string& current = aircraft.profile.flight.callsign;
  if (current == callsign) return;
  lf_removeCallsign(current, aircraft.profile.hexid);
  current = std::move(callsign);
  lf_addCallsign(current, aircraft.profile.hexid);
}

LiveAc* gf_findLiveAc(std::uint32_t hexid) {
  assert(g_positionByHexid.size() == g_liveAcs.size() && "g_liveAcs changed outside its index");
  const auto found = g_positionByHexid.find(hexid);
  if (found == g_positionByHexid.end()) return nullptr;
  LiveAc& aircraft = g_liveAcs[found->second];
  assert(aircraft.profile.hexid == hexid);
  return &aircraft;
}

LiveAc* gf_findLiveAcByObjectId(std::uint32_t objectId) {
  if (objectId == 0) return nullptr;
  const auto found = g_positionByObjectId.find(objectId);
  if (found == g_positionByObjectId.end()) return nullptr;
  LiveAc& aircraft = g_liveAcs[found->second];
  assert(aircraft.objectId == objectId && "an object id changed outside its index");
  return &aircraft;
}

bool gf_liveCallsignFlies(std::string_view callsign, std::uint16_t modelIdx) {
  const auto found = g_hexidsByCallsign.find(callsign);
  if (found == g_hexidsByCallsign.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](std::uint32_t hexid) {
    const LiveAc* aircraft = gf_findLiveAc(hexid);
    assert(aircraft != nullptr && aircraft->profile.flight.callsign == callsign &&
           "a callsign changed outside its index");
    return aircraft != nullptr && aircraft->profile.flight.key.modelIdx == modelIdx;
  });
}

}  // namespace qor
