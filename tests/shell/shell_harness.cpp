// Whole runs inside the test process: the body on its UI thread, the stand-ins on loopback.
#include "shell/shell_harness.h"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/param_store.h"
#include "foundation/paths.h"
#include "foundation/timeutil.h"
#include "platform/kernel_api.h"
#include "platform/test_driver.h"
#include "platform/user_api.h"
#include "refdata/airports_list.h"
#include "refdata/dbase.h"
#include "scenario.h"
#include "shell/app_main.h"
#include "shell/controls.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "support/test_support.h"
#include "world.h"

extern char** environ;

namespace qor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The resources the entry registers before it calls the body.
constexpr UINT kTitleStringId = 101;
constexpr UINT kIconId = 100;
constexpr auto kPoll = 20ms;
constexpr auto kWindowLimit = 20s;
constexpr auto kCloseLimit = 60s;
constexpr auto kCloseRepeat = 2s;

// What the UI thread saw of the main window. Static: the window procedure is a plain function.
struct WindowWatch {
  std::mutex mutex;
  WNDPROC body = nullptr;
  std::vector<std::string> statuses;
  std::vector<std::vector<RunStateValue>> runStartDumps;
};
WindowWatch& lf_watch() {
  static WindowWatch watch;
  return watch;
}

LRESULT CALLBACK lf_watchingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowWatch& watch = lf_watch();
  WNDPROC body = nullptr;
  {
    std::lock_guard lock(watch.mutex);
    body = watch.body;
    // Before the worker of the new run exists: what the restart left behind.
    if (message == StartRun) watch.runStartDumps.push_back(lf_runStateDump());
  }
  const LRESULT result = CallWindowProcW(body, hwnd, message, wParam, lParam);
  if (message == StatusChanged) {
    std::string text;
    {
      std::lock_guard lock(g_mainWindow.statusMutex);
      text = g_mainWindow.statusText;
    }
    std::lock_guard lock(watch.mutex);
    if (!text.empty() && (watch.statuses.empty() || watch.statuses.back() != text)) watch.statuses.push_back(text);
  }
  return result;
}

// prepare.py quotes a value only when the shell needs it to.
std::string lf_unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  return value;
}

std::string lf_settingsXml(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string xml = "<?xml version=\"1.0\"?>\n<root>\n  <parameters>\n";
  for (const auto& [key, value] : settings) xml += fmt::format("    <parameter name=\"{}\" value=\"{}\" />\n", key, value);
  return xml + "  </parameters>\n</root>\n";
}

}  // namespace

fs::path repoFolder() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

RunFolder prepareRunFolder(const fs::path& root) {
  const std::string script = (repoFolder() / "tools" / "sample_run" / "prepare.py").string();
  std::string rootText = root.string();
  std::vector<std::string> args = {"python3", script, rootText};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("prepare.py: python3 could not be started");
  int status = 0;
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !ended && std::chrono::steady_clock::now() < end;) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(kPoll);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    throw std::runtime_error("prepare.py did not end in time");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("prepare.py failed");

  RunFolder folder{root, root / "program", {}};
  std::ifstream in(root / "env");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    folder.env.emplace_back(line.substr(0, eq), lf_unquoted(line.substr(eq + 1)));
  }
  return folder;
}

UdpPortHolder::UdpPortHolder(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) release();
}

void UdpPortHolder::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

UdpSender::UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(port) {}

UdpSender::~UdpSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSender::send(std::string_view datagram) const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The POSIX call by its exact types: the platform layer has a sendto of its own.
  const void* bytes = datagram.data();
  const socklen_t length = sizeof(address);
  return ::sendto(fd_, bytes, datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), length) ==
         static_cast<ssize_t>(datagram.size());
}

ShellHarness::ShellHarness(const fs::path& root, HarnessOptions options)
    : options_(std::move(options)), folder_(prepareRunFolder(root)), previousFolder_(fs::current_path()) {
  for (const auto& [name, value] : folder_.env) env_.set(name.c_str(), value.c_str());
  // No live view, no picture, and the scale is set below rather than read from outside.
  for (const char* name : {"DISPLAY", "TARVELON_WINDOW_PNG", "TARVELON_TIME_SCALE", "TARVELON_TIME_ANCHOR"})
    env_.set(name, nullptr);

  // A copy: the server writes its control files beside the folder it serves.
  fs::copy(repoFolder() / "data" / "sample" / "server", root / "server", fs::copy_options::recursive);
  downloads_ = std::make_unique<DlServer>(root / "server");
  env_.set("TARVELON_DOWNLOAD_BASE", downloads_->base().c_str());

  nlohmann::json scenario = nlohmann::json::parse(readFile(repoFolder() / "data" / "sample" / "scenario.json"));
  scenario.merge_patch(options_.scenario);
  scenario["simRate"] = options_.timeScale;
  sim_ = std::make_unique<simstand::Server>(simstand::gf_parseScenario(scenario), simstand::ServerOptions{0, 0, {}});
  sim_->start();
  env_.set("TARVELON_SIMCONNECT", fmt::format("127.0.0.1:{}", sim_->simPort()).c_str());
  // Where a program started in a child with this environment finds its settings.
  writeFile(folder_.root / "roaming" / "Tarvelon" / "parameters.xml", lf_settingsXml(options_.settings));
}

ShellHarness::~ShellHarness() {
  if (ui_.joinable()) {
    // A close while a restart is pending is taken by the restart's reset, so it is repeated until the body ends.
    waitUntil(
        [this] {
          if (waitForExit(kCloseRepeat)) return true;
          platform::close();
          return false;
        },
        kCloseLimit);
    if (!waitForExit(0ms)) {
      // A body that does not end would hold the test for ever.
      std::fprintf(stderr, "ShellHarness: the body did not end within %lld s after the close\n",
                   static_cast<long long>(std::chrono::seconds(kCloseLimit).count()));
      std::abort();
    }
  }
  sim_->stop();
  downloads_.reset();
  gf_setClockScale(1.0, 0);
  // What the body leaves stays with the process: the tests after it expect a fresh one, without a window.
  lf_resetRunState();
  gf_setAutoRadiusInputs(nullptr);
  g_mainWindow.hWnd.store(nullptr);
  gf_setRange(RANGE.defaultValue());
  std::error_code ec;
  fs::current_path(previousFolder_, ec);
}

void ShellHarness::start() {
  fs::current_path(folder_.program);
  gf_openLog();
  // The outside setting is consumed (it is unset) before the harness's own scale goes in.
  gf_initTimeScale();
  gf_setClockScale(options_.timeScale, std::time(nullptr));
  // Fixed by the first use in the process: in a fresh one the run folder's, else an earlier test's.
  writeFile(settingsPath(), lf_settingsXml(options_.settings));
  gf_setStorePath(settingsPath());
  platform::registerStringResource(kTitleStringId, L"Tarvelon");
  platform::registerIconResource(kIconId);
  // What a fresh process starts with, whatever earlier tests of this one left: the body registers its window
  // class as it starts.
  UnregisterClassW(L"Tarvelon", GetModuleHandleW(nullptr));
  g_restartPending.store(false);
  g_dbaseRead.store(false);
  g_restartCountdown.store(0);
  g_exitCode = 0;
  g_productionMode = false;
  gf_setAutoRadiusInputs(nullptr);
  lf_resetRunState();
  gf_resetReferenceTables();
  gf_resetSupportedAirports();
  g_mainWindow.hWnd.store(nullptr);

  ui_ = std::thread([this] {
    const int code = lf_runApplication(GetModuleHandleW(nullptr));
    // As the entry does after the body: the last run's threads end before the process does.
    g_startUpThread.request_stop();
    g_simClientThread.requestStop();
    if (g_startUpThread.joinable()) g_startUpThread.join();
    if (!g_simClientThread.joinFor(std::chrono::seconds(10))) ADD_FAILURE() << "SimClient did not end";
    std::lock_guard lock(exitMutex_);
    exitCode_ = code;
  });
  watchMainWindow();
}

void ShellHarness::watchMainWindow() {
  HWND window = nullptr;
  if (!waitUntil([&] { return (window = g_mainWindow.hWnd.load()) != nullptr; }, kWindowLimit))
    throw std::runtime_error("ShellHarness: no main window");
  WindowWatch& watch = lf_watch();
  std::lock_guard lock(watch.mutex);
  watch.statuses.clear();
  watch.runStartDumps.clear();
  watch.body = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&lf_watchingProc));
}

std::optional<int> ShellHarness::waitForExit(std::chrono::milliseconds limit) {
  const bool exited = waitUntil(
      [this] {
        std::lock_guard lock(exitMutex_);
        return exitCode_.has_value();
      },
      limit);
  if (!exited) return std::nullopt;
  if (!joined_) {
    ui_.join();
    joined_ = true;
  }
  return exitCode_;
}

std::vector<std::string> ShellHarness::statusTexts() const {
  std::lock_guard lock(lf_watch().mutex);
  return lf_watch().statuses;
}

std::vector<std::vector<RunStateValue>> ShellHarness::runStartDumps() const {
  std::lock_guard lock(lf_watch().mutex);
  return lf_watch().runStartDumps;
}

std::string ShellHarness::log() const {
  LogBlock block;
  if (block.isOpen()) block.flush();
  return readFile(folder_.program / "Log.txt");
}

std::optional<std::string> ShellHarness::savedSetting(std::string_view key) const {
  pugi::xml_document doc;
  if (!doc.load_file(settingsPath().c_str())) return std::nullopt;
  for (pugi::xml_node p : doc.child("root").child("parameters").children("parameter")) {
    if (p.attribute("name").as_string() == key) return std::string(p.attribute("value").as_string());
  }
  return std::nullopt;
}

fs::path ShellHarness::settingsPath() { return gf_settingsFolder() / "parameters.xml"; }

std::size_t ShellHarness::aiObjectCount() {
  std::size_t count = 0;
  sim_->withWorld([&count](simstand::World& world) { count = world.aiObjects().size(); });
  return count;
}

}  // namespace qor::test
