// What the airport-file targets share: a park airport, settings at their defaults and an empty stand list
// before every input, then the read the program makes when it arrives at the park airport.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apf/apf_reader.h"
#include "apf/stands.h"
#include "foundation/param_store.h"
#include "foundation/params.h"
#include "foundation/util.h"
#include "fuzz_support.h"
#include "refdata/airports_list.h"
#include "traffic/engine/parking.h"

namespace fuzz {

// A local airport file: its learned file follows from the name alone, whatever publisher the text claims.
inline constexpr const char* kParkApfName = "airports/my_simaddon/EDDF.xml";

// Every setting an airport or learned file may override, back at its default.
inline void resetSettings() {
  for (qor::BoolParam* p : qor::g_boolParams) p->setValue(p->defaultValue());
  for (qor::CheckBoxParam* p : qor::g_checkBoxParams) p->setValue(p->defaultValue());
  for (qor::IntParam* p : qor::g_intParams) p->setValue(p->defaultValue());
  for (qor::IntComboParam* p : qor::g_intComboParams) p->setValue(p->defaultValue());
  qor::parking_percentage.setValue(qor::parking_percentage.defaultValue());
  qor::MAX_FIT_FL.setValue(qor::MAX_FIT_FL.defaultValue());
  qor::g_rangeNm.store(40.0);
  qor::g_rangeMeters.store(74080);
}

// learnedText: the learned file's text, or nullopt for an airport without one.
inline void readParkAirport(std::string_view apfText, std::optional<std::string_view> learnedText) {
  static const bool once = [] {
    // A setting the read writes back goes to the work folder, never to the user's.
    qor::gf_setStorePath(work().dir() / "parameters.xml");
    return true;
  }();
  (void)once;
  work();
  resetSettings();
  qor::gf_clearStands();
  qor::g_parkAirport = qor::SupportedAirport{};
  qor::g_parkAirport.icao = qor::IcaoCode("EDDF");
  qor::g_parkAirport.latitude = 50.03;
  qor::g_parkAirport.longitude = 8.56;
  qor::ParkApfInfo info;
  const auto learned = [learnedText](const std::filesystem::path&) -> std::optional<std::string> {
    if (!learnedText) return std::nullopt;
    return std::string(*learnedText);
  };
  try {
    qor::gf_readApfText(kParkApfName, apfText, info, learned);
  } catch (const qor::UserErrorException&) {
    // A file without altitude or with bad stand ids: the program shows the error and stops the run.
  }
  // Whatever the input, the engine gets stands it can measure and an elevation an airport can have.
  for (const qor::Stand& stand : qor::g_stands)
    if (!qor::gf_validStandPosition(stand.latitude, stand.longitude) || !qor::gf_readableStandRadius(stand.radius) ||
        !std::isfinite(stand.heading))
      std::abort();
  const double elevationFt = qor::g_parkAirport.altitude;
  if (!(elevationFt >= qor::g_lowestAirportFt && elevationFt <= qor::g_highestAirportFt)) std::abort();
}

}  // namespace fuzz
