// The client library's receive stream: bytes as the socket hands them over, in pieces of any length, split
// into records. Every record taken must be the next slice of the stream, as long as its own size word says
// and at least a header long, in an 8-byte aligned copy; a size no record can have ends the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/simconnect_wire.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte is the length of the pieces the socket gives (1 to 256 bytes); the rest is the stream.
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::span<const std::byte> stream(reinterpret_cast<const std::byte*>(data + 1), size - 1);

  qor::SimRecvStream inbox;
  std::size_t fed = 0;
  std::size_t taken = 0;
  while (fed < stream.size()) {
    const std::size_t n = std::min(piece, stream.size() - fed);
    inbox.append(stream.subspan(fed, n));
    fed += n;
    for (;;) {
      std::span<std::byte> record;
      const qor::SimRecvStream::Take result = inbox.take(record);
      if (result == qor::SimRecvStream::Take::Partial) break;
      if (result == qor::SimRecvStream::Take::Broken) {
        require(inbox.held() == 0);
        return 0;
      }
      std::uint32_t declared = 0;
      require(record.size() >= qor::g_simRecvHeaderSize && record.size() <= qor::g_simMaxFrameSize);
      std::memcpy(&declared, record.data(), sizeof declared);
      require(declared == record.size());
      require(reinterpret_cast<std::uintptr_t>(record.data()) % 8 == 0);
      require(taken + record.size() <= fed);
      require(std::memcmp(record.data(), stream.data() + taken, record.size()) == 0);
      taken += record.size();
    }
    require(taken + inbox.held() == fed);
  }
  return 0;
}
