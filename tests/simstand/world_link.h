// Test helper: one client of a stand-in world driven frame by frame, without sockets, on injected time.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "platform/simconnect_wire.h"
#include "scenario.h"
#include "world.h"

namespace qor::test {

// Speaks the client side of the wire protocol straight to a World: each request is built as one
// frame with the next send id, counted from 1, and handed over at once. Construction connects and
// sends the Open frame, so a link is ready for define, then request. Answers pile up in the world
// until records() takes and splits them. The link holds a reference, so the world has to outlive
// it.
class WorldLink {
 public:
  explicit WorldLink(simstand::World& world) : world_(world), id_(world.connect()) {
    call(SimCall::Open, [](SimFrameWriter& w) { w.str("Tarvelon").u32(0); });
  }
  void call(SimCall c, const std::function<void(SimFrameWriter&)>& args) {
    std::vector<std::byte> frame;
    SimFrameWriter w(frame, c, ++sendId_);
    args(w);
    w.finish();
    world_.receive(id_, frame);
  }
  void define(DWORD defineId, const char* name, const char* unit, DWORD type) {
    call(SimCall::AddToDataDefinition,
         [&](SimFrameWriter& w) { w.u32(defineId).str(name).str(unit).u32(type).f32(0).u32(SIMCONNECT_UNUSED); });
  }
  void request(DWORD requestId, DWORD defineId, DWORD objectId, DWORD period) {
    call(SimCall::RequestDataOnSimObject, [&](SimFrameWriter& w) {
      w.u32(requestId).u32(defineId).u32(objectId).u32(period).u32(0).u32(0).u32(0).u32(0);
    });
  }
  // Every record the world left for this client since the last call, one byte vector each.
  std::vector<std::vector<std::byte>> records() {
    const auto out = world_.takeOutput(id_);
    std::vector<std::vector<std::byte>> list;
    for (std::size_t at = 0; at + sizeof(DWORD) <= out.size();) {
      DWORD size = 0;
      std::memcpy(&size, out.data() + at, sizeof size);
      // A size below the record header, zero above all, would keep the loop from moving on
      // sensibly, and one past the end would read outside the buffer, so splitting stops there.
      if (size < sizeof(SIMCONNECT_RECV) || at + size > out.size()) break;
      list.emplace_back(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + size));
      at += size;
    }
    return list;
  }
  simstand::ClientId id() const { return id_; }
  static SIMCONNECT_RECV_SIMOBJECT_DATA head(const std::vector<std::byte>& record) {
    SIMCONNECT_RECV_SIMOBJECT_DATA h{};
    std::memcpy(&h, record.data(), std::min(sizeof h, record.size()));
    return h;
  }

 private:
  simstand::World& world_;
  simstand::ClientId id_;
  DWORD sendId_ = 0;
};

}  // namespace qor::test
