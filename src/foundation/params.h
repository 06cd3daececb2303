// Setting records: one global record per key, the six registries the store walks, and the values derived from them.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/mutex.h"
#include "platform/user_api.h"

namespace qor {

// The base of every setting record: its key in parameters.xml (a push button's caption).
class Param {
 public:
  constexpr explicit Param(std::string_view key) : key_(key) {}
  virtual ~Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;
  constexpr std::string_view key() const { return key_; }

 private:
  std::string_view key_;
};

// A text setting. Read and written from several threads, so the text lives under the record's own lock.
class StringParam : public Param {
 public:
  constexpr StringParam(std::string_view key, std::string_view defaultValue)
      : Param(key), default_(defaultValue) {}

  std::string value() const;
  void setValue(std::string value);
  std::string defaultValue() const;
  // The default text must outlive the record (a literal or a never-destroyed string).
  void setDefaultValue(std::string_view defaultValue);

  void save() const;
  void setAndSave(const std::string& value);
  bool loadFrom(const pugi::xml_node& doc);
  bool appendTo(pugi::xml_node parameters, bool defaults) const;
  void log() const;

 private:
  mutable platform::Mutex mutex_;
  std::string_view default_;
  // Until the first write the value is the default; this keeps every record constant-initialised.
  bool holdsDefault_ = true;
  std::string value_;
};

class BoolParam : public Param {
 public:
  constexpr BoolParam(std::string_view key, bool defaultValue)
      : Param(key), defaultValue_(defaultValue), value_(defaultValue) {}
  bool value() const { return value_.load(std::memory_order_relaxed); }
  void setValue(bool v) { value_.store(v, std::memory_order_relaxed); }
  bool defaultValue() const { return defaultValue_; }

  void save() const;
  bool loadFrom(const pugi::xml_node& doc);
  bool appendTo(pugi::xml_node parameters, bool defaults) const;
  void log() const;

 private:
  bool defaultValue_;
  std::atomic<bool> value_;
};

// An integer or float setting with limits; values read from parameters.xml are clamped to them.
template <typename T>
class NumParam : public Param {
 public:
  constexpr NumParam(std::string_view key, T defaultValue, T minimum, T maximum)
      : Param(key), default_(defaultValue), minimum_(minimum), maximum_(maximum), value_(defaultValue) {}
  T value() const { return value_.load(std::memory_order_relaxed); }
  void setValue(T v) { value_.store(v, std::memory_order_relaxed); }
  T defaultValue() const { return default_; }
  T minimum() const { return minimum_; }
  T maximum() const { return maximum_; }
  T clamp(T v) const { return v < minimum_ ? minimum_ : (v > maximum_ ? maximum_ : v); }

  // Integers only: the float list is never saved.
  void save() const
    requires std::same_as<T, std::int32_t>;
  bool appendTo(pugi::xml_node parameters, bool defaults) const
    requires std::same_as<T, std::int32_t>;
  void log() const;

 private:
  T default_;
  T minimum_;
  T maximum_;
  std::atomic<T> value_;
};

// The window part of a record that has a control in the main window.
class ParamControl {
 public:
  constexpr ParamControl(std::uint16_t controlId, std::uint32_t row) : controlId_(controlId), row_(row) {}
  virtual ~ParamControl() = default;
  ParamControl(const ParamControl&) = delete;
  ParamControl& operator=(const ParamControl&) = delete;

  std::uint16_t controlId() const { return controlId_; }
  std::uint32_t row() const { return row_; }
  // Null until the shell creates the controls; the UI thread sets it, every thread reads it.
  HWND hwnd() const { return hwnd_.load(); }
  void setHwnd(HWND hwnd) { hwnd_.store(hwnd); }
  // The procedure an edit subclass replaced; null for every other control.
  WNDPROC previousWndProc() const { return previousWndProc_.load(); }
  void setPreviousWndProc(WNDPROC proc) { previousWndProc_.store(proc); }

  void enable() const;
  // EnableWindow with the flag.
  void setEnabled(bool enabled) const;

 private:
  std::uint16_t controlId_;
  std::uint32_t row_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<WNDPROC> previousWndProc_{nullptr};
};

class CheckBoxParam : public BoolParam, public ParamControl {
 public:
  constexpr CheckBoxParam(std::string_view key, bool defaultValue, std::uint16_t controlId, std::uint32_t row)
      : BoolParam(key, defaultValue), ParamControl(controlId, row) {}
  // BM_SETCHECK from the current value.
  void showCheck() const;
};

// A drop-down list of numbers; the minimum is the first choice and the maximum the last.
template <typename T>
class NumComboParam : public NumParam<T>, public ParamControl {
 public:
  constexpr NumComboParam(std::string_view key, T defaultValue, std::span<const T> choices, std::uint16_t controlId,
                          std::uint32_t row)
      : NumParam<T>(key, defaultValue, choices.front(), choices.back()),
        ParamControl(controlId, row),
        choices_(choices) {}
  std::span<const T> choices() const { return choices_; }
  // The first choice equal to the value.
  std::optional<std::size_t> indexOfValue() const;
  // CB_SETCURSEL of the first equal choice; a value that is no choice leaves the selection alone.
  void selectValue() const;
  void fillComboBox() const;

 private:
  std::span<const T> choices_;
};

class StringEditParam : public StringParam, public ParamControl {
 public:
  constexpr StringEditParam(std::string_view key, std::string_view defaultValue, std::uint16_t controlId,
                            std::uint32_t row)
      : StringParam(key, defaultValue), ParamControl(controlId, row) {}
};

// A drop-down list of texts; its choices are built once, on first use.
class StringComboParam : public StringEditParam {
 public:
  using ChoiceList = const std::vector<std::string>& (*)();
  constexpr StringComboParam(std::string_view key, std::string_view defaultValue, ChoiceList choices,
                             std::uint16_t controlId, std::uint32_t row)
      : StringEditParam(key, defaultValue, controlId, row), choices_(choices) {}
  const std::vector<std::string>& choices() const { return choices_(); }
  // The first choice equal to the value, byte for byte.
  std::optional<std::size_t> indexOfValue() const;
  // CB_SETCURSEL of the equal choice; a value that is no choice leaves the selection alone.
  void selectValue() const;
  // Throws std::runtime_error when a choice is no valid UTF-8.
  void fillComboBox() const;

 private:
  ChoiceList choices_;
};

// A list of texts shared between the thread that refills it and the UI thread that shows it.
class SharedTextList {
 public:
  SharedTextList() = default;
  std::vector<std::string> items() const;
  void setItems(std::vector<std::string> items);

 private:
  mutable platform::Mutex mutex_;
  // Starts as one empty text.
  std::vector<std::string> items_{std::string()};
};

class SharedComboParam : public StringEditParam {
 public:
  constexpr SharedComboParam(std::string_view key, std::string_view defaultValue, SharedTextList& items,
                             std::uint16_t controlId, std::uint32_t row)
      : StringEditParam(key, defaultValue, controlId, row), items_(&items) {}
  SharedTextList& items() const { return *items_; }

 private:
  SharedTextList* items_;
};

class ButtonParam : public Param, public ParamControl {
 public:
  constexpr ButtonParam(std::string_view caption, std::uint16_t controlId, std::uint32_t row)
      : Param(caption), ParamControl(controlId, row) {}
};

using IntParam = NumParam<std::int32_t>;
using IntComboParam = NumComboParam<std::int32_t>;
using FloatComboParam = NumComboParam<float>;

// Check boxes.
extern CheckBoxParam ALWAYS_ON_TOP;
extern CheckBoxParam OBJECTID_LIST;
extern CheckBoxParam NAV_LIGHTS_WHILE_PARKED;
extern CheckBoxParam VANDREL;
extern CheckBoxParam GUID_CHANGES;
extern CheckBoxParam SCAN_LIVERIES;
extern CheckBoxParam LIG_AUTOMATIC;
extern CheckBoxParam LIG_PRIORITIZE;
extern CheckBoxParam SCAN_AIRPORTS;
extern CheckBoxParam LIGHT_AIRCRAFT;
extern CheckBoxParam HELICOPTERS;
extern CheckBoxParam HIGH_PERF_AIRCRAFT;
extern CheckBoxParam AUTO_RANGE;
extern CheckBoxParam AIRBORNE_ONLY;
extern CheckBoxParam COLLISION_USER_GND;
extern CheckBoxParam COLLISION_USER_AIR;
extern CheckBoxParam COLLISION_LIVE_PARKED_GND;
extern CheckBoxParam STRAIGHT_PBS_ONLY;
extern CheckBoxParam INITIAL_LOAD_ONLY;
extern CheckBoxParam WEEK;
extern CheckBoxParam PARK_SOFT;

// Random choice among equal candidates and in the engine's spreads.
extern BoolParam RANDOM;

// Integers without a control (MAIN_WINDOW_X and MAIN_WINDOW_Y are members of the main window).
extern IntParam LAST_EPOCH_TIME;  // key "LAST_EPOCH_TIME:"
extern IntParam CUSTOM_PARKING_PERCENTAGE;
extern IntParam HOLDING_THRESHOLD_METERS;
extern IntParam MAX_HOLDING_MINUTES;
extern IntParam MAX_FIT;

// Number lists.
extern IntComboParam MATCHING_DEPTH;
extern IntComboParam RANGE;
extern IntComboParam AR_ABOVE_HEIGHT;
extern IntComboParam MAX_PARK_SEL;
extern IntComboParam MAX_LIVE_SEL;
extern IntComboParam AIRP_RANGE;
extern IntComboParam AIRP_HEIGHT;
extern IntComboParam parking_percentage;
extern FloatComboParam MAX_FIT_FL;

// Texts.
extern StringParam PROGRAM_VERSION;
extern StringParam MSFS_INSTALL_PATH;
extern StringParam PORT_NUMBER;
extern std::array<StringParam, 10> g_lfolders;  // lfolder0 to lfolder9
extern StringParam AIG_VERSION;
extern StringParam DBASE_VERSION;
extern StringParam AIRPORTS_VERSION;
extern StringParam LIV_SCAN_VERSION;
extern StringParam ADDONS_SCAN_VERSION;
extern StringParam MYSIMADDON24_VERSION;
extern StringParam MSFS_2024_INSTALL_PATH;
extern StringComboParam AI_PACKAGE_SELECTOR;
extern StringEditParam DESTINATION;
extern StringEditParam BLOCK_CALLSIGN;
extern StringComboParam SIM_CHOICE;
extern StringEditParam ALL_INSTALL_PATH;
extern SharedComboParam CALLSIGN_2_OBJECTID;

// Push buttons, named by their captions.
extern ButtonParam g_flushStaticButton;  // "Flush static"
extern ButtonParam g_tbloZipButton;      // "tblo.zip"
extern ButtonParam g_unblockButton;      // "Unblock"
extern ButtonParam g_csOidButton;        // "cs->oid:"
extern ButtonParam g_blockButton;        // "Block"
extern ButtonParam g_nowButton;          // "Now"
extern ButtonParam g_rereadButton;       // "Re-read"

// The item list of CALLSIGN_2_OBJECTID; subsystem 5 refills it.
extern SharedTextList g_callsignItems;

// The six registries, walked by the full load and save in this order.
extern const std::array<BoolParam*, 1> g_boolParams;
extern const std::array<CheckBoxParam*, 21> g_checkBoxParams;
extern const std::array<IntParam*, 7> g_intParams;
extern const std::array<IntComboParam*, 7> g_intComboParams;
extern const std::array<StringParam*, 22> g_stringParams;
extern const std::array<StringEditParam*, 2> g_stringControlParams;

// The eight settings an airport file may override, in the order airport files use.
extern const std::array<std::string_view, 8> g_airportOverrideKeys;

// The injection radius; only gf_setRange changes it after start.
extern std::atomic<double> g_rangeNm;
extern std::atomic<std::uint32_t> g_rangeMeters;

// The 64 orders of the AI packages: every ordering of every non-empty subset of AIG, FSLTL, JF, MTL.
const std::vector<std::string>& gf_aiPackageOrders();
const std::vector<std::string>& gf_simChoices();

// The running program's version as "a.b.c"; lives for the whole process.
std::string_view gf_programVersionText();

// Refills the CALLSIGN_2_OBJECTID list from g_callsignItems and selects its value; nothing while the list
// does not exist.
void gf_fillCallsignComboBox();

}  // namespace qor
