// Text forms of the flight record and the callsign helpers.
#include "refdata/flight_record.h"

#include <fmt/format.h>

namespace qor {

namespace {

constexpr std::string_view kCallsignPlaceholder = "@@@@@@@@";
constexpr std::size_t kMaxCallsignLength = 8;

bool lf_isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool lf_isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FlightRecord::codesText() const {
  const std::string operatorText =
      key.operatorIdx != 0 ? fmt::format(",{}", g_airlineCodes.text(key.operatorIdx)) : std::string();
  const std::string_view cargoMark = key.cargo != 0 ? "(C)" : "";
  return fmt::format("{:3}{:4} {:4}{:3}", g_airlineCodes.text(key.airlineIdx), operatorText,
                     g_modelCodes.text(key.modelIdx), cargoMark);
}

std::string FlightRecord::routeText() const {
  if (origin.empty() && destination.empty()) return std::string(8, ' ');
  return fmt::format("{:3}->{:3}", origin.text(), destination.text());
}

std::string FlightRecord::paddedCallsign() const { return fmt::format("{:8}", callsign); }

std::string FlightRecord::identText() const {
  return fmt::format("{} {:12} {}", paddedCallsign(), registration, routeText());
}

std::string FlightRecord::text() const { return fmt::format("{} {}", identText(), codesText()); }

std::string FlightRecord::shortText() const {
  return fmt::format("{} {} {}", paddedCallsign(), registration, codesText());
}

std::string FlightRecord::keyText() const { return codesText() + " " + registration; }

bool FlightRecord::hasValidCallsign() const {
  return !callsign.empty() && callsign != kCallsignPlaceholder && callsign.size() <= kMaxCallsignLength;
}

std::optional<std::string> gf_airlineFromCallsign(std::string_view callsign) {
  if (callsign.size() < 4) return std::nullopt;
  if (!lf_isAsciiLetter(callsign[0]) || !lf_isAsciiLetter(callsign[1]) || !lf_isAsciiLetter(callsign[2]) ||
      !lf_isAsciiDigit(callsign[3]))
    return std::nullopt;
  std::string airline(callsign.substr(0, 3));
  for (char& c : airline) c = lf_toUpperChar(c);
  return airline;
}

}  // namespace qor
