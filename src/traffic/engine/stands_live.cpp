// Live aircraft at the park airport's stands.
#include "traffic/engine/stands_live.h"

namespace qor {

std::string gf_standName(std::uint32_t standId) {
  for (const Stand& stand : g_stands) {
    if (stand.sid == standId) return stand.id;
  }
  return "sid==?";
}

std::optional<Stand> chooseStandAtSpawn(LiveAc& /*aircraft*/) { return std::nullopt; }
void parkAtSpawn(LiveAc& /*aircraft*/) {}
void removeGhost(const std::string& /*callsign*/) {}
void enforceMaxPark(std::uint32_t /*adding*/) {}
void try2Park(LiveAc& /*aircraft*/, std::uint8_t /*towedMode*/) {}
void arrivedAtStand(LiveAc& /*aircraft*/) {}
void gf_addRealStandOption(std::uint32_t /*standId*/, const LiveAc& /*aircraft*/, std::uint32_t /*kind*/) {}

}  // namespace qor
