// The park airport's file, read as the program reads it on arrival (no learned file).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "apf_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::readParkAirport(fuzz::text(data, size), std::nullopt);
  return 0;
}
