// Test fixture for the settings: a fresh parameters.xml place, records at their defaults, an open log, a main window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/param_upgrade.h"
#include "foundation/params.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/test_support.h"

namespace qor::test {

// Every record of the table, registered or not, back at its default.
inline void resetAllSettings() {
  for (BoolParam* p : g_boolParams) p->setValue(p->defaultValue());
  for (CheckBoxParam* p : g_checkBoxParams) p->setValue(p->defaultValue());
  for (IntParam* p : g_intParams) p->setValue(p->defaultValue());
  for (IntComboParam* p : g_intComboParams) p->setValue(p->defaultValue());
  // A defaults save of an earlier test moved this default for the rest of the process.
  PROGRAM_VERSION.setDefaultValue("");
  for (StringParam* p : g_stringParams) p->setValue(p->defaultValue());
  for (StringEditParam* p : g_stringControlParams) p->setValue(p->defaultValue());
  parking_percentage.setValue(parking_percentage.defaultValue());
  MAX_FIT_FL.setValue(MAX_FIT_FL.defaultValue());
  ALL_INSTALL_PATH.setValue(ALL_INSTALL_PATH.defaultValue());
  CALLSIGN_2_OBJECTID.setValue(CALLSIGN_2_OBJECTID.defaultValue());
  g_rangeNm.store(40.0);
  g_rangeMeters.store(74080);
  g_paramsBeforeAirportOverride = ParamsBeforeAirportOverride{};
}

// One parameter element as the file holds it.
struct FileParam {
  std::string name;
  std::optional<std::string> value;  // empty when the element has no "value"
};

inline std::vector<std::string> paramNames(const std::vector<FileParam>& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p.name);
  return names;
}

class SettingsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    gf_openLog();
    // The application body makes the settings folder before anything is loaded.
    std::filesystem::create_directories(paramsPath().parent_path());
    gf_setStorePath(paramsPath());
    resetAllSettings();
  }

  void TearDown() override {
    resetAllSettings();
    TempDirTest::TearDown();
  }

 public:
  std::filesystem::path paramsPath() const { return dir() / "Tarvelon" / "parameters.xml"; }

  // A parameters.xml of the given elements under root/parameters.
  void writeParams(const std::vector<FileParam>& params) const {
    std::string xml = "<?xml version=\"1.0\"?>\n<root>\n  <parameters>\n";
    for (const FileParam& p : params) {
      xml += "    <parameter name=\"" + p.name + "\"";
      if (p.value) xml += " value=\"" + *p.value + "\"";
      xml += " />\n";
    }
    xml += "  </parameters>\n</root>\n";
    writeFile(paramsPath(), xml);
  }

  // The file's elements in order; fails the test when it does not parse.
  std::vector<FileParam> fileParams() const {
    pugi::xml_document doc;
    const auto result = doc.load_file(paramsPath().c_str());
    EXPECT_TRUE(result) << result.description();
    std::vector<FileParam> out;
    pugi::xml_node root = doc.child("root");
    for (pugi::xml_node p : (root ? root : doc).child("parameters").children("parameter")) {
      FileParam item{p.attribute("name").as_string(), std::nullopt};
      if (p.attribute("value")) item.value = p.attribute("value").as_string();
      out.push_back(std::move(item));
    }
    return out;
  }

  // The values of every element of the key, in file order.
  std::vector<std::string> fileValues(std::string_view key) const {
    std::vector<std::string> out;
    for (const FileParam& p : fileParams())
      if (p.name == key) out.push_back(p.value.value_or("<none>"));
    return out;
  }

  std::optional<std::string> fileValue(std::string_view key) const {
    const auto values = fileValues(key);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

  bool fileHasRoot() const {
    pugi::xml_document doc;
    doc.load_file(paramsPath().c_str());
    return static_cast<bool>(doc.child("root"));
  }
};

// A plain top-level window where the main window stands, with settings controls tied to their records.
// close(), or the end of the object, unties the records and destroys the window.
class SettingsWindow {
 public:
  SettingsWindow() = default;
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;
  ~SettingsWindow() { close(); }

  // False when the window could not be made.
  bool open() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return false;
    hwnd_ = CreateWindowExW(0, kClassName, L"Tarvelon", WS_CAPTION | WS_SYSMENU, 400, 20, 880, 516, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    return hwnd_ != nullptr;
  }

  HWND hwnd() const { return hwnd_; }

  // A child control with the record's id, tied to the record; null when it could not be made.
  HWND add(ParamControl& record, const wchar_t* cls, DWORD style, int x, int y, int width, int height) {
    HWND control = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, width, height, hwnd_,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(record.controlId())), nullptr,
                                   nullptr);
    if (control == nullptr) return nullptr;
    record.setHwnd(control);
    records_.push_back(&record);
    return control;
  }

  void close() {
    for (ParamControl* record : records_) record->setHwnd(nullptr);
    records_.clear();
    if (hwnd_ == nullptr) return;
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    pumpWindowMessages();
  }

 private:
  static constexpr const wchar_t* kClassName = L"SettingsWindow";
  HWND hwnd_ = nullptr;
  std::vector<ParamControl*> records_;
};

// Every key a full save writes, in walk order.
inline std::vector<std::string> registeredKeys() {
  std::vector<std::string> keys;
  for (const BoolParam* p : g_boolParams) keys.emplace_back(p->key());
  for (const CheckBoxParam* p : g_checkBoxParams) keys.emplace_back(p->key());
  for (const IntParam* p : g_intParams) keys.emplace_back(p->key());
  for (const IntComboParam* p : g_intComboParams) keys.emplace_back(p->key());
  for (const StringParam* p : g_stringParams) keys.emplace_back(p->key());
  for (const StringEditParam* p : g_stringControlParams) keys.emplace_back(p->key());
  return keys;
}

}  // namespace qor::test
