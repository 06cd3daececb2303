// A learned file, read after the park airport's own file as the program reads it on arrival: merged into the
// airport's stands, or (handmade) replacing them, with the settings it overrides.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apf_fuzz_support.h"

namespace {

// Eight stands, the fuzzed learned file's ids among them (tools/fixtures/airport_gen.py big --stands 8 --options 12
// --learned --seed 3; the seed corpus starts from its learned.xml).
constexpr std::string_view kAirportFile = R"apf(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <meta>
    <info name="author" value="Tarvelon" />
    <info name="version" value="11.14.0" />
    <info name="date" value="Jun 14, 2024" />
    <info name="copyright" value="Copyright (c) Tarvelon developers. All rights reserved." />
    <info name="sim" value="1" />
  </meta>
  <parameters>
    <parameter name="airport_name" value="Big Field" />
    <parameter name="publisher" value="stock" />
    <parameter name="altitude" value="500" />
  </parameters>
  <parkpositions>
    <parkpos id="S0001" latitude="49.000000" longitude="9.000000" heading="180.0" radius="30.0" cargo="true" ramp="true">
      <opt airl="A31" type="B77W" day="3" hh="8:11" />
    </parkpos>
    <parkpos id="S0002" latitude="49.000000" longitude="9.000960" heading="180.0" radius="30.0" cargo="false" ramp="false">
      <opt airl="A00" type="CRJ9" day="3" hh="38:39" />
      <opt airl="A48" type="A320" day="3" hh="10:10" />
      <opt airl="A13" type="E190" day="3" hh="41:41" />
    </parkpos>
    <parkpos id="S0003" latitude="49.000000" longitude="9.001920" heading="180.0" radius="30.0" cargo="false" ramp="false" />
    <parkpos id="S0004" latitude="49.000000" longitude="9.002881" heading="180.0" radius="30.0" cargo="false" ramp="false">
      <opt airl="A34" type="B738" soft="true" day="3" hh="37:40" cs="X0" />
      <opt airl="A34" type="CRJ9" day="4" hh="30:31" />
      <opt airl="A09" type="B789" day="6" hh="40:40" cs="X3" />
    </parkpos>
    <parkpos id="S0005" latitude="49.000000" longitude="9.003841" heading="180.0" radius="30.0" cargo="false" ramp="false">
      <opt airl="A38" type="B789" soft="true" day="6" hh="30:33" />
      <opt airl="A32" type="B789" day="5" hh="26:28" />
      <opt airl="A42" type="B738" soft="true" day="6" hh="38:40" />
    </parkpos>
    <parkpos id="S0006" latitude="49.000000" longitude="9.004801" heading="180.0" radius="30.0" cargo="false" ramp="false" />
    <parkpos id="S0007" latitude="49.000000" longitude="9.005761" heading="180.0" radius="30.0" cargo="false" ramp="false">
      <opt airl="A28" type="B738" day="3" hh="36:36" cs="X6" />
      <opt airl="A14" type="A359" day="6" hh="37:37" cs="X9" />
    </parkpos>
    <parkpos id="S0008" latitude="49.000000" longitude="9.006721" heading="180.0" radius="30.0" cargo="false" ramp="true" />
  </parkpositions>
</root>
)apf";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::readParkAirport(kAirportFile, fuzz::text(data, size));
  return 0;
}
