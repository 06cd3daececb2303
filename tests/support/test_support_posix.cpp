// Shared test fixtures: the parts that call POSIX.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/test_driver.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace qor::test {

namespace {

// The kernel's TCP state numbers as /proc/net/tcp gives them.
constexpr const char* kTcpStateNames[] = {"",          "ESTABLISHED", "SYN_SENT",   "SYN_RECV",
                                          "FIN_WAIT1", "FIN_WAIT2",   "TIME_WAIT",  "CLOSE",
                                          "CLOSE_WAIT", "LAST_ACK",   "LISTEN",     "CLOSING"};

// Each test process gets a roaming folder of its own: test processes that run at once would otherwise share the
// user's real settings folder, and with it the flight-plan folder that close-down removes.
const bool g_ownRoamingFolder = [] {
  // An APPDATA that is already set is kept and no folder is made, so the flag is false then.
  if (getenv("APPDATA") != nullptr) return false;
  const char* tmp = getenv("TARVELON_TEST_TMP");
  const std::filesystem::path root = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
  const std::filesystem::path folder = root / ("appdata-" + std::to_string(getpid()));
  std::error_code ec;
  // Process ids come round again, so a folder left by an earlier process of the same id is cleared
  // before this one uses the name.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  return !ec && setenv("APPDATA", folder.c_str(), 0) == 0;
}();

}  // namespace

bool makeFolderNotText(const std::filesystem::path& parent, std::filesystem::path& folder, std::string& why) {
  // The byte 0xFF occurs in no valid UTF-8, so the folder's name cannot be decoded as text.
  folder = parent / std::string("bad\xFF");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  why = ec.message();
  return !ec;
}

bool makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  std::error_code ec;
  // The library takes the target first, the reverse of this function's order. A relative target is
  // stored as given and resolves from the link's own folder.
  std::filesystem::create_directory_symlink(target, link, ec);
  why = ec ? ec.message() : std::string();
  return !ec;
}

bool makeFolderLinkOrUnixSide(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  return makeFolderLink(link, target, why);
}

bool makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  why = ec ? ec.message() : std::string();
  return !ec;
}

std::intptr_t systemHandleOf(std::FILE* file) { return ::fileno(file); }

HeldFile::HeldFile(const std::filesystem::path& path, Sharing /*sharing*/) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The descriptor is kept behind a pointer because 0 is a valid one: stored directly, it would
  // look like the null that means not held.
  if (fd >= 0) handle_ = new int(fd);
}
HeldFile::~HeldFile() { release(); }
bool HeldFile::held() const { return handle_ != nullptr; }
void HeldFile::release() {
  if (handle_ == nullptr) return;
  ::close(*static_cast<int*>(handle_));
  delete static_cast<int*>(handle_);
  handle_ = nullptr;
}

int spawnSelf(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& errors,
              const std::filesystem::path& workingDir) {
  // argv and envp point into the strings of the by-value parameters, so those must stay unchanged
  // until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The child gets only these variables. Without an APPDATA among them it makes a roaming folder
  // of its own at start.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errorPath = errors.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added, so a relative errors path is opened from
  // workingDir.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno; the caller sees any failure as
  // -1, and otherwise has a child to wait for.
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void setEnv(const char* name, const char* value) {
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit previous{};
  if (::getrlimit(RLIMIT_FSIZE, &previous) != 0) throw std::runtime_error("getrlimit failed");
  previousSoft_ = previous.rlim_cur;
  previousHard_ = previous.rlim_max;
  // Past the limit a write raises SIGXFSZ, which by default ends the process; with the signal
  // ignored, the write fails with EFBIG instead.
  previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  // Only the soft limit drops: an unprivileged process may raise it again up to the hard limit,
  // but could not undo a lowered hard limit.
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  // The destructor does not run when a constructor throws, so the signal handler is put back here.
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
    ::signal(SIGXFSZ, previousHandler_);
    throw std::runtime_error("setrlimit failed");
  }
}

FileSizeLimit::~FileSizeLimit() {
  const rlimit previous{static_cast<rlim_t>(previousSoft_), static_cast<rlim_t>(previousHard_)};
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler_);
}

void pumpWindowMessages() { platform::pumpUntilIdle(); }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) throw std::runtime_error("no CPU clock for this thread");
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::string heapFault() { return {}; }

bool underWine() { return false; }

std::vector<std::string> tcpStatesAtLocalPort(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<std::string> states;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = local.find(':');
    // The port is the hexadecimal part after the colon: 0100007F:1F90 is port 8080.
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    const unsigned long number = std::stoul(state, nullptr, 16);
    // State 0A is 10, which gives LISTEN; a number of 12 or more comes back as the table's own hex
    // text.
    states.push_back(number < std::size(kTcpStateNames) ? kTcpStateNames[number] : state);
  }
  return states;
}

}  // namespace qor::test
