// Test fixture for the airport catalogue: settings with their real controls, a supported-airports list,
// a park airport, and airport files written from short descriptions.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apf/apf_reader.h"
#include "apf/quality_factors.h"
#include "apf/stands.h"
#include "platform/test_driver.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "support/settings_fixture.h"
#include "traffic/engine/parking.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {

// The meta block of an airport file; sim entry and copyright as asked.
inline std::string apfMeta(const std::string& version = "11.14.0", const std::string& copyright = "(c) test",
                           bool withSim = true) {
  std::string meta = "<meta><info name=\"author\" value=\"Tarvelon\"/><info name=\"version\" value=\"" + version +
                     "\"/><info name=\"date\" value=\"Jan 05, 2026\"/><info name=\"copyright\" value=\"" + copyright +
                     "\"/>";
  if (withSim) meta += "<info name=\"sim\" value=\"1\"/>";
  return meta + "</meta>";
}

// One airport file as text.
struct ApfDoc {
  std::string meta = apfMeta();
  std::vector<std::pair<std::string, std::string>> params;  // name, value
  std::string stands;                                        // the parkpos elements
  bool root = true;

  std::string text() const {
    std::string body = meta + "<parameters>";
    for (const auto& [name, value] : params) body += "<parameter name=\"" + name + "\" value=\"" + value + "\"/>";
    body += "</parameters><parkpositions>" + stands + "</parkpositions>";
    return "<?xml version=\"1.0\"?>\n" + (root ? "<root>" + body + "</root>" : body) + "\n";
  }
};

// A parkpos with a position and radius 20 m; extra attributes and options as given.
inline std::string apfStand(const std::string& id, double lat, double lon, const std::string& extra = "",
                            const std::string& options = "") {
  return "<parkpos id=\"" + id + "\" latitude=\"" + std::to_string(lat) + "\" longitude=\"" + std::to_string(lon) +
         "\" heading=\"90.0\" radius=\"20.0\" " + extra + ">" + options + "</parkpos>";
}

// How often part stands in text, for a warning that must be written once.
inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The settings controls the airport catalogue touches, where the main window places them.
struct ApfControl {
  ParamControl* record;
  const wchar_t* cls;
  DWORD style;
};

inline const std::vector<ApfControl>& apfControls() {
  static const std::vector<ApfControl> controls = {
      {&RANGE, L"ComboBox", CBS_DROPDOWNLIST},
      {&AUTO_RANGE, L"button", BS_CHECKBOX},
      {&AR_ABOVE_HEIGHT, L"ComboBox", CBS_DROPDOWNLIST},
      {&MAX_LIVE_SEL, L"ComboBox", CBS_DROPDOWNLIST},
      {&parking_percentage, L"ComboBox", CBS_DROPDOWNLIST},
      {&WEEK, L"button", BS_CHECKBOX},
      {&PARK_SOFT, L"button", BS_CHECKBOX},
      {&INITIAL_LOAD_ONLY, L"button", BS_CHECKBOX},
      {&MAX_FIT_FL, L"ComboBox", CBS_DROPDOWNLIST},
      {&g_flushStaticButton, L"button", BS_PUSHBUTTON},
      {&g_nowButton, L"button", BS_PUSHBUTTON},
  };
  return controls;
}

inline SupportedAirport supportedAirport(const char* icao, double lat, double lon, float altitudeFt,
                                         std::int32_t stands) {
  SupportedAirport airport;
  airport.icao = IcaoCode(icao);
  airport.iata = IataCode("XXX");
  airport.latitude = lat;
  airport.longitude = lon;
  airport.altitude = altitudeFt;
  airport.stands = stands;
  return airport;
}

inline void resetAirportCatalogue() {
  gf_clearStands();
  g_qualityFactors = {};
  g_apfRead.store(false);
  g_apfHandmade.store(false);
  g_rtTrafficWeek = 0;
  g_parkAirport = SupportedAirport{};
  g_parkApfInfo = ParkApfInfo{};
  g_trafficReader.referenceElevationFt.store(std::nan(""));
  g_mainWindow.standCount.store(0);
  g_mainWindow.handmadeFlag.store(false);
  std::lock_guard lock(g_mainWindow.displayMutex);
  g_mainWindow.parkAirportInfo.clear();
  g_mainWindow.qualityFactorText.clear();
}

class ApfTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(window_.open());
    g_wndProcHwnd.store(window_.hwnd());
    int y = 120;
    for (const ApfControl& c : apfControls()) {
      ASSERT_NE(window_.add(*c.record, c.cls, c.style | WS_VSCROLL, 5, y, 80, 200), nullptr);
      y += 20;
    }
    for (IntComboParam* p : g_intComboParams) p->fillComboBox();
    parking_percentage.fillComboBox();
    MAX_FIT_FL.fillComboBox();
    resetAirportCatalogue();
    // EDDF with many stands, EDDS with one, EDFM with two; EDDF is the park airport.
    g_supportedAirports = {supportedAirport("EDDF", 50.0379, 8.5622, 364.0F, 300),
                           supportedAirport("EDDS", 48.6899, 9.2220, 1276.0F, 1),
                           supportedAirport("EDFM", 49.4727, 8.5141, 308.0F, 2),
                           supportedAirport("EDFZ", 49.9687, 8.1475, 525.0F, 0)};
    g_parkAirport = g_supportedAirports.front();
  }

  void TearDown() override {
    resetAirportCatalogue();
    gf_resetSupportedAirports();
    g_registrations.clear();
    g_wndProcHwnd.store(nullptr);
    window_.close();
    SettingsTest::TearDown();
  }

  static platform::ControlState state(const ParamControl& record) { return platform::controlState(record.controlId()); }

  // Writes the file below the working folder and reads it as the park airport's file.
  std::string readApf(const std::string& apfName, const ApfDoc& doc) {
    writeFile(apfName, doc.text());
    return readApf(apfName);
  }
  std::string readApf(const std::string& apfName) {
    g_parkApfInfo = ParkApfInfo{};
    gf_clearStands();
    return gf_readApf(apfName, g_parkApfInfo);
  }

  const Stand* stand(const std::string& id) const {
    for (const Stand& s : g_stands)
      if (s.id == id) return &s;
    return nullptr;
  }

  SettingsWindow window_;
};

}  // namespace qor::test
