// The one main window object: its handle and the display fields every thread writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/user_api.h"

namespace qor {

enum AppMessage : UINT {
  StartRun = WM_APP + 1,
  EndRun = WM_APP + 2,
  StatusChanged = WM_APP + 96,
};

class MainWindow {
 public:
  MainWindow() = default;
  virtual ~MainWindow() { hWnd.store(nullptr); }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  std::mutex statusMutex;           // guards statusText, errorText, statusAgeMark
  std::atomic<HWND> hWnd{nullptr};  // null until the window exists; posting to null does nothing
  std::string statusText;
  std::string errorText;
  std::atomic<std::uint64_t> liveryCount{0};
  std::atomic<std::int32_t> statusClock{0};  // simulator seconds of a running flight
  std::int32_t statusAgeMark = 0;             // status clock when the text was set; 0 = nothing to age
};

extern MainWindow g_mainWindow;

}  // namespace qor
