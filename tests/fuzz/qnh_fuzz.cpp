// The QNH Reader's processing of one received datagram: read, shown, or logged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "traffic/links/udp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::work();
  // The receive loop passes on no empty datagram, drops one that fills its buffer and ends the others with a
  // 0 byte.
  if (size == 0 || size >= qor::g_readerBufferBytes) return 0;
  const std::string received(fuzz::text(data, size));
  qor::g_qnhReader.process(received);
  qor::g_qnhReader.lastQnh.store(0);
  qor::g_qnh.store(qor::g_standardQnh);
  return 0;
}
