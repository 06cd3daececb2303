// The flight record: the identity of one traffic aircraft, its text forms for the log, and callsign helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/util.h"
#include "refdata/code_tables.h"

namespace qor {

// The head of every traffic record; copied member by member.
struct FlightRecord {
  AircraftKey key;
  IataCode origin;       // all zero bytes = unknown
  IataCode destination;  // all zero bytes = unknown
  bool learnedNamesChecked = false;
  std::string callsign;
  std::string firstLearnedCallsign;
  std::string secondLearnedCallsign;
  std::string registration;

  // Airline, operator, model and cargo mark in fifteen columns at least.
  std::string codesText() const;
  // "FRA->MUC"; eight blanks when both codes are unknown.
  std::string routeText() const;
  std::string paddedCallsign() const;
  std::string identText() const;
  // The standard name of an aircraft in the log.
  std::string text() const;
  std::string shortText() const;
  // The key of the per-aircraft livery caches.
  std::string keyText() const;

  bool hasValidCallsign() const;
};

// The first three letters upper-cased when the callsign starts with three ASCII letters and a digit.
std::optional<std::string> gf_airlineFromCallsign(std::string_view callsign);

}  // namespace qor
