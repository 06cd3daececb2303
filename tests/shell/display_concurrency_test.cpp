// Display fields written by four threads while the UI thread paints: every painted text is a whole one.
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_skip.h"
#include "foundation/textfile.h"
#include "paint_fixture.h"
#include "shell/status_line.h"

namespace qor::test {
namespace {

// Two texts of one field, long enough that a torn copy would show.
struct TextPair {
  std::string MainWindow::*field;
  std::array<std::string, 2> values;
};

TEST_F(PaintTest, DisplayConcurrencyWritersNeverTearAPaintedText) {
  SKIP_UNLESS_DRIVER_CAN(DisplayList);
  MainWindow& w = g_mainWindow;
  w.simConnected = true;
  w.parkAirportOk = true;
  openWindow();
  const HWND window = w.hWnd.load();

  const std::vector<TextPair> pairs = {
      {&MainWindow::userTitle, {std::string(60, 'a'), std::string(30, 'b')}},
      {&MainWindow::simVersionText, {std::string(50, 'c'), std::string(20, 'd')}},
      {&MainWindow::parkAirportText, {"EDDF", "KJFK"}},
      {&MainWindow::qualityFactorText, {std::string(40, 'e'), "f"}},
  };
  for (const TextPair& pair : pairs) gf_setDisplayText(pair.field, pair.values[0], nullptr);

  std::atomic<bool> done{false};
  constexpr int kMaxWrites = 2'000'000;
  std::vector<std::thread> writers;
  // Joined on every way out, a failed assertion included.
  struct Joiner {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~Joiner() {
      done = true;
      for (std::thread& thread : threads) thread.join();
    }
  } joiner{done, writers};
  // Three text writers and one that writes counts, flags and the status line.
  for (std::size_t t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kMaxWrites && !done.load(); ++i) {
        const TextPair& pair = pairs[(t + static_cast<std::size_t>(i)) % pairs.size()];
        gf_setDisplayText(pair.field, pair.values[static_cast<std::size_t>(i) % 2], &g_statusBandRect);
        // Many writes per paint still, without starving the painter on a small machine.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  writers.emplace_back([&] {
    for (int i = 0; i < kMaxWrites && !done.load(); ++i) {
      w.liveryCount = static_cast<std::uint64_t>(i);
      w.standCount = static_cast<std::uint64_t>(i);
      w.rtLinkUp = i % 2 == 0;
      w.trafficIndicator = i % 3 == 0 ? ReaderIndicator::Receiving : ReaderIndicator::Silent;
      gf_setStatus(i % 2 == 0 ? std::string(45, 's') : std::string("t"), false);
      InvalidateRect(window, &g_airportBandRect, TRUE);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });

  std::set<std::wstring> allowed = {std::wstring(45, L's'), L"t"};
  for (const TextPair& pair : pairs)
    for (const std::string& value : pair.values) allowed.insert(std::wstring(value.begin(), value.end()));
  const std::pair<int, int> probes[] = {{5, 63}, {5, 35}, {5, 399}, {3, 455}};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int paints = 0;
  for (; paints < 100 && std::chrono::steady_clock::now() < deadline; ++paints) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    MSG message{};
    for (int i = 0; i < 1000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&message);
    const platform::DisplayList list = platform::displayList();
    for (const auto& [x, y] : probes)
      for (const PaintedText& text : textsAt(list, x, y))
        ASSERT_TRUE(allowed.count(text.text)) << "torn at " << x << "," << y << ": " << wide_to_utf8(text.text);
    const auto qf = textsAt(list, 430, 399);
    for (const PaintedText& text : qf)
      ASSERT_TRUE(text.text == L"qf: " + std::wstring(40, L'e') || text.text == L"qf: f") << wide_to_utf8(text.text);
  }
  // A loaded sanitizer build may not reach the hundred within the time; fifty still interleave enough.
  EXPECT_GE(paints, 50);
}

}  // namespace
}  // namespace qor::test
