// One received record handed to SimClient's dispatch callback as the client library hands it over: its own
// 8-byte aligned heap copy of exactly the record's bytes, with the program's error keeper as context. The
// link is put in a running state first (user position known, one new object, two pending creations), so
// that each kind of record finds something to act on; nothing is connected, so no call leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "fuzz_support.h"
#include "platform/simconnect.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "traffic/engine/aircraft.h"
#include "traffic/engine/sim_object_events.h"
#include "traffic/links/realtraffic_link.h"
#include "traffic/links/sim_client.h"
#include "traffic/links/sim_queues.h"

namespace {

// Ids the seed records use: the user is object 1, AI objects count from 100 (as simstand numbers them).
constexpr std::uint32_t kUserObject = 1;
constexpr std::uint32_t kNewObject = 100;

void setRunningLink() {
  qor::UserAircraftState user;
  user.latitude = 50.0455;
  user.longitude = 8.5636;
  user.altitude = 364.0;
  qor::gf_setUserState(user);
  qor::gf_setUserAircraft(user);
  qor::g_userObjectId.store(kUserObject);
  qor::g_userOnGroundKnown.store(true);
  qor::g_newObjectIds = {kNewObject};
  // A live creation and a static one (hexids up to 10000 are statics), as the frame flush leaves them.
  qor::g_pendingCreations = {{2, 0x3C6444, "DLH4AB", 0}, {3, 17, "TVL17*", 0}};
  qor::g_flightRunning.store(true);
  // The professional edition: the user state's date becomes the simulator's clock.
  qor::g_rtProfessional.store(true);
  qor::g_isMsfs2020.store(true);
}

// What one record may leave behind, put back as the program's run reset does.
void resetLink() {
  qor::gf_resetSimLinkState();
  {
    std::lock_guard lock(qor::g_simObjectEventMutex);
    qor::g_simObjectEvents.clear();
  }
  qor::g_stopRequested.store(false);
  qor::g_exitReason.store(qor::ExitReason::NotYetSet);
  qor::g_restartCountdown.store(0);
  qor::g_rtProfessional.store(false);
  qor::g_newSimSecond.store(false);
  qor::g_simEpochSeconds.store(0);
  qor::g_engineTick.store(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::work();
  setRunningLink();
  // Never more than the library's size limit; a heap block of exactly the record, so that a read past its
  // end is caught (new[] aligns it as the library's copy is aligned).
  if (size > 0 && size <= qor::g_simMaxFrameSize) {
    const auto copy = std::make_unique<std::byte[]>(size);
    std::memcpy(copy.get(), data, size);
    qor::DispatchKeeper keeper;
    qor::lf_dispatch(reinterpret_cast<SIMCONNECT_RECV*>(copy.get()), static_cast<DWORD>(size), &keeper);
    // A kept error (another simulator, a version mismatch) ends SimClient's run; nothing more to check.
  }
  resetLink();
  return 0;
}
