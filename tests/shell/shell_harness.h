// Whole runs inside the test process: the application body on its own UI thread in a run folder laid out as the
// sample run lays it out, the simulator stand-in on free ports, a local download server and UDP on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../traffic/rt_fixture.h"
#include "refdata/dlserver_fixture.h"
#include "server.h"
#include "shell/run_state.h"
#include "support/env_guard.h"

namespace qor::test {

std::filesystem::path repoFolder();

// tools/sample_run/prepare.py's layout below root, and the environment it gives the run.
struct RunFolder {
  std::filesystem::path root;
  std::filesystem::path program;  // the working folder
  std::vector<std::pair<std::string, std::string>> env;
};
// Throws std::runtime_error when the script fails.
RunFolder prepareRunFolder(const std::filesystem::path& root);

// A UDP socket bound to 127.0.0.1:port until release() or the end of the object.
class UdpPortHolder {
 public:
  explicit UdpPortHolder(std::uint16_t port);
  ~UdpPortHolder() { release(); }
  UdpPortHolder(const UdpPortHolder&) = delete;
  UdpPortHolder& operator=(const UdpPortHolder&) = delete;
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// Sends datagrams to 127.0.0.1:port.
class UdpSender {
 public:
  explicit UdpSender(std::uint16_t port);
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  bool send(std::string_view datagram) const;

 private:
  int fd_ = -1;
  std::uint16_t port_;
};

struct HarnessOptions {
  // Program time runs this much faster than real time; the stand-in's clock keeps pace.
  double timeScale = 10.0;
  // parameters.xml before the first run: key and value.
  std::vector<std::pair<std::string, std::string>> settings;
  // Merged over the sample scenario of the simulator stand-in.
  nlohmann::json scenario = nlohmann::json::object();
};

// The body runs once per harness; the test thread drives the window through platform/test_driver.h. The settings
// folder is the process's (fixed on first use): the run folder's in a fresh process.
class ShellHarness {
 public:
  ShellHarness(const std::filesystem::path& root, HarnessOptions options);
  // Closes a window that is still open, then waits (bounded) for the body and the run's threads.
  ~ShellHarness();
  ShellHarness(const ShellHarness&) = delete;
  ShellHarness& operator=(const ShellHarness&) = delete;

  // The body on its UI thread, from the run state of a fresh process; the main window is watched from its
  // creation on. parameters.xml holds the options' settings only.
  void start();
  // The body's return value once it returned within the limit and the last run's threads were joined.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

  // Status texts as the window was told of them, each change once, oldest first.
  std::vector<std::string> statusTexts() const;
  // The run state as each StartRun found it, before its worker started (runs whose StartRun came before
  // the watch began are missing).
  std::vector<std::vector<RunStateValue>> runStartDumps() const;

  std::string log() const;
  // The value of the key in parameters.xml, nullopt when it is not there.
  std::optional<std::string> savedSetting(std::string_view key) const;

  const RunFolder& folder() const { return folder_; }
  DlServer& downloads() { return *downloads_; }
  simstand::Server& sim() { return *sim_; }
  std::size_t aiObjectCount();

 private:
  void watchMainWindow();
  static std::filesystem::path settingsPath();

  HarnessOptions options_;
  RunFolder folder_;
  EnvGuard env_;
  std::filesystem::path previousFolder_;
  std::unique_ptr<DlServer> downloads_;
  std::unique_ptr<simstand::Server> sim_;
  std::thread ui_;
  std::mutex exitMutex_;
  std::optional<int> exitCode_;
  bool joined_ = false;
};

}  // namespace qor::test
