// The application body as a child process on a private X display: what its window shows, clicks on its
// check boxes, message boxes in the log and the window manager's close.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "platform/user_api.h"
#include "platform/x11_support.h"
#include "shell/app_main.h"
#include "shell/window_proc.h"
#include "support/test_support.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the child: it runs the application body instead of the tests.
constexpr const char* kChildVariable = "TARVELON_X11_BODY";
constexpr auto kWait = 20s;

// ---- the child ----

template <auto& box>
bool lf_logClick(HWND /*window*/) {
  gf_logLineFlush(fmt::format("check box {} clicked", box.controlId()));
  return true;
}

bool lf_openMissingManual(HWND /*window*/) {
  gf_openManual();  // the test folder's docs hold no Manual.pdf
  return true;
}

bool lf_showTwoLineBox(HWND /*window*/) {
  MessageBoxW(nullptr, L"first line\r\nsecond line", L"Two\nlines", MB_OK);
  return true;
}

bool lf_showUnpairedSurrogateBox(HWND /*window*/) {
  const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  MessageBoxW(nullptr, text, L"Odd", MB_OK);
  return true;
}

// Until the real handlers exist, the child's check boxes answer with a log line or a message box.
const CommandRow kChildCheckBoxes[] = {
    {SCAN_LIVERIES.controlId(), &lf_logClick<SCAN_LIVERIES>},
    {COLLISION_USER_AIR.controlId(), &lf_logClick<COLLISION_USER_AIR>},
    {LIGHT_AIRCRAFT.controlId(), &lf_openMissingManual},
    {HELICOPTERS.controlId(), &lf_showTwoLineBox},
    {HIGH_PERF_AIRCRAFT.controlId(), &lf_showUnpairedSurrogateBox},
};

class BodyInChild : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kChildVariable) == nullptr) return;
    CommandTables tables;
    tables.checkBoxes = kChildCheckBoxes;
    gf_swapCommandTables(tables);
    const int code = gf_tarvelonMain(0, nullptr);
    gf_closeLog();
    std::fflush(nullptr);
    std::_Exit(code);
  }
};
[[maybe_unused]] ::testing::Environment* const g_bodyInChild = ::testing::AddGlobalTestEnvironment(new BodyInChild);

// ---- the test side ----

// A check box and its left edge in the window; its row gives the top.
struct BoxPlace {
  const CheckBoxParam& box;
  int x;
};
const BoxPlace kScanLiveries{SCAN_LIVERIES, 5};
const BoxPlace kCollisionUserAir{COLLISION_USER_AIR, 323};
const BoxPlace kLightAircraft{LIGHT_AIRCRAFT, 323};
const BoxPlace kHelicopters{HELICOPTERS, 430};
const BoxPlace kHighPerfAircraft{HIGH_PERF_AIRCRAFT, 536};
const BoxPlace kAlwaysOnTop{ALWAYS_ON_TOP, 748};  // no handler in the child

std::string lf_clickedLine(const BoxPlace& place) {
  return fmt::format("check box {} clicked", place.box.controlId());
}

std::vector<std::string> lf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool lf_pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::optional<ino_t> lf_inode(const fs::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

// While a child's windows come and go, a window may vanish between listing and asking: no failure for that.
class QuietXErrors {
 public:
  explicit QuietXErrors(Display* x) : x_(x), previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~QuietXErrors() {
    XSync(x_, False);
    XSetErrorHandler(previous_);
  }
  QuietXErrors(const QuietXErrors&) = delete;
  QuietXErrors& operator=(const QuietXErrors&) = delete;

 private:
  Display* x_;
  XErrorHandler previous_;
};

class ExecutableX11Test : public test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = test::makeTempDir();
    for (const char* sub : {"docs", "roaming", "local", "runtime"}) fs::create_directories(dir_ / sub);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    XvfbTest::TearDown();
  }

  // Starts the body in the test folder with its own known folders; returns its shown window, 0 when none came.
  Window start(const std::vector<std::string>& extraEnv = {}) {
    // The previous test's window may still be on the display.
    EXPECT_TRUE(lf_pollUntil([this] { return findView() == 0; }, 5s));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name.starts_with("GTEST_") || name == "APPDATA" || name == "LOCALAPPDATA" || name == "XDG_RUNTIME_DIR" ||
          name == "TARVELON_WINDOW_PNG" || name == "TARVELON_ENTRY_RESULT")
        continue;
      env.push_back(entry);
    }
    for (const std::string& e : {"APPDATA=" + (dir_ / "roaming").string(), "LOCALAPPDATA=" + (dir_ / "local").string(),
                                 "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), std::string(kChildVariable) + "=1"})
      env.push_back(e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    // An environment without a test to run would skip the child's body.
    pid_ = qor::test::spawnSelf({"/proc/self/exe", "--gtest_filter=ExecutableX11Test.*"}, std::move(env),
                     dir_ / "runtime" / "stderr.txt", dir_);
    EXPECT_GT(pid_, 0);

    Window view = 0;
    lf_pollUntil([&] { return !running() || (view = findView()) != 0; }, kWait);
    return view;
  }

  // The child's top-level window, shown, 0 when there is none.
  Window findView() {
    const QuietXErrors quiet(x_);
    return qor::test::findTopLevel(x_, [this](Window window, const XWindowAttributes& attributes) {
      if (attributes.map_state != IsViewable) return false;
      char* name = nullptr;
      if (!XFetchName(x_, window, &name) || name == nullptr) return false;
      const bool ours = std::string_view(name) == "Tarvelon";
      XFree(name);
      return ours;
    });
  }

  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && !(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid == pid_);
  }

  // The exit status, nullopt when the child did not end in time or died by a signal.
  std::optional<int> exitStatus() {
    int status = 0;
    if (!lf_pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kWait)) return std::nullopt;
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  void click(Window view, const BoxPlace& place) {
    // The middle of the 12-pixel box, which stands 2 px below its row.
    sendClick(view, place.x + 6, static_cast<int>(place.box.row()) + 2 + 6);
  }

  std::string log() const { return test::readFile(dir_ / "Log.txt"); }

  // A flushed line in the log.
  bool waitForLogLine(const std::string& line) {
    return lf_pollUntil([&] { return log().find("\n" + line + "\n") != std::string::npos; }, kWait);
  }

  std::string errors() const { return test::readFile(dir_ / "runtime" / "stderr.txt"); }

  fs::path dir_;
  pid_t pid_ = -1;
};

// Pixel by pixel, the X window against the PNG; empty when they are the same.
std::string lf_differenceFromPng(Display* x, Window view, const fs::path& png) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return "the image cannot be read";
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  XWindowAttributes attributes{};
  XGetWindowAttributes(x, view, &attributes);
  std::string difference;
  if (attributes.width != width || attributes.height != height) {
    difference = fmt::format("window {}x{}, image {}x{}", attributes.width, attributes.height, width, height);
  } else if (XImage* shown = XGetImage(x, view, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       AllPlanes, ZPixmap)) {
    long count = 0;
    for (int py = 0; py < height; ++py) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py) * stride);
      for (int px = 0; px < width; ++px) {
        const unsigned long want = row[px] & 0xFFFFFF;
        const unsigned long got = XGetPixel(shown, px, py) & 0xFFFFFF;
        if (want == got) continue;
        if (count++ == 0) difference = fmt::format("at ({}, {}) window {:06X}, image {:06X}", px, py, got, want);
      }
    }
    if (count > 0) difference += fmt::format("; {} pixels differ", count);
    XDestroyImage(shown);
  } else {
    difference = "the window cannot be read";
  }
  cairo_surface_destroy(image);
  return difference;
}

TEST_F(ExecutableX11Test, WindowShowsTheImageItWrites) {
  const fs::path png = dir_ / "window.png";
  const Window view = start({"TARVELON_WINDOW_PNG=" + png.string()});
  ASSERT_NE(view, 0u) << errors();
  ASSERT_TRUE(lf_pollUntil([&] { return lf_inode(png).has_value(); }, kWait));
  // The image is written at most once a second, so a later paint may be on screen only. A click nothing
  // handles repaints the controls band; a second after the last write that paint is written too.
  std::string difference = "no new image after a click";
  for (int attempt = 0; attempt < 3 && !difference.empty(); ++attempt) {
    const std::optional<ino_t> before = lf_inode(png);
    std::this_thread::sleep_for(1100ms);
    click(view, kAlwaysOnTop);
    if (!lf_pollUntil([&] { return lf_inode(png) != before; }, 5s)) continue;
    // The view may show the paint a moment after the image is written.
    lf_pollUntil([&] { return (difference = lf_differenceFromPng(x_, view, png)).empty(); }, 2s);
  }
  EXPECT_EQ(difference, "");
  sendClose(view);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

TEST_F(ExecutableX11Test, ClickedCheckBoxesReachTheWindowProcedureWithTheirIds) {
  const Window view = start();
  ASSERT_NE(view, 0u) << errors();
  click(view, kScanLiveries);
  click(view, kCollisionUserAir);
  ASSERT_TRUE(waitForLogLine(lf_clickedLine(kCollisionUserAir))) << log();
  sendClose(view);
  EXPECT_EQ(exitStatus(), 0) << errors();

  const std::string text = log();
  const std::size_t first = text.find("\n" + lf_clickedLine(kScanLiveries) + "\n");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, text.find("\n" + lf_clickedLine(kCollisionUserAir) + "\n")) << text;
}

TEST_F(ExecutableX11Test, EachMessageBoxIsOneLogLineWithCaptionAndText) {
  const struct {
    const char* name;
    const BoxPlace& trigger;
    std::string line;
  } rows[] = {
      {"manual not found", kLightAircraft, "Message box \"TRVN\": Could not open local folder with Manual"},
      {"line breaks become blanks", kHelicopters, "Message box \"Two lines\": first line  second line"},
      {"unpaired surrogate", kHighPerfAircraft, "Message box with a text that is not valid"},
  };
  const Window view = start();
  ASSERT_NE(view, 0u) << errors();
  for (const auto& row : rows) click(view, row.trigger);
  // Clicks are taken in order: once this line is flushed, the boxes before it are in the log too.
  click(view, kScanLiveries);
  ASSERT_TRUE(waitForLogLine(lf_clickedLine(kScanLiveries))) << log();
  sendClose(view);
  EXPECT_EQ(exitStatus(), 0) << errors();

  std::vector<std::string> boxLines;
  for (const std::string& line : lf_lines(log()))
    if (line.find("essage box") != std::string::npos) boxLines.push_back(line);
  ASSERT_EQ(boxLines.size(), std::size(rows)) << log();
  for (std::size_t i = 0; i < boxLines.size(); ++i) EXPECT_EQ(boxLines[i], rows[i].line) << rows[i].name;
}

TEST_F(ExecutableX11Test, WindowManagerCloseEndsTheProgramWithExitCodeZero) {
  const Window view = start();
  ASSERT_NE(view, 0u) << errors();
  // Nothing else ends it meanwhile.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(running());
  sendClose(view);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

}  // namespace
}  // namespace qor
