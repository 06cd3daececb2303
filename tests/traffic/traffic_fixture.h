// Test fixture of the RealTraffic links: a fresh log and run state, readers reset, traffic intake on.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/timeutil.h"
#include "shell/main_window.h"
#include "shell/run_state.h"
#include "support/test_support.h"
#include "traffic/engine/aircraft.h"
#include "traffic/links/udp_reader.h"
#include "rt_fixture.h"

namespace qor::test {

inline constexpr LatLon kFeedCentre{50.0379, 8.5622};

// Field number and text.
using FieldChanges = std::vector<std::pair<std::size_t, std::string>>;

// An airborne B738 3000 ft above a 364 ft airport at the centre, as the stand-in's feeds write it, with changes.
inline std::vector<std::string> feedFields(const FieldChanges& changes = {}) {
  std::vector<std::string> f(g_trafficFieldCount);
  f[0] = "TFC";
  f[1] = "20001";
  f[2] = fmt::format("{:.6f}", kFeedCentre.lat);
  f[3] = fmt::format("{:.6f}", kFeedCentre.lon);
  f[4] = "3364";
  f[5] = "-700";
  f[7] = "250.0";
  f[8] = "220.0";
  f[9] = "TRV1";
  f[10] = "B738";
  f[11] = "D-AAAX";
  f[12] = "MUC";
  f[13] = "LHR";
  f[14] = "1700000000.25";
  f[17] = "adsb_icao";
  f[20] = "220";
  f[23] = "-1";
  f[25] = "250.0";
  f[28] = "A3";
  for (const auto& [index, value] : changes) f[index] = value;
  return f;
}

inline std::string joinFields(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
  return text;
}

inline std::string feedDatagram(const FieldChanges& changes = {}) { return joinFields(feedFields(changes)); }

// Program time for the log limits while it lives, readable from a reader thread. It starts an hour after any
// time read before, so the periods earlier tests left open are over; the real clock read after it is set back,
// which ends them too.
class FakeSteadyClock {
 public:
  FakeSteadyClock() {
    base_ = std::max(gf_steadyNow(), end_) + std::chrono::hours(1);
    offsetNs_.store(0);
    gf_setSteadyClock(&now, &sleepUntil);
  }
  ~FakeSteadyClock() {
    end_ = now();
    gf_setSteadyClock(nullptr, nullptr);
  }
  FakeSteadyClock(const FakeSteadyClock&) = delete;
  FakeSteadyClock& operator=(const FakeSteadyClock&) = delete;

  static void advance(std::chrono::nanoseconds d) { offsetNs_.fetch_add(d.count()); }

 private:
  static SteadyTime now() { return base_ + std::chrono::nanoseconds(offsetNs_.load()); }
  static void sleepUntil(SteadyTime until) {
    if (until > now()) advance(until - now());
  }
  static inline SteadyTime base_{};
  static inline SteadyTime end_{};
  static inline std::atomic<std::int64_t> offsetNs_{0};
};

class LinkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gf_openLog();
    resetRun();
  }
  void TearDown() override {
    gf_stopReaders();
    gf_joinReaders();
    resetRun();
    TempDirTest::TearDown();
  }

  static void resetRun() {
    g_stopRequested.store(false);
    g_windowClosed.store(false);
    g_exitReason.store(ExitReason::NotYetSet);
    g_realTrafficOnThisPc.store(true);
    {
      std::lock_guard lock(g_mainWindow.statusMutex);
      g_mainWindow.statusText.clear();
      g_mainWindow.errorText.clear();
    }
    g_mainWindow.trafficIndicator.store(ReaderIndicator::Off);
    g_mainWindow.qnhIndicator.store(ReaderIndicator::Off);
    g_mainWindow.qnhShown.store(0);
    g_mainWindow.rtLinkUp.store(false);
    gf_resetReaders();
    g_trafficReader.count.store(0);
    g_trafficReader.seenCount.store(0);
    g_trafficReader.collect.store(false);
    g_trafficReader.setCentre(kFeedCentre);
    g_trafficReader.setParkAirport(std::nullopt);
    g_trafficReader.clearReferenceElevation();
    g_trafficReader.resetShortLog();
    g_qnh.store(g_standardQnh);
    g_rangeNm.store(40.0);
    AIRBORNE_ONLY.setValue(false);
    g_engineTick.store(0);
    setIntake(true);
  }

  static void setIntake(bool on) {
    std::lock_guard lock(g_trafficRunningMutex);
    g_trafficRunning = on;
    g_feedQueue.clear();
  }

  static std::size_t queued() {
    std::lock_guard lock(g_trafficRunningMutex);
    return g_feedQueue.size();
  }

  static std::string statusText() {
    std::lock_guard lock(g_mainWindow.statusMutex);
    return g_mainWindow.statusText;
  }
};

}  // namespace qor::test
